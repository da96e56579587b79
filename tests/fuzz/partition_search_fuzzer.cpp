// The search for lost partitions on a disk built in memory from the input (see fuzz_volume.h).

#include "tests/fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static vellora::fuzz::InMemoryVolume disk;
    if (!disk.Build(data, size)) {
        return -1;
    }
    vellora::fuzz::PartitionSearchOf(disk);
    return 0;
}
