// The NTFS record parsers, run-list decoders and chance of recovery on one fuzzed record.

#include "tests/fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return vellora::fuzz::RunList(data, size);
}
