/*
 * Holds the opening bytes of known file types and the closing bytes of JPEG files, and tells
 * whether given data departs from them. The constructor fills the table and the lookups only read
 * it; both checks get their entry from Find, then compare byte by byte up to the first mismatch.
 * True means "differs", so a type without an entry gets false, the same answer as a match; only
 * Find tells the two apart.
 */
#include "core/signature/signature_table.h"

#include <algorithm>

namespace vellora {

SignatureTable::SignatureTable() {
    m_entries = {
        {{"jpg", "jpeg"}, 0, {0xFF, 0xD8, 0xFF}, 2, {0xFF, 0xD9}},
        {{"bmp"}, 0, {0x42, 0x4D}, 0, {}},
        {{"png"},
         0,
         {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
          0x52},
         0,
         {}},
        {{"gif"}, 0, {0x47, 0x49, 0x46, 0x38}, 0, {}},
        // Little-endian TIFF only.
        {{"tif", "tiff"}, 0, {0x49, 0x49, 0x2A, 0x00}, 0, {}},
        {{"doc", "xls"}, 0, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0x00}, 0, {}},
        {{"rtf"}, 0, {0x7B, 0x5C, 0x72, 0x74, 0x66}, 0, {}},
        {{"pdf"}, 0, {0x25, 0x50, 0x44, 0x46, 0x2D, 0x31, 0x2E}, 0, {}},
        {{"psd"},
         0,
         {0x38, 0x42, 0x50, 0x53, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         0,
         {}},
        {{"exe"}, 0, {0x4D, 0x5A}, 0, {}},
    };
}

const SignatureEntry* SignatureTable::Find(std::string_view type) const {
    // Asked once or twice for every row found: the length and first letter tell most types
    // apart without comparing the rest.
    for (const SignatureEntry& e : m_entries) {
        for (const std::string_view t : e.types) {
            // The emptiness test has to come before front(), which is undefined on an empty view;
            // the equal sizes make it cover `type` too.
            if (t.size() == type.size() && !t.empty() && t.front() == type.front() && t == type) {
                return &e;
            }
        }
    }
    return nullptr;
}

bool SignatureTable::CheckHeader(std::string_view type, ByteSpan data) const {
    const SignatureEntry* e = Find(type);
    if (e == nullptr) {
        return false;
    }
    for (std::size_t i = 0; i < e->header.size(); ++i) {
        const auto b = Le8(data, e->headerOffset + i);
        if (!b || *b != e->header[i]) {
            return true;
        }
    }
    return false;
}

bool SignatureTable::CheckTrailer(std::string_view type, std::uint64_t fileSize,
                                  std::uint32_t clusterSize, ByteSpan lastCluster) const {
    const SignatureEntry* e = Find(type);
    if (e == nullptr || e->trailer.empty() || clusterSize == 0) {
        return false;
    }
    std::uint64_t tail = fileSize % clusterSize;
    if (tail == 0) {
        tail = clusterSize;
    }
    // A file of 8193 bytes in 4096-byte clusters leaves one byte in the last, so the two-byte
    // marker straddles clusters and counts as differing. Without this exit the subtraction below
    // would wrap.
    if (tail < e->trailerDistance) {
        return true;
    }
    // For 10000 bytes in 4096-byte clusters, tail is 1808 and the marker is compared at bytes 1806
    // and 1807.
    const std::uint64_t start = tail - e->trailerDistance;
    for (std::size_t i = 0; i < e->trailer.size(); ++i) {
        const auto b = Le8(lastCluster, static_cast<std::size_t>(start + i));
        if (!b || *b != e->trailer[i]) {
            return true;
        }
    }
    return false;
}

}  // namespace vellora
