// The media and document carving walks on one fuzzed place of a volume.

#include "tests/fuzz/media_carve_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return vellora::fuzz::MediaCarve(data, size);
}
