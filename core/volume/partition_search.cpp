#include "core/volume/partition_search.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "core/volume/boot_sector.h"
#include "core/volume/device_reads.h"
#include "core/volume/read_ring.h"
#include "core/volume/volume_enumeration.h"

namespace vellora {
namespace {

constexpr std::uint64_t kSector = kNameSectorBytes;
// Partitions begin on MiB boundaries since Windows Vista and every tool of today.
constexpr std::uint64_t kMibSectors = 2048;
// Older tools put them on cylinders of 255 heads × 63 sectors, and a partition in the first
// cylinder, or a logical partition after its extended boot record, one track of 63 later.
constexpr std::uint64_t kTrackSectors = 63;
constexpr std::uint64_t kCylinderSectors = 255 * kTrackSectors;
// Candidates whose sectors are read at once.
constexpr std::size_t kWave = 64;
// A GPT disk keeps its backup table in its last 33 sectors: the last partition ends before them.
constexpr std::uint64_t kGptBackupSectors = 33;

using Sector = std::array<std::byte, kSector>;

std::uint64_t NextMultiple(std::uint64_t after, std::uint64_t step, std::uint64_t plus) {
    // The smallest k * step + plus above `after`.
    if (after < plus) {
        return plus;
    }
    return ((after - plus) / step + 1) * step + plus;
}

// Reads single sectors of the whole disk, many under way at once, and counts what it read.
class SectorBatch {
  public:
    explicit SectorBatch(const RawVolume& whole)
        : m_whole(whole), m_exact(whole), m_ring(m_exact, m_exact.Profile().requestsInFlight) {}

    // Reads every sector of `wanted` (those inside the disk); adjacent ones in one request.
    void Read(const std::set<std::uint64_t>& wanted) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;  // first sector, count
        const std::uint64_t sectors = m_whole.Size() / kSector;
        for (const std::uint64_t s : wanted) {
            if (s >= sectors || m_sectors.count(s) != 0) {
                continue;
            }
            if (!runs.empty() && runs.back().first + runs.back().second == s) {
                ++runs.back().second;
            } else {
                runs.emplace_back(s, 1);
            }
        }
        const auto take = [this](std::uint64_t first, ReadResult r, const std::byte* bytes) {
            ++m_reads;
            m_bytes += r.count;
            for (std::size_t i = 0; (i + 1) * kSector <= r.count; ++i) {
                std::copy_n(bytes + i * kSector, kSector, m_sectors[first + i].begin());
            }
        };
        if (!m_ring.Ready()) {
            std::vector<std::byte> buffer;
            for (const auto& [first, count] : runs) {
                buffer.assign(count * kSector, std::byte{0});
                take(first, m_exact.ReadAt(first * kSector, buffer.data(), buffer.size()),
                     buffer.data());
            }
            return;
        }
        std::unordered_map<unsigned, std::uint64_t> underWay;
        std::size_t next = 0;
        while (next < runs.size() || !underWay.empty()) {
            while (next < runs.size() && !m_ring.Full()) {
                const auto [first, count] = runs[next++];
                underWay[m_ring.Start(first * kSector, count * kSector)] = first;
            }
            m_ring.Reap([&](unsigned slot, ReadResult r, const std::byte* bytes) {
                take(underWay[slot], r, bytes);
                underWay.erase(slot);
            });
        }
    }

    // A sector read before, or read now; nothing past the disk or where it cannot be read.
    const Sector* At(std::uint64_t s) {
        if (m_sectors.count(s) == 0) {
            Read({s});
        }
        const auto it = m_sectors.find(s);
        return it == m_sectors.end() ? nullptr : &it->second;
    }

    // Forgets what was read, to keep memory to one wave.
    void Forget() { m_sectors.clear(); }

    std::uint64_t Bytes() const { return m_bytes; }
    std::uint64_t Reads() const { return m_reads; }

  private:
    const RawVolume& m_whole;
    ExactReader m_exact;
    ReadRing m_ring;
    std::unordered_map<std::uint64_t, Sector> m_sectors;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_reads = 0;
};

std::optional<BootSectorFacts> FactsAt(SectorBatch& reader, std::uint64_t s) {
    const Sector* sector = reader.At(s);
    return sector != nullptr ? RecogniseBootSector(*sector) : std::nullopt;
}

struct Found {
    BootSectorFacts facts;
    FoundBy by = FoundBy::BootSector;
};

class Search {
  public:
    Search(const RawVolume& whole, std::vector<Partition> table, const SearchProgress& progress)
        : m_whole(whole),
          m_reader(whole),
          m_sectors(whole.Size() / kSector),
          m_table(std::move(table)),
          m_progress(progress) {
        for (const Partition& p : m_table) {
            m_tableStarts.insert(p.startByte / kSector);
            m_extra.insert((p.startByte + p.sizeBytes) / kSector);
        }
    }

