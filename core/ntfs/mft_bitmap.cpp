/*
 * Loads the bits that tell which MFT records are in use, or a fault saying why they cannot be
 * used. Record 0 is read and its update sequence undone, then its attributes are searched;
 * extension records are tried only when record 0 holds no start of the bitmap. One lambda copies
 * the bytes out for both searches and may set a fault, and the checks after it hold the copied
 * bytes against the geometry and record 0. The fault starts as Missing and becomes None only
 * together with filled bits.
 */
#include "core/ntfs/mft_bitmap.h"

#include <algorithm>

#include "core/ntfs/attribute_list.h"
#include "core/ntfs/mft_record.h"
#include "core/ntfs/ntfs_layout.h"
#include "core/ntfs/run_list.h"

namespace vellora {

using namespace ntfs;

namespace {
constexpr std::uint32_t kAttrBitmap = 0xB0;
}  // namespace

MftBitmap ReadMftBitmap(const RawVolume& volume, const NtfsGeometry& geometry) {
    MftBitmap result;
    const std::uint32_t recordSize = geometry.boot.recordSize;
    const std::uint64_t clusterSize = geometry.boot.clusterSize;
    std::vector<std::byte> record(recordSize);
    // A cluster size of zero has to be turned away here, since the volume size is divided by it
    // further down.
    if (clusterSize == 0 || geometry.boot.mftOffset > volume.Size()) {
        return result;
    }
    const ReadResult r = volume.ReadAt(geometry.boot.mftOffset, record.data(), recordSize);
    if (!r.ok || r.count != recordSize || !HasFileSignature(record) ||
        !ApplyUpdateSequence(record) || Le32Or0(record, kRecordNumber) != kMftRecord) {
        return result;
    }
    // No more bits are wanted than the MFT's clusters hold records; a crafted size asks no more.
    const std::uint64_t wanted = (geometry.recordCount + 7) / 8;
    std::vector<std::uint8_t> bytes;
    bool found = false;
    // The unnamed $BITMAP attribute of `holder` (record 0 or one of its extension records).
    const auto take = [&](ByteSpan holder, const AttributeView& a) {
        if (a.type != kAttrBitmap || Le8Or0(holder, a.offset + kAttrNameLength) != 0) {
            return true;
        }
        // A piece that continues a run list begun elsewhere holds no bitmap from its start.
        if (a.nonResident && Le64Or0(holder, a.offset + kAttrStartVcn) != 0) {
            return true;
        }
        // Set before the checks below, so a bitmap that is found but damaged ends the search with
        // its own fault instead of sending it on to the extension records.
        found = true;
        if (!a.nonResident) {
            const auto* value = reinterpret_cast<const std::uint8_t*>(a.value.data());
            bytes.assign(value, value + std::min<std::uint64_t>(a.value.size(), wanted));
            return false;
        }
        // Bytes past the initialized size hold no written bits. With a real size of 5000, an
        // initialized size of 4096 and 4500 wanted, length becomes 4096.
        const std::uint64_t held =
            std::min(a.realSize, Le64Or0(holder, a.offset + kAttrInitializedSize));
        const std::uint64_t length = std::min(held, wanted);
        const NtfsRunList runs = DecodeRunList(holder, a.offset);
        const std::uint64_t volumeClusters = volume.Size() / clusterSize;
        std::uint64_t mapped = 0;
        for (const DataRun& run : runs.runs) {
            if (run.lcn > volumeClusters || run.length > volumeClusters - run.lcn) {
                result.fault = MftBitmapFault::OutsideVolume;
                return false;
            }
            mapped += run.length;  // each run fits the volume: no wrap before the test below
            if (mapped > volumeClusters) {
                result.fault = MftBitmapFault::OutsideVolume;
                return false;
            }
        }
        // Bytes without a run would stay zero and show their records as free. With 4096-byte
        // clusters, one mapped cluster falls short of a length of 5000. The product cannot
        // overflow, as mapped is at most volumeClusters.
        if (mapped * clusterSize < length) {
            result.fault = MftBitmapFault::OutsideVolume;
            return false;
        }
        bytes.assign(static_cast<std::size_t>(length), 0);
        std::uint64_t at = 0;
        for (const DataRun& run : runs.runs) {
            if (at == length) {
                break;
            }
            // The last run is cut to what is still missing: for a length of 10000 and 4096-byte
            // clusters, a run of 2 clusters gives 8192 bytes and the next one 1808.
            const std::uint64_t part = std::min(run.length * clusterSize, length - at);
            const ReadResult piece = volume.ReadAt(run.lcn * clusterSize, bytes.data() + at,
                                                   static_cast<std::size_t>(part));
            if (!piece.ok || piece.count != part) {
                result.fault = MftBitmapFault::Unreadable;
                return false;
            }
            at += part;
        }
        return false;
    };
    WalkSystemRecordAttributes(record, [&](const AttributeView& a) { return take(record, a); });
    if (!found) {
        // A fragmented $MFT whose attributes outgrew record 0 keeps the rest in extension
        // records its attribute list names; they lie in the pieces record 0 maps.
        const std::vector<std::byte> list = ReadAttributeList(
            volume, record, geometry.boot.clusterSize, volume.Size() / clusterSize);
        if (!list.empty()) {
            const MftRecordFetcher fetcher(volume, geometry.extents, recordSize);
            for (const std::vector<std::byte>& extension :
                 ExtensionRecords(fetcher, record, kMftRecord, ParseAttributeList(list),
                                  kAttrBitmap, RecordOwner::Live)) {
                WalkFileRecordAttributes(
                    extension, [&](const AttributeView& a) { return take(extension, a); });
                if (found) {
                    break;
                }
            }
        }
    }
    // Once the bitmap is found, a fault still at Missing means that the copy met no trouble; only
    // then do the remaining checks run.
    if (!found || result.fault != MftBitmapFault::Missing) {
        return result;
    }
    // For 1000 records 125 bytes are enough, while 124 bytes hold only 992 bits and fail.
    if (std::uint64_t{bytes.size()} * 8 < geometry.dataRecords) {
        result.fault = MftBitmapFault::TooShort;
        return result;
    }
    // Record 0 was just read as in use: a bitmap that says otherwise describes another $MFT.
    if (bytes.empty() || (bytes[0] & 1) == 0 ||
        (Le16Or0(record, kRecordFlags) & kRecordInUse) == 0) {
        // Empty bytes can come this far when dataRecords is 0, so they are tested before bytes[0]
        // is touched. A record 0 whose own in-use flag is clear ends here as well.
        result.fault = MftBitmapFault::Disagrees;
        return result;
    }
    result.bits = ClusterBitmap(std::move(bytes));
    result.fault = MftBitmapFault::None;
    return result;
}

const char* MftBitmapFaultText(MftBitmapFault fault) {
    switch (fault) {
        case MftBitmapFault::None:
            return "";
        case MftBitmapFault::Missing:
            return "$MFT has no readable bitmap";
        case MftBitmapFault::OutsideVolume:
            return "$MFT's bitmap lies partly outside the volume";
        case MftBitmapFault::Unreadable:
            return "$MFT's bitmap cannot be read";
        case MftBitmapFault::TooShort:
            return "$MFT's bitmap is shorter than $MFT";
        case MftBitmapFault::Disagrees:
            return "$MFT's bitmap does not match record 0";
    }
    // Reached only by a value that is none of the enumerators.
    return "";
}

}  // namespace vellora
