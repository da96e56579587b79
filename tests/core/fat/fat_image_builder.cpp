/*
 * Builds FAT volumes in memory as a sparse map of sectors and writes them to a file. Free
 * functions make the 32-byte directory entries; the builder fixes the layout in its constructor,
 * writes the boot sector and the first table entries, and then places whatever a test asks for.
 * Every write, from table entries to directories, goes through Put, which creates sectors on first
 * touch. Nothing checks that the result is consistent, so a test can store loops, bad cluster
 * numbers or unlinked folders on purpose.
 */
#include "tests/core/fat/fat_image_builder.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "core/common/text.h"
#include "tests/support/images.h"

namespace vellora::test {

std::string FatEntry(const FatShortEntry& s) {
    std::string e(32, '\0');
    std::string name = s.name;
    // Pads with blanks to the 11 stored bytes; a longer name is cut.
    name.resize(11, ' ');
    e.replace(0, 11, name);
    e[11] = static_cast<char>(s.attributes);
    e[13] = static_cast<char>(s.creationTenths);
    PutLe(e, 14, s.creationTime, 2);
    // Bytes 14 to 18 hold creation time, creation date and last-access date; the two dates share
    // one value.
    PutLe(e, 16, s.otherDates, 2);
    PutLe(e, 18, s.otherDates, 2);
    // The cluster number is split: 70000 is stored as high word 1 here and low word 4464 at offset
    // 26.
    PutLe(e, 20, s.cluster >> 16, 2);
    PutLe(e, 22, s.writeTime, 2);
    PutLe(e, 24, s.writeDate, 2);
    PutLe(e, 26, s.cluster & 0xFFFF, 2);
    PutLe(e, 28, s.size, 4);
    return e;
}

std::string Name83(const std::string& name, const std::string& ext) {
    // The dot is not stored: "LIVE" and "TXT" become "LIVE", four blanks, "TXT".
    std::string n = name;
    n.resize(8, ' ');
    std::string x = ext;
    x.resize(3, ' ');
    return n + x;
}

std::vector<std::string> LongNameEntries(const std::string& longName, bool deleted) {
    // UTF-8 to UTF-16 units (the tests use the Basic Multilingual Plane only).
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i < longName.size();) {
        const auto c = static_cast<unsigned char>(longName[i]);
        if (c < 0x80) {
            units.push_back(c);
            i += 1;
        } else if ((c & 0xE0) == 0xC0) {
            // "ö" is C3 B6: 3 << 6 plus 0x36 gives 0xF6. The name must be complete UTF-8, since
            // the following bytes are read without a check.
            units.push_back(
                static_cast<std::uint16_t>(((c & 0x1F) << 6) | (longName[i + 1] & 0x3F)));
            i += 2;
        } else {
            units.push_back(static_cast<std::uint16_t>(
                ((c & 0x0F) << 12) | ((longName[i + 1] & 0x3F) << 6) | (longName[i + 2] & 0x3F)));
            i += 3;
        }
    }
    // 13 units fit one entry and 14 need two; an empty name gives no entries. The slot offsets
    // step around the attribute byte at 11, the checksum byte at 13, which stays 0, and the
    // cluster field at 26.
    const std::size_t pieces = (units.size() + 12) / 13;
    static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::vector<std::string> out;
    for (std::size_t p = pieces; p-- > 0;) {
        std::string e(32, '\0');
        // A live piece carries its number, with 0x40 added on the last one: two pieces are stored
        // as 0x42, then 0x01. Deleting overwrites this byte, so only position still tells the
        // order of deleted pieces.
        e[0] = static_cast<char>(deleted ? 0xE5 : ((p + 1) | (p + 1 == pieces ? 0x40 : 0)));
        e[11] = 0x0F;
        for (std::size_t k = 0; k < 13; ++k) {
            const std::size_t u = p * 13 + k;
            // One 0 follows the name and 0xFFFF fills the rest. A name that fills its last piece
            // has no terminator.
            const std::uint16_t v = u < units.size() ? units[u] : (u == units.size() ? 0 : 0xFFFF);
            PutLe(e, kOffsets[k], v, 2);
        }
        out.push_back(e);
    }
    return out;
}

std::vector<std::string> DotEntries(std::uint32_t self, std::uint32_t parent) {
    return {FatEntry({Name83("."), 0x10, self, 0}), FatEntry({Name83(".."), 0x10, parent, 0})};
}

FatImageBuilder::FatImageBuilder(FatImageLayout layout) : m_layout(layout) {
    FatImageLayout& l = m_layout;
    if (l.fatSectors == 0) {
        // Two extra entries are needed because clusters count from 2. The default FAT32 volume
        // needs 70102 * 4 = 280408 bytes, which is 548 sectors. The result goes back into
        // m_layout, where the offset methods read it.
        const std::uint64_t bytes = (std::uint64_t{l.clusters} + 2) * (l.fat32 ? 4 : 2);
        l.fatSectors =
            static_cast<std::uint32_t>((bytes + l.bytesPerSector - 1) / l.bytesPerSector);
    }
    const std::uint32_t rootSectors =
        l.fat32 ? 0 : (l.rootEntries * 32u + l.bytesPerSector - 1) / l.bytesPerSector;
    m_firstDataSector = l.reservedSectors + l.fatCount * l.fatSectors + rootSectors;
    m_totalSectors = m_firstDataSector + l.clusters * l.sectorsPerCluster;

    std::string boot(512, '\0');
    boot[0] = '\xEB';
    boot[1] = '\x3C';
    boot[2] = '\x90';
    boot.replace(3, 8, "VELLORA ");
    PutLe(boot, 11, l.bytesPerSector, 2);
    boot[13] = static_cast<char>(l.sectorsPerCluster);
    PutLe(boot, 14, l.reservedSectors, 2);
    boot[16] = static_cast<char>(l.fatCount);
    PutLe(boot, 17, l.fat32 ? 0 : l.rootEntries, 2);
    boot[21] = '\xF8';
    // The total always goes into the 32-bit field; the 16-bit one at 19 stays 0.
    PutLe(boot, 32, m_totalSectors, 4);
    if (l.fat32) {
        PutLe(boot, 36, l.fatSectors, 4);
        PutLe(boot, 44, l.rootCluster, 4);
    } else {
        PutLe(boot, 22, l.fatSectors, 2);
    }
    PutLe(boot, 510, 0xAA55, 2);
    Put(0, boot);
    SetFat(0, l.fat32 ? 0x0FFFFFF8 : 0xFFF8);
    SetFat(1, l.fat32 ? 0x0FFFFFFF : 0xFFFF);
    if (l.fat32) {
        // The root starts as a one-cluster chain; a longer one has to be linked by the caller.
        SetFat(l.rootCluster, 0x0FFFFFFF);
    }
}