    void Run() {
        bool first = true;
        while (!m_truncated) {
            std::vector<std::uint64_t> wave;
            // Candidates learnt from a wave (the sector after a volume) that lie behind the
            // next ones go first.
            for (const std::uint64_t c : std::exchange(m_behind, {})) {
                if (!Skipped(c)) {
                    wave.push_back(c);
                }
            }
            while (wave.size() < kWave) {
                const std::uint64_t c = first ? 0 : NextCandidate(m_at);
                first = false;
                if (c >= m_sectors) {
                    break;
                }
                m_at = c;
                if (!Skipped(c)) {
                    wave.push_back(c);
                }
            }
            if (wave.empty()) {
                break;
            }
            std::set<std::uint64_t> wanted;
            for (const std::uint64_t c : wave) {
                // The sector before: the last of a volume that ends here, where NTFS keeps its
                // backup; then the candidate's own, its FAT32 backup and its exFAT backup.
                for (const std::uint64_t s :
                     {c - 1, c, c + kFat32BackupSector, c + kExfatBackupSector}) {
                    if (c > 0 || s != c - 1) {
                        wanted.insert(s);
                    }
                }
            }
            m_reader.Read(wanted);
            for (const std::uint64_t c : wave) {
                if (m_truncated) {
                    break;
                }
                if (!Skipped(c)) {
                    if (c > 0) {
                        NtfsBackupAt(c - 1);
                    }
                    Candidate(c);
                }
            }
            m_reader.Forget();
            if (m_progress && !m_progress(m_at, m_sectors)) {
                m_stopped = true;
                return;
            }
        }
        // A partition that ends at the disk's end, or before a GPT's backup table.
        for (const std::uint64_t end :
             {m_sectors, m_sectors - std::min(m_sectors, kGptBackupSectors)}) {
            if (end > 0 && !m_truncated) {
                NtfsBackupAt(end - 1);
            }
        }
    }

    const std::map<std::uint64_t, Found>& FoundVolumes() const { return m_found; }
    bool Truncated() const { return m_truncated; }
    bool Stopped() const { return m_stopped; }
    const SectorBatch& Reader() const { return m_reader; }

  private:
    std::uint64_t NextCandidate(std::uint64_t after) const {
        std::uint64_t next =
            std::min({NextMultiple(after, kMibSectors, 0), NextMultiple(after, kCylinderSectors, 0),
                      NextMultiple(after, kCylinderSectors, kTrackSectors)});
        const auto extra = m_extra.upper_bound(after);
        if (extra != m_extra.end()) {
            next = std::min(next, *extra);
        }
        return next;
    }

    void Also(std::uint64_t c) {
        if (c <= m_at && m_extra.count(c) == 0) {
            m_behind.push_back(c);
        }
        m_extra.insert(c);
    }

    // Inside a lost volume found by its boot sector: an older volume under it is not looked for,
    // so that a disk full of volumes costs a few reads.
    bool Skipped(std::uint64_t c) const {
        for (const auto& [start, end] : m_skips) {
            if (c > start && c < end) {
                return true;
            }
        }
        return false;
    }

    std::uint64_t SectorsOf(const BootSectorFacts& f) const {
        return (f.volumeBytes + kSector - 1) / kSector;
    }

    void Add(std::uint64_t start, const BootSectorFacts& facts, FoundBy by) {
        if (m_found.count(start) != 0 || m_tableStarts.count(start) != 0 || start >= m_sectors) {
            return;
        }
        if (m_found.size() >= kMaxFoundVolumes) {
            m_truncated = true;
            return;
        }
        m_found[start] = {facts, start == 0 && m_table.empty() ? FoundBy::WholeDisk : by};
        const std::uint64_t end = start + SectorsOf(facts);
        if (end > start && end < m_sectors) {
            Also(end);  // the next volume may begin right after this one
        }
        if (by == FoundBy::BootSector) {
            m_skips.emplace_back(start, end);
        }
    }

    // An NTFS boot sector in sector `s` may be the backup of a volume that ends there.
    void NtfsBackupAt(std::uint64_t s) {
        const auto backup = FactsAt(m_reader, s);
        if (!backup || backup->fileSystem != FileSystem::Ntfs) {
            return;
        }
        const std::uint64_t offset = s * kSector;
        const std::uint64_t fileSystemBytes = backup->volumeBytes - backup->bytesPerSector;
        // A backup that points before the disk, or at a start no name can give, is no backup.
        if (fileSystemBytes > offset || (offset - fileSystemBytes) % kSector != 0) {
            return;
        }
        const std::uint64_t start = (offset - fileSystemBytes) / kSector;
        if (start == s || m_found.count(start) != 0 || m_tableStarts.count(start) != 0) {
            return;
        }
        const auto primary = FactsAt(m_reader, start);
        if (!primary) {
            Add(start, *backup, FoundBy::BackupOnly);
        } else if (SameVolume(*primary, *backup)) {
            Add(start, *primary, FoundBy::BootSector);
        }
    }

