#pragma once
// Files whose attributes do not fit one MFT record: the base record's $ATTRIBUTE_LIST names the
// extension records that hold the rest, a long run list continuing in pieces that each start at
// a later VCN. A deleted file's extension records are freed with it and keep their contents.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/catalogue/app_data.h"
#include "core/common/bytes.h"
#include "core/ntfs/mft_record.h"
#include "core/ntfs/ntfs_data_reader.h"
#include "core/volume/raw_volume.h"

namespace vellora {

// One entry of an attribute list.
struct AttributeListEntry {
    std::uint32_t type = 0;
    std::uint64_t startVcn = 0;
    std::uint64_t recordNumber = 0;  // of the record holding the attribute
    std::uint16_t recordSequence = 0;
    std::uint16_t id = 0;
    ByteSpan name;  // UTF-16LE, inside the list's bytes
};

// The entries of an attribute list's value, in order, up to the first that does not lie wholly
// inside it or is shorter than an entry's fixed part.
std::vector<AttributeListEntry> ParseAttributeList(ByteSpan list);

// Whether the records a file's attribute list names belong to a deleted file (freed with it:
// not in use, their sequence numbers perhaps raised by one) or to a live one (the MFT itself).
enum class RecordOwner { Deleted, Live };

// Reads MFT records by number through the MFT's extents, or, for a record a deep scan found
// outside the current MFT, through the place of that one record: the records of a former MFT
// around it lie where that MFT's piece would have put them, one record size apart.
class MftRecordFetcher {
  public:
    MftRecordFetcher(const RawVolume& volume, std::span<const MftExtent> extents,
                     std::uint32_t recordSize);
    // Record `anchorNumber` lies at byte `anchorOffset` of the volume.
    static MftRecordFetcher Around(const RawVolume& volume, std::uint64_t anchorNumber,
                                   std::uint64_t anchorOffset, std::uint32_t recordSize);
    // Record `number` with its update sequence undone; nothing when it cannot be read or is no
    // record.
    std::optional<std::vector<std::byte>> Fetch(std::uint64_t number) const;

  private:
    std::optional<std::uint64_t> PositionOf(std::uint64_t number) const;

    const RawVolume& m_volume;
    std::span<const MftExtent> m_extents;
    std::uint32_t m_recordSize;
    bool m_anchored = false;
    std::uint64_t m_anchorNumber = 0;
    std::uint64_t m_anchorOffset = 0;
};

// The attribute list of a base record: its value, read from the volume when it is
// non-resident (at most kMaxAttributeListBytes; its cluster 0 at byte `origin`). Empty when the
// record has none.
inline constexpr std::size_t kMaxAttributeListBytes = 1 << 20;
std::vector<std::byte> ReadAttributeList(const RawVolume& volume, ByteSpan record,
                                         std::uint32_t clusterSize, std::uint64_t longestRun,
                                         std::uint64_t origin = 0);

// The extension records of the base record `base` (number `baseNumber`) that `list` names, for
// attributes of `type` (all of them for type 0), each fetched once and checked to be this
// file's: its base reference names the base record, and the sequence numbers agree as
// `owner` leaves them. The base record itself, records of other files and records that cannot
// be read are left out.
std::vector<std::vector<std::byte>> ExtensionRecords(const MftRecordFetcher& fetcher, ByteSpan base,
                                                     std::uint64_t baseNumber,
                                                     std::span<const AttributeListEntry> list,
                                                     std::uint32_t type, RecordOwner owner);

// The runs of the non-resident data attribute `first` of the base record, joined with the
// pieces of the same stream (same type and name) that extension records hold, in VCN order.
// Sizes and compression come from `first`; pieces that overlap one taken before are left out.
NtfsDataLayout GatherDataRuns(ByteSpan base, const AttributeView& first,
                              std::span<const std::vector<std::byte>> extensions,
                              std::uint32_t clusterSize, std::uint64_t longestRun);

// The attribute's name (UTF-16LE bytes inside the record); empty for the unnamed stream.
ByteSpan AttributeName(ByteSpan record, const AttributeView& attribute);

}  // namespace vellora
