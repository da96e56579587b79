/*
 * Turns a typed name into one open volume, or into a refusal that says why there is none. A name
 * that picks no partition or first sector is tried as a partitioned disk first, and only without a
 * partition table is the volume probed as a whole. The object that was probed is the one handed
 * over, so the chosen volume is not opened again.
 */
#include "core/volume/volume_resolution.h"

#include <sys/stat.h>

#include <array>
#include <cstddef>

#include "core/volume/boot_sector.h"
#include "core/volume/volume_enumeration.h"

namespace vellora {
namespace {

VolumeRefusal Refusal(VolumeRefusal::Kind kind, const std::string& name) {
    VolumeRefusal refusal;
    refusal.kind = kind;
    refusal.name = name;
    return refusal;
}

ResolvedVolume Resolved(std::unique_ptr<RawVolume> volume, FileSystem fileSystem) {
    ResolvedVolume resolved;
    resolved.name = volume->Name();
    resolved.fileSystem = fileSystem;
    resolved.shortfall = ShortfallOf(*volume);
    // Moved last, since the name and the shortfall are read through this pointer, which is null
    // afterwards.
    resolved.volume = std::move(volume);
    return resolved;
}

}  // namespace

std::optional<VolumeShortfall> ShortfallOf(const RawVolume& volume) {
    std::array<std::byte, 512> boot{};
    // A volume shorter than one 512-byte sector, or whose first sector cannot be read, reports no
    // shortfall.
    if (volume.ReadAt(0, boot.data(), boot.size()).count != boot.size()) {
        return std::nullopt;
    }
    const auto claimed = ClaimedVolumeBytes(boot);
    // An exact fit is no shortfall: 1000 bytes claimed and 1000 held give nothing, 1001 claimed
    // gives one.
    if (!claimed || *claimed <= volume.Size()) {
        return std::nullopt;
    }
    const VolumeLocation where = ParseVolumeName(volume.Name());
    struct stat st {};
    std::string container = "image";
    // Tested before the path, which would tell of the disk or image around the partition. A failed
    // stat leaves "image".
    if (where.partitionNamed) {
        container = "partition";
    } else if (stat(where.path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
        container = "device";
    }
    return VolumeShortfall{*claimed, volume.Size(), std::move(container)};
}

std::variant<ResolvedVolume, VolumeRefusal> ResolveVolume(const std::string& typedName) {
    // The names a volume list prints are disk roots, with a final '/'.
    const std::string typed = TrimVolumeName(typedName);
    auto volume = std::make_unique<RawVolume>();
    if (!volume->OpenName(typed)) {
        VolumeRefusal refusal = Refusal(VolumeRefusal::Kind::OpenFailed, typed);
        refusal.reason = volume->LastError();
        refusal.access = volume->LastRefusal();
        return refusal;
    }
    if (volume->Size() == 0) {
        return Refusal(VolumeRefusal::Kind::Empty, typed);
    }
    const VolumeLocation typedWhere = ParseVolumeName(typed);
    if (typedWhere.partition == 0 && !typedWhere.firstSector) {
        // Once a table is read, every way out of this block returns, so even an empty table ends
        // in NoPartition.
        if (const auto parts = ReadPartitions(*volume)) {
            // Each partition is opened as the volume it is, and the one usable stays open.
            std::vector<std::unique_ptr<RawVolume>> opened;
            std::vector<VolumeCandidate> usable;
            for (const Partition& p : *parts) {
                auto candidate = std::make_unique<RawVolume>();
                const std::string name = typed + "@" + std::to_string(p.number);
                // A partition that does not open is passed over, and does not count against a
                // single usable one.
                if (!candidate->OpenName(name)) {
                    continue;
                }
                if (auto fsName = ProbeFileSystem(*candidate)) {
                    usable.push_back({name, *fsName});
                    // Both lists grow together, so opened[0] belongs to usable[0].
                    opened.push_back(std::move(candidate));
                }
            }
            if (usable.size() == 1) {
                return Resolved(std::move(opened[0]), usable[0].fileSystem);
            }
            VolumeRefusal refusal = Refusal(usable.empty() ? VolumeRefusal::Kind::NoPartition
                                                           : VolumeRefusal::Kind::SeveralPartitions,
                                            typed);
            refusal.candidates = std::move(usable);
            return refusal;
        }
    }
    auto fsName = ProbeFileSystem(*volume);
    if (!fsName) {
        VolumeRefusal refusal = Refusal(VolumeRefusal::Kind::NotAVolume, typed);
        refusal.shortfall = ShortfallOf(*volume);
        return refusal;
    }
    return Resolved(std::move(volume), *fsName);
}

}  // namespace vellora
