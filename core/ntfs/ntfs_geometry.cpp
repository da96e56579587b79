#include "core/ntfs/ntfs_geometry.h"

#include <algorithm>
#include <array>

#include "core/ntfs/attribute_list.h"
#include "core/ntfs/mft_record.h"
#include "core/ntfs/ntfs_layout.h"
#include "core/ntfs/run_list.h"
#include "core/volume/boot_sector.h"

namespace vellora {

using namespace ntfs;

namespace {

// Multiplies without wrapping; nothing when the product does not fit.
std::optional<std::uint64_t> Multiply(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) {
        return std::nullopt;
    }
    return r;
}

// Reads one whole record at `position` and checks its signature and update sequence.
bool ReadSystemRecord(const RawVolume& volume, std::uint64_t position, std::uint32_t recordSize,
                      std::vector<std::byte>& record) {
    record.assign(recordSize, std::byte{0});
    if (position > volume.Size()) {
        return false;
    }
    const ReadResult r = volume.ReadAt(position, record.data(), recordSize);
    return r.ok && r.count == recordSize && HasFileSignature(record) && ApplyUpdateSequence(record);
}

// How long the cluster bitmap of a volume is at most, and at least, in bytes.
struct BitmapBounds {
    // One bit for each cluster of the volume, in whole clusters: no bitmap needs more, however
    // many clusters a damaged run list claims.
    std::uint64_t longest = 0;
    // One bit for each cluster the file system holds: the volume's clusters, or fewer when the
    // boot sector says the file system ends before the volume does (a partition a little larger
    // than its file system). A shorter bitmap cannot tell free clusters from used ones.
    std::uint64_t shortest = 0;
};

BitmapBounds BoundsOfBitmap(const RawVolume& volume, const NtfsBootGeometry& boot) {
    const std::uint64_t cluster = boot.clusterSize;
    const std::uint64_t volumeClusters = volume.Size() / cluster;
    const std::uint64_t ownClusters = boot.totalSectors / boot.sectorsPerCluster;
    const std::uint64_t described =
        ownClusters != 0 ? std::min(ownClusters, volumeClusters) : volumeClusters;
    const std::uint64_t volumeBytes = (volumeClusters + 7) / 8;
    return {(volumeBytes + cluster - 1) / cluster * cluster, (described + 7) / 8};
}

// Reads $Bitmap's clusters, every run in order, into one buffer of at most `longest` bytes.
// Fails when a run lies outside the volume: such a bitmap cannot describe it.
std::optional<ClusterBitmap> ReadBitmapRuns(const RawVolume& volume, const NtfsRunList& runs,
                                            std::uint32_t clusterSize, std::uint64_t longest) {
    const std::uint64_t volumeClusters = volume.Size() / clusterSize;
    if (runs.total == 0 || runs.total > volumeClusters) {
        return std::nullopt;
    }
    for (const DataRun& run : runs.runs) {
        if (run.lcn > volumeClusters || run.length > volumeClusters - run.lcn) {
            return std::nullopt;
        }
    }
    const std::uint64_t length = std::min(runs.total * clusterSize, longest);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length), 0);
    std::uint64_t at = 0;
    for (const DataRun& run : runs.runs) {
        if (at == length) {
            break;
        }
        const std::uint64_t part = std::min(run.length * clusterSize, length - at);
        // A short or failed read leaves zeros: those clusters then read as free.
        volume.ReadAt(run.lcn * clusterSize, bytes.data() + at, static_cast<std::size_t>(part));
        at += part;
    }
    return ClusterBitmap(std::move(bytes));
}

