#include "core/volume/boot_sector.h"

#include <array>
#include <cstring>

namespace vellora {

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
    if (sectors == 0 || bytesPerSector == 0 ||
        __builtin_mul_overflow(sectors, bytesPerSector, &bytes)) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::uint64_t> FindNtfsBackupBootSector(const RawVolume& volume) {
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
        if (claimed && *claimed <= offset) {
            return offset;
        }
    }
    return std::nullopt;
}

namespace {

bool IsExfatBootSector(ByteSpan sector) {
    static constexpr char kName[] = "EXFAT   ";
    return sector.size() >= 11 && std::memcmp(sector.data() + 3, kName, 8) == 0 &&
           Le16Or0(sector, 510) == 0xAA55;
}

std::optional<FileSystem> FileSystemOfBootSector(ByteSpan sector) {
    if (IsExfatBootSector(sector)) {
        return FileSystem::Exfat;
    }
    switch (ClassifyBootSector(sector)) {
        case BootSectorKind::Ntfs:
            return FileSystem::Ntfs;
        case BootSectorKind::Fat32:
            return FileSystem::Fat32;
        case BootSectorKind::Fat16:
        case BootSectorKind::Fat12:
            return FileSystem::Fat16;
        case BootSectorKind::Unknown:
            break;
    }
    return std::nullopt;
}

}  // namespace

std::optional<FileSystem> ProbeBootSectors(const RawVolume& volume) {
    std::array<std::byte, 512> sector{};
    const auto readAt = [&](std::uint64_t offset) {
        const ReadResult r = volume.ReadAt(offset, sector.data(), sector.size());
        return r.ok && r.count == sector.size();
    };
    if (readAt(0)) {
        if (const auto found = FileSystemOfBootSector(sector)) {
            return found;
        }
        // Overwritten: only NTFS says again what the volume is, at its end.
        return FindNtfsBackupBootSector(volume) ? std::optional(FileSystem::Ntfs) : std::nullopt;
    }
    if (readAt(6 * 512)) {
        if (const auto found = FileSystemOfBootSector(sector); found == FileSystem::Fat32) {
            return found;
        }
    }
    for (const std::uint64_t backup : {12 * std::uint64_t{512}, 12 * std::uint64_t{4096}}) {
        if (readAt(backup) && IsExfatBootSector(sector)) {
            return FileSystem::Exfat;
        }
    }
    if (FindNtfsBackupBootSector(volume)) {
        return FileSystem::Ntfs;
    }
    return std::nullopt;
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
        case BootSectorKind::Unknown:
            break;
    }
    return 0;
}

}  // namespace vellora
