#pragma once
// What the tests of the media and document walks share: the committed small files, and a walk
// of one type by its name over bytes in memory.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/carving/carve_type.h"

namespace vellora::carving::media_test {

inline std::vector<std::byte> CarvingFixture(const std::string& name) {
    std::ifstream in(std::string(VELLORA_FIXTURE_SOURCE_DIR) + "/carving/" + name,
                     std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const auto* data = reinterpret_cast<const std::byte*>(bytes.data());
    return {data, data + bytes.size()};
}

inline const CarveType& MediaType(std::string_view name) {
    for (const CarveType& type : MediaAndDocumentCarveTypes()) {
        if (type.name == name) {
            return type;
        }
    }
    ADD_FAILURE() << "no carve type " << name;
    return MediaAndDocumentCarveTypes()[0];
}

inline ByteSpan Head(const std::vector<std::byte>& bytes, std::size_t at = 0) {
    return ByteSpan(bytes).subspan(at, std::min(kCarveHeadBytes, bytes.size() - at));
}

// The walk of one type from `start`, reading at most `limit` bytes.
inline std::optional<CarvedFile> Walk(std::string_view type, const std::vector<std::byte>& bytes,
                                      std::uint64_t start = 0, std::uint64_t limit = ~0ull) {
    MemorySource source(bytes);
    return MediaType(type).walk(source, start, limit);
}

inline std::vector<std::byte> Concat(std::vector<std::byte> a, const std::vector<std::byte>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::vector<std::byte> Text(std::string_view text) {
    const auto* data = reinterpret_cast<const std::byte*>(text.data());
    return {data, data + text.size()};
}

inline void PutBe32(std::vector<std::byte>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::byte>(v >> (24 - 8 * i));
    }
}

inline void PutLe32(std::vector<std::byte>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::byte>(v >> (8 * i));
    }
}

}  // namespace vellora::carving::media_test
