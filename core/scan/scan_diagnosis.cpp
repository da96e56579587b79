/*
 * Turns a failed or shortened scan into one line naming the likely cause. The volume is opened
 * again by name, and its boot sector, real size and container kind are gathered once into a set of
 * facts. The failure the scan reported then picks the branch, and the FAT and NTFS branches
 * compare where the boot sector places its tables with the bytes held. Sizes are put in words by
 * one shared helper, and they are added to a cause only when the volume claims more than its
 * container holds.
 */
#include "core/scan/scan_diagnosis.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <limits>
#include <optional>

#include "core/fat/fat_geometry.h"
#include "core/ntfs/ntfs_geometry.h"
#include "core/volume/boot_sector.h"
#include "core/volume/raw_volume.h"
#include "core/volume/volume_resolution.h"

namespace vellora {
namespace {

// What the boot sector says of a volume, next to what its container really holds.
struct VolumeFacts {
    std::array<std::byte, 512> boot{};
    bool bootRead = false;
    std::uint64_t held = 0;
    std::optional<std::uint64_t> claimed;
    std::string container;  // "image", "partition" or "device"
    std::uint8_t partitionType = 0;

    // A claim equal to the bytes held is not short, and a boot sector that gave no claim never
    // counts as cut short.
    bool CutShort() const { return claimed && *claimed > held; }
    // "(20 MiB of 36 MiB)" for a volume cut short, else empty.
    std::string Sizes() const {
        return CutShort() ? " (" + SizeInWords(held) + " of " + SizeInWords(*claimed) + ")" : "";
    }
    // Blames the container, with both sizes, only when the volume is cut short. Otherwise the
    // position itself is at fault, so the text says "volume" and Sizes() adds nothing.
    std::string PastTheEnd() const {
        return "past the end of the " + (CutShort() ? container : std::string("volume")) + Sizes();
    }
};

// Returns nothing only when the volume cannot be opened. A boot sector that cannot be read still
// gives facts, with bootRead false and no claim, so callers must test both before using the boot
// bytes.
std::optional<VolumeFacts> ReadFacts(const std::string& volumeName) {
    RawVolume volume;
    if (!volume.OpenName(volumeName)) {
        return std::nullopt;
    }
    VolumeFacts facts;
    facts.held = volume.Size();
    // A read of fewer than 512 bytes counts as unread.
    facts.bootRead =
        volume.ReadAt(0, facts.boot.data(), facts.boot.size()).count == facts.boot.size();
    if (facts.bootRead) {
        facts.claimed = ClaimedVolumeBytes(facts.boot);
    }
    const VolumeLocation where = ParseVolumeName(volumeName);
    struct stat st {};
    // A named partition is settled before the path is looked at; a path that stat cannot read
    // falls through to "image".
    if (where.partitionNamed) {
        facts.container = "partition";
    } else if (stat(where.path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
        facts.container = "device";
    } else {
        facts.container = "image";
    }
    facts.partitionType = volume.FirstPartitionType();
    return facts;
}

std::string FatCause(const VolumeFacts& facts) {
    FatGeometry geometry;
    switch (DeriveFatGeometry(facts.boot, facts.held, geometry)) {
        case FatGeometryStatus::Fat12:
            return "it is FAT12, which this program does not read";
        case FatGeometryStatus::Invalid: {
            // Deriving again with no size bound separates two causes: if the same boot sector now
            // passes, only the bytes held were too few; if it still fails, its numbers are
            // impossible in themselves.
            FatGeometry unbounded;
            const auto whole =
                DeriveFatGeometry(facts.boot, std::numeric_limits<std::uint64_t>::max(), unbounded);
            if (whole == FatGeometryStatus::Ok || whole == FatGeometryStatus::Fat12) {
                return "its tables lie " + facts.PastTheEnd();
            }
            return "its boot sector holds sizes no FAT volume has";
        }
        case FatGeometryStatus::Ok:
        case FatGeometryStatus::Unreadable:
            break;
    }
    // The sector size test keeps a geometry that was never filled in from being used to place the
    // root folder.
    if (geometry.m_bytesPerSector != 0 && geometry.RootOffset() >= facts.held) {
        return "its root folder lies " + facts.PastTheEnd();
    }
    return "its root folder cannot be read";
}

std::string NtfsCause(const VolumeFacts& facts) {
    const auto boot = ParseNtfsBootSector(facts.boot);
    if (!boot) {
        return "its boot sector holds sizes this program does not read";
    }
    // The scan starts from the MFT's records 0 ($MFT) to 6 ($Bitmap).
    const std::uint64_t systemRecords = 7ULL * boot->recordSize;
    // The first test keeps the subtraction from wrapping below zero, and comparing with the
    // remainder avoids a sum that could overflow.
    if (boot->mftOffset > facts.held || systemRecords > facts.held - boot->mftOffset) {
        return "its MFT lies " + facts.PastTheEnd();
    }
    if (facts.CutShort()) {
        return "its MFT or cluster bitmap reaches past the end of the " + facts.container +
               facts.Sizes();
    }
    return "the MFT's own records ($MFT, $Bitmap) are damaged";
}

}  // namespace

std::string SizeInWords(std::uint64_t bytes) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) {
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    }
    std::size_t index = 0;
    std::uint64_t unit = 1024;
    // Rounds to the nearest tenth in whole numbers: 1536 bytes in KiB give 1 * 10 + (5120 + 512) /
    // 1024 = 15, shown as "1.5 KiB". Taking quotient and remainder apart keeps bytes * 10 from
    // overflowing for very large sizes.
    const auto tenthsOf = [bytes](std::uint64_t u) {
        return bytes / u * 10 + ((bytes % u) * 10 + u / 2) / u;
    };
    // A size that rounds to 1024 of one unit reads as 1 of the next.
    while (index + 1 < std::size(kUnits) && tenthsOf(unit) >= 10240) {
        // 1048575 bytes come to 10240 tenths of a KiB, so the unit moves up and the text is "1
        // MiB", not "1024 KiB".
        unit *= 1024;
        ++index;
    }
    const std::uint64_t tenths = tenthsOf(unit);
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
        text += "." + std::to_string(tenths % 10);
    }
    return text + " " + kUnits[index];
}

