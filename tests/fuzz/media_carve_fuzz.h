#pragma once
// The body of the media and document carving target, shared with the test that replays kept
// inputs. Byte 0 sets the walk's limit (0: none; else that many 255ths of the bytes), the rest
// is what lies at the place; every type's walk runs on it, whether its start would or not.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/carving/carve_type.h"

namespace vellora::fuzz {

inline int MediaCarve(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return -1;
    }
    // A copy of exactly the bytes, so that a read past them is caught.
    const std::vector<std::byte> bytes(reinterpret_cast<const std::byte*>(data) + 1,
                                       reinterpret_cast<const std::byte*>(data) + size);
    const std::uint64_t limit = data[0] == 0 ? ~0ull : bytes.size() * data[0] / 255;
    const std::uint64_t readable = std::min<std::uint64_t>(limit, bytes.size());
    carving::MemorySource source(bytes);
    const ByteSpan head(bytes.data(), std::min(bytes.size(), carving::kCarveHeadBytes));
    for (const carving::CarveType& type : carving::MediaAndDocumentCarveTypes()) {
        type.starts(head);
        const auto file = type.walk(source, 0, limit);
        if (file && (file->length == 0 || file->length > readable || file->extension.empty())) {
            std::abort();
        }
    }
    return 0;
}

}  // namespace vellora::fuzz