    void Candidate(std::uint64_t c) {
        if (m_found.count(c) != 0 || m_tableStarts.count(c) != 0) {
            return;
        }
        const auto primary = FactsAt(m_reader, c);
        const auto fat32 = FactsAt(m_reader, c + kFat32BackupSector);
        const auto exfat = FactsAt(m_reader, c + kExfatBackupSector);
        if (primary) {
            if (primary->bytesPerSector != kSector || c + SectorsOf(*primary) <= c) {
                return;
            }
            // Where both are there, the backup must describe the same volume.
            std::optional<BootSectorFacts> backup;
            if (primary->fileSystem == FileSystem::Fat32 && primary->backupSector != 0) {
                backup = FactsAt(m_reader, c + primary->backupSector);
            } else if (primary->fileSystem == FileSystem::Exfat) {
                backup = exfat;
            } else if (primary->fileSystem == FileSystem::Ntfs) {
                backup = FactsAt(m_reader, c + (primary->volumeBytes - kSector) / kSector);
            }
            if (!backup || SameVolume(*primary, *backup)) {
                Add(c, *primary, FoundBy::BootSector);
            }
            return;
        }
        if (fat32 && fat32->fileSystem == FileSystem::Fat32 &&
            fat32->backupSector == kFat32BackupSector && fat32->bytesPerSector == kSector) {
            // The same boot sector 6 sectors on again is a volume that begins 6 sectors on,
            // its own backup after it, not a backup of one here.
            const auto again = FactsAt(m_reader, c + 2 * kFat32BackupSector);
            if (again && SameVolume(*again, *fat32)) {
                Also(c + kFat32BackupSector);
            } else {
                Add(c, *fat32, FoundBy::BackupOnly);
            }
            return;
        }
        if (exfat && exfat->fileSystem == FileSystem::Exfat && exfat->bytesPerSector == kSector) {
            const auto again = FactsAt(m_reader, c + 2 * kExfatBackupSector);
            if (again && SameVolume(*again, *exfat)) {
                Also(c + kExfatBackupSector);
            } else {
                Add(c, *exfat, FoundBy::BackupOnly);
            }
        }
    }

    const RawVolume& m_whole;
    SectorBatch m_reader;
    std::uint64_t m_sectors;
    std::vector<Partition> m_table;
    std::set<std::uint64_t> m_tableStarts;
    std::set<std::uint64_t> m_extra;
    std::uint64_t m_at = 0;  // the last candidate taken in order
    std::vector<std::uint64_t> m_behind;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_skips;
    std::map<std::uint64_t, Found> m_found;
    bool m_truncated = false;
    const SearchProgress& m_progress;
    bool m_stopped = false;
};

bool Overlap(std::uint64_t a, std::uint64_t aBytes, std::uint64_t b, std::uint64_t bBytes) {
    return a < b + bBytes && b < a + aBytes;
}

}  // namespace

std::string SectorVolumeName(const std::string& diskName, std::uint64_t firstSector) {
    return diskName + "@s" + std::to_string(firstSector);
}

