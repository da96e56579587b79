#pragma once
// File-type signatures that the chance of recovery tests a deleted file's first and last
// cluster against. Every engine uses them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/bytes.h"

namespace vellora {

struct SignatureEntry {
    std::vector<std::string_view> types;  // lower case
    std::uint32_t headerOffset = 0;
    std::vector<std::uint8_t> header;
    std::uint32_t trailerDistance = 0;  // from the end of the data
    std::vector<std::uint8_t> trailer;  // empty: no trailer test
};

class SignatureTable {
  public:
    SignatureTable();

    // The entry for a lower-case type, or null for a type the table does not know.
    const SignatureEntry* Find(std::string_view type) const;

    // True when the type has an entry and the data's first bytes differ from its header. Data
    // shorter than the header differs.
    bool CheckHeader(std::string_view type, ByteSpan firstBytes) const;

    // For jpg and jpeg only: true when the two bytes that end the file's data in its last
    // cluster are not FF D9. `lastCluster` holds that cluster (or a resident value); the file
    // has `fileSize` bytes, so its last cluster holds fileSize mod clusterSize of them (all of
    // it when that is 0). Bytes outside the buffer differ.
    bool CheckTrailer(std::string_view type, std::uint64_t fileSize, std::uint32_t clusterSize,
                      ByteSpan lastCluster) const;

    std::size_t size() const { return m_entries.size(); }

  private:
    std::vector<SignatureEntry> m_entries;
};

}  // namespace vellora
