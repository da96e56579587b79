// The settings file reader on one fuzzed file.

#include "tests/fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return vellora::fuzz::Settings(data, size);
}
