/*
 * Builds a partitioned disk image and a FAT boot sector in strings, writing multi-byte fields low
 * byte first through one helper.
 */
#include "tests/support/images.h"

namespace vellora::test {

// The string must already reach offset + width, as nothing here grows it; 0xAA55 with width 2
// becomes the bytes 55 AA.
void PutLe(std::string& bytes, std::size_t offset, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

std::string MakeMbrImage(std::uint32_t totalSectors, const std::vector<MbrPartitionEntry>& parts) {
    std::string image(static_cast<std::size_t>(totalSectors) * 512, '\0');
    for (std::uint32_t s = 0; s < totalSectors; ++s) {
        PutLe(image, static_cast<std::size_t>(s) * 512, s, 4);
    }
    // Entries past the fourth are dropped: the table has four 16-byte slots, from byte 446 up to
    // the signature at 510.
    for (std::size_t i = 0; i < parts.size() && i < 4; ++i) {
        const std::size_t at = 446 + 16 * i;
        image[at + 4] = static_cast<char>(parts[i].type);
        PutLe(image, at + 8, parts[i].firstSector, 4);
        PutLe(image, at + 12, parts[i].sectorCount, 4);
    }
    PutLe(image, 510, 0xAA55, 2);
    return image;
}

std::string MakeFatBootSector(std::uint32_t clusters, std::uint8_t sectorsPerCluster) {
    std::string s(512, '\0');
    const std::uint32_t reserved = 1, fats = 2, fatSectors = 64, rootEntries = 512;
    // 1 + 2 * 64 + 512 * 32 / 512 = 161 sectors precede the data, so 100 clusters of 4 sectors
    // give a total of 561.
    const std::uint32_t firstData = reserved + fats * fatSectors + rootEntries * 32 / 512;
    const std::uint32_t total = firstData + clusters * sectorsPerCluster;
    PutLe(s, 11, 512, 2);
    s[13] = static_cast<char>(sectorsPerCluster);
    PutLe(s, 14, reserved, 2);
    s[16] = static_cast<char>(fats);
    PutLe(s, 17, rootEntries, 2);
    PutLe(s, 22, fatSectors, 2);
    PutLe(s, 32, total, 4);
    PutLe(s, 510, 0xAA55, 2);
    return s;
}

}  // namespace vellora::test
