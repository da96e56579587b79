/*
 * Rebuilds the run list of an NTFS file whose attributes spill over into extension records. The
 * results feed one another: the bytes from ReadAttributeList are parsed into entries,
 * ExtensionRecords fetches the records those entries name through an MftRecordFetcher and keeps
 * the ones that prove to be the file's, and GatherDataRuns joins their run pieces with the base
 * record's. Entry names and attribute names are views, so the list or record bytes they point into
 * must outlive them. Damaged input shortens the result instead of raising an error.
 */
#include "core/ntfs/attribute_list.h"

#include <algorithm>
#include <set>

#include "core/ntfs/ntfs_geometry.h"
#include "core/ntfs/ntfs_layout.h"
#include "core/ntfs/run_list.h"

namespace vellora {

using namespace ntfs;

std::vector<AttributeListEntry> ParseAttributeList(ByteSpan list) {
    std::vector<AttributeListEntry> entries;
    std::size_t at = 0;
    while (InBounds(list, at, kAlMinLength)) {
        // The reads of the fixed fields are dereferenced untested because the loop condition has
        // found kAlMinLength bytes present. The minimum on `length` also keeps the loop moving: a
        // zero length would parse the same entry for ever.
        const std::uint16_t length = *Le16(list, at + kAlLength);
        if (length < kAlMinLength || !InBounds(list, at, length)) {
            break;
        }
        AttributeListEntry e;
        e.type = *Le32(list, at + kAlType);
        e.startVcn = *Le64(list, at + kAlStartVcn);
        // A file reference packs two values: 0x0005000000000027 is record 0x27 with sequence
        // number 5.
        const std::uint64_t reference = *Le64(list, at + kAlReference);
        e.recordNumber = reference & kReferenceRecordMask;
        e.recordSequence = static_cast<std::uint16_t>(reference >> kReferenceSequenceShift);
        e.id = *Le16(list, at + kAlId);
        const std::size_t nameUnits = *Le8(list, at + kAlNameLength);
        const std::size_t nameOffset = *Le8(list, at + kAlNameOffset);
        if (nameUnits > 0) {
            // The name must end inside its own entry, not merely inside the list: 4 units at
            // offset 26 end at 34, so an entry of 32 bytes stops the parse there.
            if (nameOffset + 2 * nameUnits > length) {
                break;
            }
            e.name = list.subspan(at + nameOffset, 2 * nameUnits);
        }
        entries.push_back(e);
        at += length;
    }
    return entries;
}

MftRecordFetcher::MftRecordFetcher(const RawVolume& volume, std::span<const MftExtent> extents,
                                   std::uint32_t recordSize)
    : m_volume(volume), m_extents(extents), m_recordSize(recordSize) {}

MftRecordFetcher MftRecordFetcher::Around(const RawVolume& volume, std::uint64_t anchorNumber,
                                          std::uint64_t anchorOffset, std::uint32_t recordSize) {
    MftRecordFetcher fetcher(volume, {}, recordSize);
    fetcher.m_anchored = true;
    fetcher.m_anchorNumber = anchorNumber;
    fetcher.m_anchorOffset = anchorOffset;
    return fetcher;
}

std::optional<std::uint64_t> MftRecordFetcher::PositionOf(std::uint64_t number) const {
    if (!m_anchored) {
        return LocateMftRecord(m_extents, m_recordSize, number);
    }
    // Only records that would lie on the volume: the distance is checked before it is scaled.
    const std::uint64_t limit = m_volume.Size() / m_recordSize;
    // With record 50 anchored at byte 102400 and records of 1024 bytes, record 52 lies at 104448
    // and record 49 at 101376. The subtraction is done in the direction that cannot wrap, and a
    // record that would begin before byte 0 has no position.
    if (number >= m_anchorNumber) {
        const std::uint64_t after = number - m_anchorNumber;
        if (after > limit) {
            return std::nullopt;
        }
        return m_anchorOffset + after * m_recordSize;
    }
    const std::uint64_t before = m_anchorNumber - number;
    if (before > limit || before * m_recordSize > m_anchorOffset) {
        return std::nullopt;
    }
    return m_anchorOffset - before * m_recordSize;
}

std::optional<std::vector<std::byte>> MftRecordFetcher::Fetch(std::uint64_t number) const {
    // Must precede PositionOf, which divides by the record size when anchored; it also bounds the
    // buffer allocated below.
    if (m_recordSize < kMinRecordSize || m_recordSize > kMaxRecordSize) {
        return std::nullopt;
    }
    const auto position = PositionOf(number);
    if (!position || *position > m_volume.Size()) {
        return std::nullopt;
    }
    std::vector<std::byte> record(m_recordSize);
    const ReadResult r = m_volume.ReadAt(*position, record.data(), record.size());
    // The order matters: the signature is tested before ApplyUpdateSequence changes the buffer,
    // and the record number is read from the repaired bytes. That number, compared in its low 32
    // bits, rejects a valid record that is not the one asked for, as when an anchored guess lands
    // in another piece of an MFT.
    if (!r.ok || r.count != record.size() || !HasFileSignature(record) ||
        !ApplyUpdateSequence(record) || Le32Or0(record, kRecordNumber) != (number & 0xFFFFFFFF)) {
        return std::nullopt;
    }
    return record;
}

std::vector<std::byte> ReadAttributeList(const RawVolume& volume, ByteSpan record,
                                         std::uint32_t clusterSize, std::uint64_t longestRun,
                                         std::uint64_t origin) {
    std::vector<std::byte> list;
    WalkFileRecordAttributes(record, [&](const AttributeView& a) {
        if (a.type != kAttrAttributeList) {
            return true;
        }
        if (!a.nonResident) {
            list.assign(a.value.begin(), a.value.end());
            return false;
        }
        if (clusterSize == 0) {
            return false;
        }
        NtfsDataLayout layout;
        layout.runs = DecodeRunPiece(record, a.offset, longestRun).runs;
        // The size comes from the record and may be damaged, so it is capped before it decides an
        // allocation: a claimed 5 GiB becomes 1 MiB.
        layout.size = std::min<std::uint64_t>(a.realSize, kMaxAttributeListBytes);
        layout.initialized = layout.size;
        layout.clusterSize = clusterSize;
        layout.origin = origin;
        list.resize(static_cast<std::size_t>(layout.size));
        NtfsDataReader reader(volume, std::move(layout));
        // Cut to what was really read, so that a short read leaves no zero filler for the parser.
        list.resize(reader.Read(0, list).count);
        return false;
    });
    return list;
}

std::vector<std::vector<std::byte>> ExtensionRecords(const MftRecordFetcher& fetcher, ByteSpan base,
                                                     std::uint64_t baseNumber,
                                                     std::span<const AttributeListEntry> list,
                                                     std::uint32_t type, RecordOwner owner) {
    std::vector<std::vector<std::byte>> records;
    const std::uint16_t baseSequence = Le16Or0(base, kRecordSequence);
    std::set<std::uint64_t> seen{baseNumber};
    for (const AttributeListEntry& e : list) {
        // The type is tested first, so an entry skipped for its type does not mark its record as
        // seen, and a later entry of the wanted type can still fetch it.
        if ((type != 0 && e.type != type) || !seen.insert(e.recordNumber).second) {
            continue;
        }
        auto record = fetcher.Fetch(e.recordNumber);
        if (!record) {
            continue;
        }
        const std::uint16_t flags = Le16Or0(*record, kRecordFlags);
        const std::uint16_t sequence = Le16Or0(*record, kRecordSequence);
        const std::uint64_t baseReference = Le64Or0(*record, kRecordBaseReference);
        const std::uint16_t ownerSequence =
            static_cast<std::uint16_t>(baseReference >> kReferenceSequenceShift);
        bool belongs = (baseReference & kReferenceRecordMask) == baseNumber;
        if (owner == RecordOwner::Live) {
            belongs = belongs && (flags & kRecordInUse) != 0 && sequence == e.recordSequence &&
                      ownerSequence == baseSequence;
        } else {
            // Freeing a record raises its sequence number by one; whether the delete has done
            // so yet for each of the file's records varies.
            const auto nearBy = [](std::uint16_t now, std::uint16_t then) {
                return now == then || now == static_cast<std::uint16_t>(then + 1);
            };
            // The current number goes first in both calls. If the list says 7, an extension record
            // now at 7 or 8 passes and one at 9 does not; the base's current number is held the
            // same way against the one the extension record kept of it.
            belongs = belongs && (flags & kRecordInUse) == 0 &&
                      nearBy(sequence, e.recordSequence) && nearBy(baseSequence, ownerSequence);
        }
        if (belongs) {
            records.push_back(std::move(*record));
        }
    }
    return records;
}

ByteSpan AttributeName(ByteSpan record, const AttributeView& attribute) {
    const std::uint8_t units = Le8Or0(record, attribute.offset + kAttrNameLength);
    const std::size_t offset =
        attribute.offset + Le16Or0(record, attribute.offset + kAttrNameOffset);
    if (units == 0 || !InBounds(record, offset, std::size_t{2} * units)) {
        return {};
    }
    return record.subspan(offset, std::size_t{2} * units);
}

NtfsDataLayout GatherDataRuns(ByteSpan base, const AttributeView& first,
                              std::span<const std::vector<std::byte>> extensions,
                              std::uint32_t clusterSize, std::uint64_t longestRun) {
    NtfsDataLayout layout;
    layout.clusterSize = clusterSize;
    layout.size = first.realSize;
    layout.initialized = Le64(base, first.offset + kAttrInitializedSize).value_or(first.realSize);
    if ((first.flags & kAttrFlagCompressionMask) != 0) {
        // The field is a power of two: 4 gives units of 16 clusters, while 0 or anything from 16
        // up gives 0.
        const std::uint16_t shift = Le16Or0(base, first.offset + kAttrCompressionUnit);
        layout.unitClusters = shift > 0 && shift < 16 ? 1u << shift : 0;
    }
    const ByteSpan name = AttributeName(base, first);
    std::vector<NtfsRunPiece> pieces;
    const auto take = [&](NtfsRunPiece piece) {
        // Sorting and joining call front() on the runs, which an empty piece does not have.
        if (!piece.runs.empty()) {
            pieces.push_back(std::move(piece));
        }
    };
    take(DecodeRunPiece(base, first.offset, longestRun));
    for (const std::vector<std::byte>& record : extensions) {
        WalkFileRecordAttributes(record, [&](const AttributeView& a) {
            if (a.type == first.type && a.nonResident) {
                const ByteSpan other = AttributeName(record, a);
                if (std::ranges::equal(other, name)) {
                    take(DecodeRunPiece(record, a.offset, longestRun));
                }
            }
            return true;
        });
    }
    // Being stable, the sort leaves the base record's piece ahead of an extension's that starts at
    // the same VCN, so the base's is the one kept.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const NtfsRunPiece& a, const NtfsRunPiece& b) {
                         return a.runs.front().vcn < b.runs.front().vcn;
                     });
    std::uint64_t end = 0;
    for (const NtfsRunPiece& piece : pieces) {
        // Of pieces covering clusters 0-100, 80-150 and 100-200 (ends excluded), the second is
        // dropped whole and mappedClusters becomes 200. A gap is let through: 0-100 and 150-200
        // are both kept and count 150.
        if (piece.runs.front().vcn < end) {
            continue;
        }
        layout.runs.insert(layout.runs.end(), piece.runs.begin(), piece.runs.end());
        layout.mappedClusters += piece.endVcn - piece.runs.front().vcn;
        end = piece.endVcn;
    }
    return layout;
}

}  // namespace vellora
