/*
 * Turns the raw bytes of an MFT record into views of its attributes and file names, and works out
 * a cluster size from its allocation figures. The update sequence has to be undone first, because
 * the other functions read the bytes as they stand. Attribute values and names are spans into the
 * record, not copies, so the record's buffer must outlive them.
 */
#include "core/ntfs/mft_record.h"

#include <algorithm>
#include <string>

#include "core/common/text.h"
#include "core/ntfs/run_list.h"

namespace vellora {

using namespace ntfs;

// Checks all strides before changing one, so a record that fails is left as it was. Run it once
// per record: afterwards the stride ends hold real data, which normally no longer matches the
// sequence number.
bool ApplyUpdateSequence(std::span<std::byte> record) {
    const ByteSpan bytes(record.data(), record.size());
    const std::uint16_t arrayOffset = Le16Or0(bytes, kRecordUsaOffset);
    const std::uint16_t entries = Le16Or0(bytes, kRecordUsaCount);
    if (entries < 2) {
        return true;
    }
    // The first entry is the sequence number; each further one keeps the real last two bytes of
    // one 512-byte stride. Strides past the record's end are not there to check.
    if (!InBounds(bytes, arrayOffset, std::size_t{2} * entries)) {
        return false;
    }
    const std::uint16_t sequence = *Le16(bytes, arrayOffset);
    const std::size_t strides =
        std::min<std::size_t>(entries - 1u, record.size() / kUpdateSequenceStride);
    for (std::size_t i = 0; i < strides; ++i) {
        const std::size_t end = (i + 1) * kUpdateSequenceStride - 2;
        if (Le16Or0(bytes, end) != sequence) {
            return false;
        }
    }
    // In a 1024-byte record whose array starts at 48, the pairs at 50 and 52 go back to 510 and
    // 1022.
    for (std::size_t i = 0; i < strides; ++i) {
        const std::size_t end = (i + 1) * kUpdateSequenceStride - 2;
        const std::size_t saved = arrayOffset + 2 * (i + 1);
        record[end] = record[saved];
        record[end + 1] = record[saved + 1];
    }
    return true;
}

bool HasFileSignature(ByteSpan record) {
    return HasAscii(record, 0, "FILE");
}

// An update sequence array that starts before the end of the number field takes up those bytes
// itself, so there is no number to read.
std::optional<std::uint32_t> FoundRecordNumber(ByteSpan record) {
    if (Le16Or0(record, kRecordUsaOffset) < kRecordNumber + 4) {
        return std::nullopt;
    }
    return Le32(record, kRecordNumber);
}

// Divides an attribute's allocated size by its cluster count: 65536 bytes with a last VCN of 15
// make 16 clusters of 4096. Gives nothing when the record has no usable figure or its attributes
// contradict each other.
std::optional<std::uint32_t> AllocationClusterSize(ByteSpan record) {
    constexpr std::uint64_t kSmallestCluster = 512;  // one sector
    // What the attributes other than a list say, and what the list says.
    std::optional<std::uint64_t> size;
    bool agree = true;
    std::optional<std::uint64_t> listSize;
    bool hasList = false;
    WalkFileRecordAttributes(record, [&](const AttributeView& a) {
        const bool list = a.type == kAttrAttributeList;
        hasList = hasList || list;
        if (!a.nonResident || Le64Or0(record, a.offset + kAttrStartVcn) != 0) {
            return true;
        }
        const std::uint64_t clusters = Le64Or0(record, a.offset + kAttrLastVcn) + 1;
        if (clusters == 0 && a.allocatedSize == 0) {
            return true;  // an emptied attribute (last VCN -1) allocates nothing
        }
        // The runs of an attribute as NTFS writes it map its clusters up to its last VCN.
        std::optional<std::uint64_t> each;
        // A zero count is ruled out first, as the remainder would divide by it.
        if (clusters != 0 && a.allocatedSize % clusters == 0 &&
            DecodeRunPiece(record, a.offset, ~std::uint64_t{0}).endVcn == clusters) {
            each = a.allocatedSize / clusters;
        }
        if (list) {
            listSize = each;
        } else if (!each || (size && *size != *each)) {
            // One attribute without a clean quotient, or with a different one, spoils the answer
            // for good.
            agree = false;
        } else {
            size = each;
        }
        return true;
    });
    // With an attribute list, other attributes may be split: their first piece gives the allocated
    // size of the whole but the last VCN of that piece alone, so only the list's own figure
    // counts. A resident list has none, and the result is then empty.
    const std::optional<std::uint64_t> taken = hasList ? listSize : agree ? size : std::nullopt;
    // The last test passes powers of two only: 4096 & 4095 is 0, but 6144 & 6143 is 4096.
    if (!taken || *taken < kSmallestCluster || *taken > kMaxClusterSize ||
        (*taken & (*taken - 1)) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*taken);
}

std::optional<AttributeView> ReadAttribute(ByteSpan record, std::size_t offset) {
    if (!InBounds(record, offset, kResidentHeaderSize)) {
        return std::nullopt;
    }
    AttributeView a;
    a.offset = offset;
    a.type = *Le32(record, offset + kAttrType);
    a.length = *Le32(record, offset + kAttrLength);
    a.nonResident = *Le8(record, offset + kAttrNonResident) != 0;
    a.flags = *Le16(record, offset + kAttrFlags);
    a.id = *Le16(record, offset + kAttrId);
    if (a.nonResident) {
        // The longer header needs its own check before the fields beyond the resident part are
        // dereferenced.
        if (!InBounds(record, offset, kNonResidentHeaderSize)) {
            return std::nullopt;
        }
        a.runListOffset = *Le16(record, offset + kAttrRunListOffset);
        a.allocatedSize = *Le64(record, offset + kAttrAllocatedSize);
        a.realSize = *Le64(record, offset + kAttrRealSize);
        return a;
    }
    a.valueLength = *Le32(record, offset + kAttrValueLength);
    a.valueOffset = *Le16(record, offset + kAttrValueOffset);
    // Must come before subspan, which is undefined past the end of the record.
    if (!InBounds(record, offset + a.valueOffset, a.valueLength)) {
        return std::nullopt;
    }
    a.value = record.subspan(offset + a.valueOffset, a.valueLength);
    return a;
}

std::optional<FileNameView> ReadFileName(const AttributeView& attribute) {
    if (attribute.type != kAttrFileName || attribute.nonResident) {
        return std::nullopt;
    }
    const ByteSpan v = attribute.value;
    const auto units = Le8(v, kFnNameLength);
    const auto nameSpace = Le8(v, kFnNamespace);
    if (!units || !nameSpace || !InBounds(v, kFnName, std::size_t{2} * *units)) {
        return std::nullopt;
    }
    FileNameView name;
    // The mask drops the sequence number held in the reference's top 16 bits.
    name.parentRecord = *Le64(v, kFnParentReference) & kReferenceRecordMask;
    name.nameSpace = *nameSpace;
    name.nameUnits = *units;
    name.value = v;
    return name;
}

// Relies on ReadFileName having checked that all nameUnits lie inside the value.
std::string FileNameText(const FileNameView& name) {
    return Utf16LeToUtf8(name.value, kFnName, name.nameUnits, 255);
}

}  // namespace vellora
