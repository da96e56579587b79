#pragma once
// FAT16 and FAT32 volumes built byte by byte for the cases real tools will not make: deleted
// folders above cluster 65535, loops, clusters out of range, damaged names. Images are written
// sparse, so a FAT32 volume of 70,000 clusters costs a few kilobytes of disk.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vellora::test {

// FAT date and time of 5 March 2009, 14:07:08.
inline constexpr std::uint16_t kFatDate = 0x3A65;
inline constexpr std::uint16_t kFatTime = 0x70E4;

struct FatShortEntry {
    std::string name;  // 11 bytes, blank-padded 8.3 as stored ("\xE5" first for deleted)
    std::uint8_t attributes = 0x20;
    std::uint32_t cluster = 0;
    std::uint32_t size = 0;
    std::uint16_t writeDate = kFatDate;
    std::uint16_t writeTime = kFatTime;
    std::uint16_t otherDates = kFatDate;  // creation and last-access dates
    std::uint16_t creationTime = kFatTime;
    std::uint8_t creationTenths = 0;
};

// One 32-byte short entry.
std::string FatEntry(const FatShortEntry& entry);
// "name" padded to 8 and "ext" to 3.
std::string Name83(const std::string& name, const std::string& ext = "");
// The long-name entries of `longName` (ASCII or UTF-8), in on-disk order (last piece first).
std::vector<std::string> LongNameEntries(const std::string& longName, bool deleted);
// The "." and ".." entries of a subdirectory.
std::vector<std::string> DotEntries(std::uint32_t self, std::uint32_t parent);

struct FatImageLayout {
    bool fat32 = false;
    std::uint16_t bytesPerSector = 512;
    std::uint8_t sectorsPerCluster = 1;
    std::uint16_t reservedSectors = 1;
    std::uint8_t fatCount = 2;
    std::uint16_t rootEntries = 512;  // FAT16
    std::uint32_t clusters = 0;       // data clusters
    std::uint32_t fatSectors = 0;     // 0: just enough for the clusters
    std::uint32_t rootCluster = 2;    // FAT32
};

class FatImageBuilder {
  public:
    explicit FatImageBuilder(FatImageLayout layout);
    static FatImageBuilder Fat16(std::uint32_t clusters = 4200, std::uint8_t sectorsPerCluster = 1);
    static FatImageBuilder Fat32(std::uint32_t clusters = 70100,
                                 std::uint8_t sectorsPerCluster = 1);

    std::uint32_t ClusterSize() const {
        return m_layout.bytesPerSector * m_layout.sectorsPerCluster;
    }
    std::uint32_t EntriesPerCluster() const { return ClusterSize() / 32; }
    std::uint64_t ClusterOffset(std::uint32_t cluster) const;
    std::uint64_t RootOffset() const;
    std::uint64_t FatOffset() const;
    std::uint64_t Size() const;
    const FatImageLayout& Layout() const { return m_layout; }

    void Put(std::uint64_t offset, const std::string& bytes);
    void SetFat(std::uint32_t cluster, std::uint32_t value);
    // Links the clusters into one chain ending in the end mark.
    void Chain(const std::vector<std::uint32_t>& clusters);
    // Writes entries into the clusters in order, and chains them when `link` is set.
    void WriteDirectory(const std::vector<std::uint32_t>& clusters,
                        const std::vector<std::string>& entries, bool link = true);
    // Writes entries into the root directory (the FAT16 region, or the FAT32 root's clusters).
    void WriteRoot(const std::vector<std::string>& entries);
    void WriteRootEntry(std::uint32_t index, const std::string& entry);

    // Writes the image to a file, holes where nothing was put.
    void Save(const std::string& path) const;

  private:
    FatImageLayout m_layout;
    std::uint32_t m_firstDataSector = 0;
    std::uint32_t m_totalSectors = 0;
    std::map<std::uint64_t, std::string> m_sectors;  // sector number -> its bytes
};

}  // namespace vellora::test