// A heavily fragmented MFT keeps the runs that do not fit record 0 in extension records its
// attribute list names; without them the records in its later fragments are never found. The
// extension records lie in the fragments record 0 maps. Taken only when the pieces join into
// one unbroken run list from cluster 0, so that every record keeps its place.
void AddMftExtensionExtents(const RawVolume& volume, ByteSpan record, NtfsGeometry& g,
                            AppData& appData) {
    const std::uint32_t clusterSize = g.boot.clusterSize;
    const std::uint32_t recordSize = g.boot.recordSize;
    const std::uint64_t volumeClusters = volume.Size() / clusterSize;
    const std::vector<std::byte> list =
        ReadAttributeList(volume, record, clusterSize, volumeClusters);
    if (list.empty()) {
        return;
    }
    const std::vector<AttributeListEntry> entries = ParseAttributeList(list);
    const std::vector<MftExtent> known = g.extents;
    const MftRecordFetcher fetcher(volume, known, recordSize);
    const std::vector<std::vector<std::byte>> extensions =
        ExtensionRecords(fetcher, record, kMftRecord, entries, kAttrData, RecordOwner::Live);
    if (extensions.empty()) {
        return;
    }
    std::optional<AttributeView> data;
    WalkSystemRecordAttributes(record, [&](const AttributeView& a) {
        if (a.type == kAttrData && a.nonResident &&
            Le8Or0(record, a.offset + kAttrNameLength) == 0) {
            data = a;
            return false;
        }
        return true;
    });
    if (!data) {
        return;
    }
    const NtfsDataLayout layout =
        GatherDataRuns(record, *data, extensions, clusterSize, volumeClusters);
    std::uint64_t vcn = 0;
    for (const NtfsRun& run : layout.runs) {
        if (run.sparse || run.vcn != vcn || run.length == 0) {
            return;
        }
        vcn += run.length;
    }
    if (vcn <= g.mftClusters) {
        return;
    }
    g.extents.clear();
    appData.m_mftExtents.clear();
    for (const NtfsRun& run : layout.runs) {
        const MftExtent e{run.lcn, run.length, run.lcn * clusterSize / recordSize,
                          run.length * clusterSize / recordSize};
        g.extents.push_back(e);
        appData.m_mftExtents.push_back(e);
    }
    g.mftClusters = vcn;
}

}  // namespace

std::optional<NtfsBootGeometry> ParseNtfsBootSector(ByteSpan sector) {
    if (!HasAscii(sector, kBootOemId, "NTFS")) {
        return std::nullopt;
    }
    NtfsBootGeometry g;
    g.bytesPerSector = Le16Or0(sector, kBootBytesPerSector);
    const std::uint8_t spcByte = Le8Or0(sector, kBootSectorsPerCluster);
    // Clusters above 64 KiB store the sector count as a negative power of two (0xF4 = 2^12).
    if (spcByte > 0x80) {
        const unsigned shift = 256u - spcByte;
        if (shift > 24) {
            return std::nullopt;
        }
        g.sectorsPerCluster = 1u << shift;
    } else {
        g.sectorsPerCluster = spcByte;
    }
    const std::uint64_t cluster = std::uint64_t{g.bytesPerSector} * g.sectorsPerCluster;
    if (cluster == 0 || cluster > kMaxClusterSize) {
        return std::nullopt;
    }
    g.clusterSize = static_cast<std::uint32_t>(cluster);
    // A negative low byte gives the record size as a power of two (0xF6: 2^10 = 1024 bytes);
    // otherwise the value counts clusters.
    const std::uint32_t perRecord = Le32Or0(sector, kBootClustersPerRecord);
    const auto low = static_cast<std::int8_t>(perRecord & 0xFF);
    std::uint64_t record = 0;
    if (low < 0) {
        record = std::uint64_t{1} << ((-static_cast<int>(low)) % 32);
    } else {
        record = cluster * perRecord;
    }
    if (record < kMinRecordSize || record > kMaxRecordSize) {
        return std::nullopt;
    }
    g.recordSize = static_cast<std::uint32_t>(record);
    g.mftLcn = Le64Or0(sector, kBootMftLcn);
    const auto offset = Multiply(g.mftLcn, cluster);
    if (!offset) {
        return std::nullopt;
    }
    g.mftOffset = *offset;
    g.totalSectors = Le64Or0(sector, kBootTotalSectors);
    return g;
}

std::optional<std::uint64_t> LocateMftRecord(std::span<const MftExtent> extents,
                                             std::uint32_t recordSize, std::uint64_t recordNumber) {
    if (extents.empty()) {
        return std::nullopt;
    }
    std::uint64_t cumulative = 0;
    std::size_t index = 0;
    std::uint64_t before = 0;
    for (std::size_t j = 0; j + 1 < extents.size(); ++j) {
        cumulative += extents[j].recordCount;
        if (recordNumber >= cumulative) {
            index = j + 1;
            before = cumulative;
        }
    }
    std::uint64_t slot = 0;
    if (__builtin_add_overflow(extents[index].firstRecordSlot, recordNumber - before, &slot)) {
        return std::nullopt;
    }
    return Multiply(slot, recordSize);
}

