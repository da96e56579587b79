/*
 * Judges from a 512-byte sector which file system a volume holds and how large it is, and looks
 * for a backup copy when the first sector is unusable. RecogniseBootSector is the strict judgement
 * and passes the sector to one parser per file system; ClassifyBootSector is looser and asks for
 * neither the 55 AA ending nor a plausible sector size. The NTFS backup search filters with the
 * loose one, and FindBackupBootSector puts its find through the strict one. Nothing is cached, so
 * a backup is read more than once on its way through ReadBootSector.
 */
#include "core/volume/boot_sector.h"

#include <array>
#include <cstring>

namespace vellora {
namespace {

// 2 MiB, or 2^21. ExfatFacts applies the same limit as a sum of shifts, so the two have to change
// together.
constexpr std::uint64_t kMaxCluster = 2 * 1024 * 1024;

bool IsPowerOfTwo(std::uint64_t v) {
    // Clearing the lowest set bit leaves nothing only for a power of two: 8 & 7 is 0, but 12 & 11
    // is 8. Zero is refused separately, and the parsers rely on that before they divide by a
    // cluster size.
    return v != 0 && (v & (v - 1)) == 0;
}

bool SectorSizeOk(std::uint64_t bytes) {
    return IsPowerOfTwo(bytes) && bytes >= 512 && bytes <= 4096;
}

std::string BootLabel(ByteSpan s, std::size_t at) {
    std::string label;
    for (std::size_t i = 0; i < 11; ++i) {
        const auto c = static_cast<unsigned char>(Le8Or0(s, at + i));
        label.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '_');
    }
    // The field is padded with blanks to 11 bytes, so they have to go before the comparison with
    // "NO NAME" can match. A label of blanks alone ends up empty.
    while (!label.empty() && label.back() == ' ') {
        label.pop_back();
    }
    // mkfs.fat and Windows write this where a volume has no label of its own.
    return label == "NO NAME" ? std::string() : label;
}

std::optional<BootSectorFacts> NtfsFacts(ByteSpan s) {
    const std::uint64_t bytesPerSector = Le16Or0(s, 11);
    const std::uint8_t spcByte = Le8Or0(s, 13);
    // Clusters above 64 KiB store the sector count as a negative power of two (0xF4 = 2^12).
    const std::uint64_t perCluster =
        spcByte > 0x80 ? (256u - spcByte <= 24 ? std::uint64_t{1} << (256u - spcByte) : 0)
                       : spcByte;
    const std::uint64_t cluster = bytesPerSector * perCluster;
    const std::uint64_t sectors = Le64Or0(s, 0x28);
    // These checks make the arithmetic below sound: the cluster size is not zero when it divides,
    // and 2^48 sectors of at most 4096 bytes come to 2^60, which fits in 64 bits. An exponent
    // beyond 24 became 0 above and fails here as no power of two.
    if (!SectorSizeOk(bytesPerSector) || !IsPowerOfTwo(perCluster) || cluster > kMaxCluster ||
        sectors == 0 || sectors > (std::uint64_t{1} << 48)) {
        return std::nullopt;
    }
    // A negative low byte gives the record size as a power of two (0xF6: 1024 bytes); otherwise
    // the value counts clusters. Records hold 512 bytes to 4 KiB.
    const auto low = static_cast<std::int8_t>(Le8Or0(s, 0x40));
    const std::uint64_t record = low < 0 ? (-low < 32 ? std::uint64_t{1} << -low : 0)
                                         : cluster * static_cast<std::uint64_t>(low);
    const std::uint64_t mftLcn = Le64Or0(s, 0x30);
    const std::uint64_t bytes = sectors * bytesPerSector;
    // A record byte of 0 gives a record of 0 bytes and is refused here. With 4096-byte clusters a
    // value of 1 passes and 2 does not.
    if (record < 512 || record > 4096 || mftLcn >= bytes / cluster) {
        return std::nullopt;
    }
    BootSectorFacts f;
    f.fileSystem = FileSystem::Ntfs;
    f.bytesPerSector = static_cast<std::uint32_t>(bytesPerSector);
    f.clusterSize = static_cast<std::uint32_t>(cluster);
    // The sector count leaves out the backup boot sector, so one sector is added: a count of 999
    // with 512-byte sectors gives 512000 bytes.
    f.volumeBytes = bytes + bytesPerSector;
    f.serial = Le64Or0(s, 0x48);
    return f;
}

std::optional<BootSectorFacts> FatFacts(ByteSpan s) {
    const std::uint8_t jump = Le8Or0(s, 0);
    const std::uint64_t bytesPerSector = Le16Or0(s, 11);
    const std::uint64_t perCluster = Le8Or0(s, 13);
    const std::uint64_t reserved = Le16Or0(s, 14);
    const std::uint64_t fats = Le8Or0(s, 16);
    const std::uint64_t rootEntries = Le16Or0(s, 17);
    const std::uint64_t total16 = Le16Or0(s, 19);
    const std::uint64_t fat16Size = Le16Or0(s, 22);
    const std::uint64_t total = total16 != 0 ? total16 : Le32Or0(s, 32);
    const std::uint64_t fatSize = fat16Size != 0 ? fat16Size : Le32Or0(s, 36);
    if ((jump != 0xEB && jump != 0xE9) || !SectorSizeOk(bytesPerSector) ||
        !IsPowerOfTwo(perCluster) || perCluster > 128 || reserved == 0 || fats == 0 || fats > 2 ||
        fatSize == 0 || total == 0) {
        return std::nullopt;
    }
    // Rounded up to whole sectors: 512 root entries of 32 bytes fill 32 sectors of 512 bytes.
    // FAT32 has no fixed root area, so its zero entries give 0.
    const std::uint64_t rootSectors = (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector;
    const std::uint64_t firstData = reserved + fats * fatSize + rootSectors;
    // Has to precede the subtraction below, which is unsigned and would turn an oversized layout
    // into a huge cluster count.
    if (firstData >= total) {
        return std::nullopt;
    }
    const std::uint64_t clusters = (total - firstData) / perCluster;
    if (clusters < 4085) {
        return std::nullopt;
    }
    BootSectorFacts f;
    f.bytesPerSector = static_cast<std::uint32_t>(bytesPerSector);
    f.clusterSize = static_cast<std::uint32_t>(bytesPerSector * perCluster);
    f.volumeBytes = total * bytesPerSector;
    // The boot sector's own layout tells FAT32 from FAT16, as formatting tools and the probe go
    // by: FAT32 keeps its table size in 32 bits and its root folder in clusters. A small FAT32
    // volume (fewer than 65525 clusters) is still one.
    if (fat16Size != 0 || rootEntries != 0) {
        // A FAT16 table must hold an entry for every cluster.
        if (fatSize * bytesPerSector / 2 < clusters + 2 || rootEntries == 0) {
            return std::nullopt;
        }
        f.fileSystem = FileSystem::Fat16;
        f.serial = Le32Or0(s, 39);
        f.label = BootLabel(s, 43);
        return f;
    }
    // Cluster numbers start at 2, because the first two table entries are reserved. With 70000
    // clusters the valid numbers are 2 to 70001, and the table needs 70002 entries of 4 bytes.
    const std::uint32_t rootCluster = Le32Or0(s, 44);
    if (fat16Size != 0 || fatSize * bytesPerSector / 4 < clusters + 2 || rootCluster < 2 ||
        rootCluster >= clusters + 2) {
        return std::nullopt;
    }
    f.fileSystem = FileSystem::Fat32;
    f.serial = Le32Or0(s, 67);
    f.label = BootLabel(s, 71);
    f.backupSector = Le16Or0(s, 50);
    return f;
}

std::optional<BootSectorFacts> ExfatFacts(ByteSpan s) {
    for (std::size_t at = 11; at < 64; ++at) {
        if (Le8Or0(s, at) != 0) {
            return std::nullopt;  // the must-be-zero bytes where FAT keeps its BPB
        }
    }
    const std::uint32_t sectorShift = Le8Or0(s, 108);
    const std::uint32_t clusterShift = Le8Or0(s, 109);
    // The lower and upper bounds on the sector shift mean 512 to 4096 bytes; the sum caps the
    // cluster at 2 MiB. For 512-byte sectors the cluster shift can thus be at most 12. Checking
    // first keeps the shifts below within range.
    if (sectorShift < 9 || sectorShift > 12 || sectorShift + clusterShift > 21) {
        return std::nullopt;
    }
    const std::uint64_t sector = std::uint64_t{1} << sectorShift;
    const std::uint64_t length = Le64Or0(s, 72);
    const std::uint64_t fatOffset = Le32Or0(s, 80);
    const std::uint64_t fatLength = Le32Or0(s, 84);
    const std::uint64_t heap = Le32Or0(s, 88);
    const std::uint64_t clusters = Le32Or0(s, 92);
    const std::uint64_t fats = Le8Or0(s, 110);
    // The main and backup boot regions take 12 sectors each, hence no FAT before sector 24. The
    // fields were widened to 64 bits, so adding the FATs' length to their offset cannot wrap past
    // the heap test.
    if (length == 0 || length > (std::uint64_t{1} << 48) || fatOffset < 24 || fatLength == 0 ||
        (fats != 1 && fats != 2) || clusters == 0 || fatOffset + fats * fatLength > heap ||
        heap >= length || fatLength * sector / 4 < clusters + 2) {
        return std::nullopt;
    }
    BootSectorFacts f;
    f.fileSystem = FileSystem::Exfat;
    f.bytesPerSector = static_cast<std::uint32_t>(sector);
    f.clusterSize = static_cast<std::uint32_t>(sector << clusterShift);
    f.volumeBytes = length * sector;
    f.serial = Le32Or0(s, 100);
    return f;
}

}  // namespace

std::optional<BootSectorFacts> RecogniseBootSector(ByteSpan s) {
    if (Le16Or0(s, 510) != 0xAA55) {
        return std::nullopt;
    }
    if (HasAscii(s, 3, "NTFS    ")) {
        return NtfsFacts(s);
    }
    if (HasAscii(s, 3, "EXFAT   ")) {
        return ExfatFacts(s);
    }
    // FAT has no fixed name at offset 3 to go by, so every other sector that ends in 55 AA is
    // tried as FAT and stands or falls by its fields.
    return FatFacts(s);
}

bool SameVolume(const BootSectorFacts& a, const BootSectorFacts& b) {
    // The label and the backup sector number are not compared, so a difference in those alone
    // still counts as the same volume.
    return a.fileSystem == b.fileSystem && a.bytesPerSector == b.bytesPerSector &&
           a.clusterSize == b.clusterSize && a.volumeBytes == b.volumeBytes && a.serial == b.serial;
}

std::optional<BackupBootSector> FindBackupBootSector(const RawVolume& volume) {
    if (const auto ntfs = FindNtfsBackupBootSector(volume)) {
        std::array<std::byte, 512> sector{};
        if (volume.ReadAt(*ntfs, sector.data(), sector.size()).count == sector.size()) {
            if (auto facts = RecogniseBootSector(sector)) {
                return BackupBootSector{*ntfs, *facts};
            }
        }
    }
    // The sector size is unknown while the first sector is unreadable, so both are tried: byte
    // offsets 3072 and 6144, then 24576 and 49152.
    for (const std::uint64_t sectorSize : {std::uint64_t{512}, std::uint64_t{4096}}) {
        for (const std::uint32_t at : {kFat32BackupSector, kExfatBackupSector}) {
            std::array<std::byte, 512> sector{};
            const std::uint64_t offset = at * sectorSize;
            if (volume.ReadAt(offset, sector.data(), sector.size()).count != sector.size()) {
                continue;
            }
            const auto facts = RecogniseBootSector(sector);
            // A sector found at 6 * 512 must itself claim 512-byte sectors, or its offset would
            // not be sector 6 of the volume it describes.
            if (!facts || facts->bytesPerSector != sectorSize) {
                continue;
            }
            // FAT32 must also name this sector as its backup place. FAT16 matches neither case,
            // even if such a sector passes the parser.
            const bool fat32 = facts->fileSystem == FileSystem::Fat32 && at == kFat32BackupSector &&
                               facts->backupSector == at;
            const bool exfat = facts->fileSystem == FileSystem::Exfat && at == kExfatBackupSector;
            if (fat32 || exfat) {
                return BackupBootSector{offset, *facts};
            }
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> ReadBootSector(const RawVolume& volume,
                                            std::array<std::byte, 512>& sector) {
    sector.fill(std::byte{0});
    const ReadResult first = volume.ReadAt(0, sector.data(), sector.size());
    if (first.count == sector.size() && RecogniseBootSector(sector)) {
        // This 0 is an offset, not a failure; callers have to test whether the optional holds a
        // value.
        return 0;
    }
    const auto backup = FindBackupBootSector(volume);
    if (!backup) {
        return std::nullopt;
    }
    // Read into a separate buffer so that a failed read leaves the first sector's bytes in
    // `sector`.
    std::array<std::byte, 512> copy{};
    if (volume.ReadAt(backup->offset, copy.data(), copy.size()).count != copy.size()) {
        return std::nullopt;
    }
    sector = copy;
    return backup->offset;
}

BootSectorKind ClassifyBootSector(ByteSpan s) {
    if (HasAscii(s, 3, "NTFS")) {
        return BootSectorKind::Ntfs;
    }
    const std::uint32_t bytesPerSector = Le16Or0(s, 11);
    const std::uint32_t sectorsPerCluster = Le8Or0(s, 13);
    const std::uint32_t reserved = Le16Or0(s, 14);
    const std::uint32_t fats = Le8Or0(s, 16);
    const std::uint32_t rootEntries = Le16Or0(s, 17);
    const std::uint32_t total16 = Le16Or0(s, 19);
    const std::uint32_t fat16Size = Le16Or0(s, 22);
    const std::uint64_t total = total16 != 0 ? total16 : Le32Or0(s, 32);
    const std::uint64_t fatSize = fat16Size != 0 ? fat16Size : Le32Or0(s, 36);
    // Refuses the zeros that would divide below; no other sanity check is made of the sizes.
    if (bytesPerSector == 0 || sectorsPerCluster == 0 || fats == 0 || fatSize == 0 || total == 0) {
        return BootSectorKind::Unknown;
    }
    const std::uint64_t rootSectors = (rootEntries * 32ULL + bytesPerSector - 1) / bytesPerSector;
    const std::uint64_t firstData = reserved + fats * fatSize + rootSectors;
    if (firstData >= total) {
        return BootSectorKind::Unknown;
    }
    const std::uint64_t clusters = (total - firstData) / sectorsPerCluster;
    if (clusters < 4085) {
        return BootSectorKind::Fat12;
    }
    // By count alone, 65524 clusters are Fat16 and 65525 are Fat32. FatFacts goes by layout
    // instead, so a FAT32 volume of 40000 clusters is Fat16 here and Fat32 there.
    return clusters < 65525 ? BootSectorKind::Fat16 : BootSectorKind::Fat32;
}

std::optional<std::uint64_t> ClaimedVolumeBytes(ByteSpan s) {
    const BootSectorKind kind = ClassifyBootSector(s);
    const std::uint64_t bytesPerSector = Le16Or0(s, 11);
    std::uint64_t sectors = 0;
    if (kind == BootSectorKind::Ntfs) {
        // NTFS counts its sectors in 64 bits at offset 0x28, without the backup boot sector.
        sectors = Le64Or0(s, 0x28);
    } else if (kind != BootSectorKind::Unknown) {
        const std::uint32_t total16 = Le16Or0(s, 19);
        sectors = total16 != 0 ? total16 : Le32Or0(s, 32);
    }
    std::uint64_t bytes = 0;
    // The NTFS count comes straight from the sector with no upper bound checked, so the product
    // may exceed 64 bits; that yields nothing rather than a wrapped size.
    if (sectors == 0 || bytesPerSector == 0 ||
        __builtin_mul_overflow(sectors, bytesPerSector, &bytes)) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::uint64_t> FindNtfsBackupBootSector(const RawVolume& volume) {
    // Drops a trailing partial sector, so that the offsets below stay on 512-byte boundaries.
    const std::uint64_t size = volume.Size() / 512 * 512;
    for (const std::uint64_t back : {std::uint64_t{512}, std::uint64_t{4096}}) {
        if (size < 2 * back) {
            continue;
        }
        const std::uint64_t offset = size - back;
        std::array<std::byte, 512> sector{};
        const ReadResult r = volume.ReadAt(offset, sector.data(), sector.size());
        if (!r.ok || r.count != sector.size() ||
            ClassifyBootSector(sector) != BootSectorKind::Ntfs) {
            continue;
        }
        const auto claimed = ClaimedVolumeBytes(sector);
        // In a volume of 512000 bytes the last sector starts at 511488, and a claim of 999 sectors
        // of 512 bytes just fits. A larger claim means that this is not the end of the volume
        // described.
        if (claimed && *claimed <= offset) {
            return offset;
        }
    }
    return std::nullopt;
}

std::optional<FileSystem> ProbeBootSectors(const RawVolume& volume) {
    std::array<std::byte, 512> sector{};
    if (!ReadBootSector(volume, sector)) {
        return std::nullopt;
    }
    const auto facts = RecogniseBootSector(sector);
    return facts ? std::optional(facts->fileSystem) : std::nullopt;
}

std::uint8_t PartitionTypeOf(BootSectorKind kind) {
    switch (kind) {
        case BootSectorKind::Fat32:
            return 0x0C;
        case BootSectorKind::Fat16:
            return 0x0E;
        case BootSectorKind::Fat12:
            return 0x01;
        case BootSectorKind::Ntfs:
            return 0x07;
        // Listed by name instead of under a default label, so that a compiler can warn here when a
        // new kind has no partition type.
        case BootSectorKind::Unknown:
            break;
    }
    return 0;
}

}  // namespace vellora