FatImageBuilder FatImageBuilder::Fat16(std::uint32_t clusters, std::uint8_t sectorsPerCluster) {
    FatImageLayout l;
    l.clusters = clusters;
    l.sectorsPerCluster = sectorsPerCluster;
    return FatImageBuilder(l);
}

FatImageBuilder FatImageBuilder::Fat32(std::uint32_t clusters, std::uint8_t sectorsPerCluster) {
    FatImageLayout l;
    l.fat32 = true;
    l.reservedSectors = 32;
    l.rootEntries = 0;
    l.clusters = clusters;
    l.sectorsPerCluster = sectorsPerCluster;
    return FatImageBuilder(l);
}

std::uint64_t FatImageBuilder::ClusterOffset(std::uint32_t c) const {
    // The cluster must be at least 2, as the subtraction is unsigned. On the default FAT16 volume
    // data starts at sector 67, so cluster 10 lies at (8 + 67) * 512 = 38400.
    return (static_cast<std::uint64_t>(c - 2) * m_layout.sectorsPerCluster + m_firstDataSector) *
           m_layout.bytesPerSector;
}

std::uint64_t FatImageBuilder::RootOffset() const {
    if (m_layout.fat32) {
        return ClusterOffset(m_layout.rootCluster);
    }
    return (m_layout.reservedSectors + std::uint64_t{m_layout.fatCount} * m_layout.fatSectors) *
           m_layout.bytesPerSector;
}

std::uint64_t FatImageBuilder::FatOffset() const {
    return std::uint64_t{m_layout.reservedSectors} * m_layout.bytesPerSector;
}

std::uint64_t FatImageBuilder::Size() const {
    return std::uint64_t{m_totalSectors} * m_layout.bytesPerSector;
}

void FatImageBuilder::Put(std::uint64_t offset, const std::string& bytes) {
    const std::uint32_t bps = m_layout.bytesPerSector;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint64_t at = offset + i;
        std::string& sector = m_sectors[at / bps];
        // A stored sector has bps bytes, so an empty string means it was just created. Going byte
        // by byte lets a write cross sector borders, and later writes overlay earlier ones.
        if (sector.empty()) {
            sector.assign(bps, '\0');
        }
        sector[at % bps] = bytes[i];
    }
}

void FatImageBuilder::SetFat(std::uint32_t cluster, std::uint32_t value) {
    const int width = m_layout.fat32 ? 4 : 2;
    std::string bytes(width, '\0');
    PutLe(bytes, 0, value, width);
    // Table entries are indexed by the cluster number itself, without subtracting 2. Only the
    // first FAT copy is written; the others stay zero.
    Put(FatOffset() + std::uint64_t{cluster} * width, bytes);
}

void FatImageBuilder::Chain(const std::vector<std::uint32_t>& clusters) {
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        SetFat(clusters[i],
               i + 1 < clusters.size() ? clusters[i + 1] : (m_layout.fat32 ? 0x0FFFFFFF : 0xFFFF));
    }
}

void FatImageBuilder::WriteDirectory(const std::vector<std::uint32_t>& clusters,
                                     const std::vector<std::string>& entries, bool link) {
    const std::uint32_t perCluster = EntriesPerCluster();
    // Checked before the first write, so a throw leaves the image unchanged.
    if (entries.size() > clusters.size() * perCluster) {
        throw std::runtime_error("directory entries do not fit its clusters");
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Clusters need not be adjacent: with 16 entries per cluster, entry 16 goes to slot 0 of
        // the second one listed.
        Put(ClusterOffset(clusters[i / perCluster]) + (i % perCluster) * 32, entries[i]);
    }
    if (link) {
        Chain(clusters);
    }
}

void FatImageBuilder::WriteRoot(const std::vector<std::string>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        WriteRootEntry(static_cast<std::uint32_t>(i), entries[i]);
    }
}

void FatImageBuilder::WriteRootEntry(std::uint32_t index, const std::string& entry) {
    // Counts straight on from the root's start without following the table, so on FAT32 an index
    // beyond the first cluster lands in the cluster after it on disk.
    Put(RootOffset() + std::uint64_t{index} * 32, entry);
}

void FatImageBuilder::Save(const std::string& path) const {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot write " + path);
    }
    // Sets the full length first, so sectors that were never put read as zeros.
    bool ok = ::ftruncate(fd, static_cast<off_t>(Size())) == 0;
    for (const auto& [sector, bytes] : m_sectors) {
        const auto at = static_cast<off_t>(sector * m_layout.bytesPerSector);
        // A short write counts as a failure. After one, no more is written, but the loop still
        // ends normally so that the descriptor is closed before the throw.
        ok = ok &&
             ::pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
    }
    ::close(fd);
    if (!ok) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace vellora::test