std::optional<NtfsGeometry> ReadNtfsGeometry(RawVolume& volume, AppData& appData) {
    std::array<std::byte, kBootSectorSize> sector{};
    volume.LockRange(0, kBootSectorSize);
    const ReadResult boot = volume.ReadAt(0, sector.data(), sector.size());
    volume.UnlockRange(0, kBootSectorSize);
    const bool bootRead = boot.ok && boot.count == sector.size();
    NtfsGeometry g;
    auto parsed = bootRead ? ParseNtfsBootSector(sector) : std::nullopt;
    if (!parsed && (!bootRead || ClassifyBootSector(sector) != BootSectorKind::Ntfs)) {
        // The first sector was overwritten or cannot be read: the copy at the volume's end
        // says the same.
        if (const auto backup = FindNtfsBackupBootSector(volume)) {
            const ReadResult copy = volume.ReadAt(*backup, sector.data(), sector.size());
            if (copy.ok && copy.count == sector.size()) {
                parsed = ParseNtfsBootSector(sector);
            }
        }
    }
    if (!parsed) {
        return std::nullopt;
    }
    g.boot = *parsed;
    const std::uint32_t clusterSize = g.boot.clusterSize;
    const std::uint32_t recordSize = g.boot.recordSize;
    appData.m_clusterSize = clusterSize;
    appData.m_recordSize = recordSize;

    // Record 6 is $Bitmap: its unnamed data is the volume cluster bitmap.
    std::vector<std::byte> record;
    if (g.boot.mftOffset > volume.Size() ||
        !ReadSystemRecord(volume, g.boot.mftOffset + kBitmapRecord * recordSize, recordSize,
                          record)) {
        return std::nullopt;
    }
    bool bitmapFailed = false;
    const BitmapBounds bounds = BoundsOfBitmap(volume, g.boot);
    if (Le32Or0(record, kRecordNumber) == kBitmapRecord) {
        WalkSystemRecordAttributes(record, [&](const AttributeView& a) {
            if (a.type != kAttrData) {
                return true;
            }
            if (!a.nonResident) {
                const auto* value = reinterpret_cast<const std::uint8_t*>(a.value.data());
                g.bitmap = ClusterBitmap(std::vector<std::uint8_t>(
                    value, value + std::min<std::uint64_t>(a.value.size(), bounds.longest)));
            } else if (auto bitmap = ReadBitmapRuns(volume, DecodeRunList(record, a.offset),
                                                    clusterSize, bounds.longest)) {
                g.bitmap = std::move(*bitmap);
            } else {
                bitmapFailed = true;
            }
            return false;
        });
    }
    if (bitmapFailed) {
        return std::nullopt;
    }
    // A bitmap too short for the volume is taken as none at all.
    if (g.bitmap.Bits() / 8 < bounds.shortest) {
        g.bitmap.Release();
    }
    appData.m_bitmapBits = g.bitmap.Bits();

    // Record 0 is $MFT itself: its data's runs are the MFT's extents.
    if (!ReadSystemRecord(volume, g.boot.mftOffset, recordSize, record)) {
        return std::nullopt;
    }
    bool extentsFailed = false;
    if (Le32Or0(record, kRecordNumber) == kMftRecord) {
        WalkSystemRecordAttributes(record, [&](const AttributeView& a) {
            if (a.type != kAttrData) {
                return true;
            }
            g.extents.clear();
            appData.m_mftExtents.clear();
            const NtfsRunList runs =
                a.nonResident ? DecodeRunList(record, a.offset) : NtfsRunList{};
            if (runs.total == 0) {
                extentsFailed = true;
                return false;
            }
            g.mftClusters = runs.total;
            g.dataRecords = a.realSize / recordSize;
            for (const DataRun& run : runs.runs) {
                const MftExtent e{run.lcn, run.length, run.lcn * clusterSize / recordSize,
                                  run.length * clusterSize / recordSize};
                g.extents.push_back(e);
                appData.m_mftExtents.push_back(e);
            }
            return true;
        });
    }
    if (extentsFailed) {
        return std::nullopt;
    }
    if (!g.extents.empty()) {
        AddMftExtensionExtents(volume, record, g, appData);
    }
    g.recordCount = g.mftClusters * clusterSize / recordSize;
    return g;
}

}  // namespace vellora