std::string ShortVolumeText(const VolumeShortfall& shortfall) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "the boot sector claims a volume of %llu bytes (%s), but the %s holds only %llu "
                  "bytes (%s)",
                  static_cast<unsigned long long>(shortfall.claimed),
                  SizeInWords(shortfall.claimed).c_str(), shortfall.container.c_str(),
                  static_cast<unsigned long long>(shortfall.held),
                  SizeInWords(shortfall.held).c_str());
    return text;
}

std::string ShortVolumeText(const std::string& volumeName) {
    RawVolume volume;
    if (!volume.OpenName(volumeName)) {
        // A volume that does not open gives the same empty line as one with no shortfall.
        return "";
    }
    const auto shortfall = ShortfallOf(volume);
    return shortfall ? ShortVolumeText(*shortfall) : "";
}

std::string FailureText(const std::string& volumeName, FileSystem fileSystem, ScanFailure failure) {
    if (failure == ScanFailure::None) {
        return "";
    }
    const auto facts = ReadFacts(volumeName);
    if (!facts || !facts->bootRead) {
        return "its boot sector cannot be read";
    }
    const std::string notReadable = "not a readable " + FileSystemText(fileSystem) + " volume: ";
    const bool fat = fileSystem != FileSystem::Ntfs;
    if (failure == ScanFailure::UnsupportedFat) {
        // The boot sector is asked before the partition type, in the order the FAT scan refuses a
        // volume, so a FAT12 volume is named as such whatever its type says.
        if (ClassifyBootSector(facts->boot) == BootSectorKind::Fat12) {
            return notReadable + "it is FAT12, which this program does not read";
        }
        char type[8];
        std::snprintf(type, sizeof type, "0x%02X", facts->partitionType);
        return notReadable + "its partition type " + type + " is not one of FAT16 or FAT32";
    }
    if (failure == ScanFailure::Unreadable) {
        return notReadable + (fat ? FatCause(*facts) : NtfsCause(*facts));
    }
    // Only a failed seek is left here: either the container ends early, or the file system's own
    // pointers are wrong.
    if (facts->CutShort()) {
        return "part of the volume lies past the end of the " + facts->container + facts->Sizes();
    }
    return "a folder or file points past the end of the volume: its file system is damaged";
}

}  // namespace vellora