PartitionSearch SearchPartitions(const RawVolume& whole, const std::string& diskName,
                                 const VolumeAcceptor& accept, const SearchProgress& progress) {
    PartitionSearch result;
    if (!whole.IsOpen() || whole.Size() < kSector) {
        return result;
    }
    const std::vector<Partition> table = ReadPartitions(whole).value_or(std::vector<Partition>{});
    Search search(whole, table, progress);
    search.Run();
    result.truncated = search.Truncated();
    result.stopped = search.Stopped();
    result.bytesRead = search.Reader().Bytes();
    result.reads = search.Reader().Reads();

    // Each volume is opened as a scan opens it and must pass the same probe and checks.
    const auto admit = [&](FoundVolume v) {
        RawVolume volume;
        if (!volume.OpenWithin(whole, v.firstSector * kSector, v.sizeBytes, v.name)) {
            return;
        }
        const auto probed = ProbeVolume(volume);
        if (!probed || probed->fileSystem != v.fileSystem) {
            return;
        }
        if (accept && !accept(volume, v.fileSystem)) {
            return;
        }
        if (!probed->label.empty()) {
            v.label = probed->label;
        }
        result.volumes.push_back(std::move(v));
    };
    for (const Partition& p : table) {
        if (p.startByte >= whole.Size() || p.startByte % kSector != 0) {
            continue;
        }
        RawVolume part;
        if (!part.OpenWithin(whole, p.startByte, std::min(p.sizeBytes, whole.Size() - p.startByte),
                             diskName + "@" + std::to_string(p.number))) {
            continue;
        }
        const auto probed = ProbeVolume(part);
        if (!probed) {
            continue;
        }
        FoundVolume v;
        v.firstSector = p.startByte / kSector;
        v.name = SectorVolumeName(diskName, v.firstSector);
        v.fileSystem = probed->fileSystem;
        v.label = probed->label;
        v.foundBy = FoundBy::Table;
        v.partition = p.number;
        // As long as its boot sector says, bounded by the disk; else its partition.
        Sector boot{};
        const auto facts = part.ReadAt(0, boot.data(), boot.size()).count == boot.size()
                               ? RecogniseBootSector(boot)
                               : std::nullopt;
        v.sizeBytes =
            facts ? std::min(facts->volumeBytes, whole.Size() - p.startByte) : part.Size();
        admit(std::move(v));
    }
    for (const auto& [start, found] : search.FoundVolumes()) {
        FoundVolume v;
        v.firstSector = start;
        v.name = SectorVolumeName(diskName, start);
        v.fileSystem = found.facts.fileSystem;
        v.label = found.facts.label;
        v.foundBy = found.by;
        v.sizeBytes = std::min(found.facts.volumeBytes, whole.Size() - start * kSector);
        for (const Partition& p : table) {
            if (Overlap(start * kSector, v.sizeBytes, p.startByte, p.sizeBytes)) {
                v.overlaps.push_back(p.number);
            }
        }
        admit(std::move(v));
    }
    std::sort(
        result.volumes.begin(), result.volumes.end(),
        [](const FoundVolume& a, const FoundVolume& b) { return a.firstSector < b.firstSector; });
    return result;
}

std::uint64_t VolumeBytesAt(const RawVolume& whole, std::uint64_t start) {
    if (start >= whole.Size()) {
        return 0;
    }
    const std::uint64_t room = whole.Size() - start;
    const auto bounded = [room](const BootSectorFacts& f) { return std::min(f.volumeBytes, room); };
    // Single sectors, without the kernel reading ahead of each.
    const ExactReader exact(whole);
    const auto factsAt = [&exact](std::uint64_t offset) -> std::optional<BootSectorFacts> {
        Sector sector{};
        if (exact.ReadAt(offset, sector.data(), sector.size()).count != sector.size()) {
            return std::nullopt;
        }
        return RecogniseBootSector(sector);
    };
    if (const auto primary = factsAt(start)) {
        return bounded(*primary);
    }
    const auto fat32 = factsAt(start + kFat32BackupSector * kSector);
    if (fat32 && fat32->fileSystem == FileSystem::Fat32 &&
        fat32->backupSector == kFat32BackupSector && fat32->bytesPerSector == kSector) {
        return bounded(*fat32);
    }
    const auto exfat = factsAt(start + kExfatBackupSector * kSector);
    if (exfat && exfat->fileSystem == FileSystem::Exfat && exfat->bytesPerSector == kSector) {
        return bounded(*exfat);
    }
    // NTFS keeps its backup in its last sector: looked for where volumes end (MiB and cylinder
    // boundaries, the disk's end and a GPT's backup table), nearest first, many at once.
    const std::uint64_t sectors = whole.Size() / kSector;
    const std::uint64_t gptEnd = sectors - std::min(sectors, kGptBackupSectors);
    const auto nextEnd = [&](std::uint64_t after) {
        std::uint64_t next = std::min({NextMultiple(after, kMibSectors, 0),
                                       NextMultiple(after, kCylinderSectors, 0), sectors});
        if (gptEnd > after) {
            next = std::min(next, gptEnd);
        }
        return next;
    };
    SectorBatch reader(whole);
    std::uint64_t at = start / kSector + 1;
    while (at < sectors) {
        std::vector<std::uint64_t> ends;
        std::set<std::uint64_t> wanted;
        while (ends.size() < 4 * kWave && at < sectors) {
            at = nextEnd(at);
            ends.push_back(at);
            wanted.insert(at - 1);
        }
        reader.Read(wanted);
        for (const std::uint64_t e : ends) {
            const std::uint64_t offset = (e - 1) * kSector;
            const auto backup = FactsAt(reader, e - 1);
            if (backup && backup->fileSystem == FileSystem::Ntfs &&
                start + backup->volumeBytes - backup->bytesPerSector == offset) {
                return bounded(*backup);
            }
        }
        reader.Forget();
    }
    return room;
}

}  // namespace vellora
