// The image carvers (JPEG, PNG, GIF, BMP, TIFF and raws, with their EXIF reader) on one fuzzed
// stretch of a volume. Byte 0 picks the type, bytes 1 and 2 the walk's limit in sectors (0: the
// whole stretch); the rest is the stretch, read through a source that holds exactly its bytes.
// A walk must end, claim at least one byte and never more than its limit or the stretch.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/carving/carve_type.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellora::carving;
    if (size < 3) {
        return -1;
    }
    const std::span<const CarveType> types = ImageCarveTypes();
    const CarveType& type = types[data[0] % types.size()];
    const std::uint64_t sectors = data[1] | data[2] << 8;
    const std::vector<std::byte> bytes(reinterpret_cast<const std::byte*>(data) + 3,
                                       reinterpret_cast<const std::byte*>(data) + size);
    MemorySource source(bytes);
    const std::uint64_t limit =
        sectors == 0 ? bytes.size() : std::min<std::uint64_t>(bytes.size(), sectors * 512);
    type.starts(vellora::ByteSpan(bytes).first(std::min(bytes.size(), kCarveHeadBytes)));
    if (const auto file = type.walk(source, 0, limit)) {
        if (file->length == 0 || file->length > limit || file->extension.empty()) {
            std::abort();
        }
    }
    return 0;
}
