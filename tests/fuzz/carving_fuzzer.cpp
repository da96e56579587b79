// The carving of a whole volume of no known file system, built in memory from the input (see
// fuzz_volume.h).

#include <cstdlib>

#include "tests/fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static vellora::fuzz::InMemoryVolume volume;
    if (!volume.Build(data, size)) {
        return -1;
    }
    if (!vellora::fuzz::CarveWhole(volume).empty()) {
        std::abort();
    }
    return 0;
}
