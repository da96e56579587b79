#pragma once
// Parsers of one MFT record held in memory: the update-sequence check, attribute headers, the
// two attribute walks and the file name value. They never read outside the record's bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/common/bytes.h"
#include "core/ntfs/ntfs_layout.h"

namespace vellora {

// Checks that the last two bytes of every 512-byte stride of the record hold its update
// sequence number, and puts back the real bytes the array keeps for them. Fails when a stride
// does not match or the array does not lie inside the record. An array of fewer than two
// entries protects nothing and passes unchecked.
bool ApplyUpdateSequence(std::span<std::byte> record);

// True when the record begins with "FILE".
bool HasFileSignature(ByteSpan record);

// The record's own number as its header keeps it: NTFS 3.1 writes it at 0x2C, before an update
// sequence array that begins at 0x30 or later. Nothing for an older header (its array begins
// at 0x2A, where the number would be), which does not say where it belongs.
std::optional<std::uint32_t> FoundRecordNumber(ByteSpan record);

// The fields of one attribute header, read only once the header lies inside the record.
struct AttributeView {
    std::size_t offset = 0;  // within the record
    std::uint32_t type = 0;
    std::uint32_t length = 0;
    bool nonResident = false;
    std::uint16_t flags = 0;
    std::uint16_t id = 0;
    // Resident attributes: the value, which lies inside the record.
    std::uint32_t valueLength = 0;
    std::uint16_t valueOffset = 0;
    ByteSpan value;
    // Non-resident attributes.
    std::uint16_t runListOffset = 0;
    std::uint64_t allocatedSize = 0;
    std::uint64_t realSize = 0;
};

// The attribute whose header begins at `offset`, or nothing when its header, or a resident
// value, does not lie inside the record.
std::optional<AttributeView> ReadAttribute(ByteSpan record, std::size_t offset);

// Walks the attributes of records 0 and 6: each one is as long as its length field says, and the
// list ends at its end marker. `handle` returns false to end the walk early.
template <typename Handler>
void WalkSystemRecordAttributes(ByteSpan record, Handler&& handle) {
    std::size_t offset = Le16Or0(record, ntfs::kRecordFirstAttribute);
    // Every attribute is at least 8 bytes long, so this many steps reach any end.
    for (std::size_t guard = 0; guard <= record.size() / 8; ++guard) {
        const auto type = Le32(record, offset);
        if (!type || *type == ntfs::kAttrEnd) {
            return;
        }
        const auto attribute = ReadAttribute(record, offset);
        if (!attribute || !handle(*attribute)) {
            return;
        }
        if (attribute->length == 0 || attribute->length > record.size() - offset) {
            return;
        }
        offset += attribute->length;
    }
}

// Walks the attributes of a file or folder record. A non-resident attribute is as long as its
// length field; a resident one ends where its value ends, rounded up to 8 bytes. A step that
// would leave the record ends the walk, and so does a length field of 0 once the attribute has
// been handled. `handle` returns false to end the walk early.
template <typename Handler>
void WalkFileRecordAttributes(ByteSpan record, Handler&& handle) {
    std::size_t offset = Le16Or0(record, ntfs::kRecordFirstAttribute);
    for (std::size_t guard = 0; guard <= record.size(); ++guard) {
        const auto type = Le32(record, offset);
        if (!type || *type == ntfs::kAttrEnd) {
            return;
        }
        const auto attribute = ReadAttribute(record, offset);
        if (!attribute || !handle(*attribute)) {
            return;
        }
        const std::uint64_t step =
            attribute->nonResident
                ? attribute->length
                : (std::uint64_t{attribute->valueOffset} + attribute->valueLength + 7) / 8 * 8;
        if (step == 0 || step > record.size() || step > record.size() - offset ||
            attribute->length == 0) {
            return;
        }
        offset += static_cast<std::size_t>(step);
    }
}

// The cluster size the file system that wrote the record allocated its non-resident attributes
// in: a whole attribute (one whose runs map its clusters from VCN 0 to its last VCN) is
// allocated last VCN + 1 clusters. Nothing when the record holds no such attribute, when its attributes disagree, or
// when the size is not a power of two from 512 bytes to kMaxClusterSize. A record with an
// attribute list may keep the rest of an attribute elsewhere: only the list itself tells.
std::optional<std::uint32_t> AllocationClusterSize(ByteSpan record);

// The file name value of a resident file name attribute.
struct FileNameView {
    std::uint64_t parentRecord = 0;  // the 48-bit record number of the parent reference
    std::uint8_t nameSpace = 0;
    std::uint8_t nameUnits = 0;  // UTF-16 code units
    ByteSpan value;              // the whole value; the name begins at kFnName
};

// The file name of an attribute, or nothing when it is not a resident file name whose name lies
// inside its value.
std::optional<FileNameView> ReadFileName(const AttributeView& attribute);

// Names in the POSIX (what Linux writes), Win32, and Win32-and-DOS namespaces are used; a
// DOS-only short name is passed over, so a long name always wins over its short twin.
inline bool IsUsableNamespace(std::uint8_t nameSpace) {
    return nameSpace == ntfs::kNamespacePosix || nameSpace == ntfs::kNamespaceWin32 ||
           nameSpace == ntfs::kNamespaceWin32AndDos;
}

// A name converted to UTF-8, at most 255 characters.
std::string FileNameText(const FileNameView& name);

}  // namespace vellora
