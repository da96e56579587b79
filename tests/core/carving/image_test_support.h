#pragma once
// Bytes for the image carvers' tests: the real small pictures under tests/fixtures, and the walk
// of one type over bytes in memory.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/carving/carve_type.h"

namespace vellora::carving::test {

using Bytes = std::vector<std::byte>;

// A file under tests/fixtures ("carving/canon-80d.jpg", "images/rgb-40x30.jpg").
inline Bytes Fixture(const std::string& path) {
    std::ifstream in(std::string(VELLORA_FIXTURE_SOURCE_DIR) + "/" + path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    Bytes bytes(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        bytes[i] = static_cast<std::byte>(text[i]);
    }
    EXPECT_FALSE(bytes.empty()) << path;
    return bytes;
}

inline const CarveType& ImageType(std::string_view name) {
    for (const CarveType& type : ImageCarveTypes()) {
        if (type.name == name) {
            return type;
        }
    }
    ADD_FAILURE() << "no image type " << name;
    return ImageCarveTypes().front();
}

inline bool Starts(std::string_view type, const Bytes& bytes) {
    return ImageType(type).starts(
        ByteSpan(bytes).first(std::min<std::size_t>(bytes.size(), kCarveHeadBytes)));
}

// The walk of `type` from `start`, reading at most `limit` bytes (all of them by default). A
// walk must never claim more than it may read.
inline std::optional<CarvedFile> Walk(std::string_view type, const Bytes& bytes,
                                      std::uint64_t start = 0, std::uint64_t limit = UINT64_MAX) {
    MemorySource source(bytes);
    limit = std::min<std::uint64_t>(limit, bytes.size() - start);
    std::optional<CarvedFile> file = ImageType(type).walk(source, start, limit);
    if (file) {
        EXPECT_GT(file->length, 0u);
        EXPECT_LE(file->length, limit);
    }
    return file;
}

inline Bytes Concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

inline Bytes Text(std::string_view text) {
    Bytes out(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out[i] = static_cast<std::byte>(text[i]);
    }
    return out;
}

}  // namespace vellora::carving::test
