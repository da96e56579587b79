/*
 * Turns cluster and MFT record numbers into byte positions using the raw boot sector, and looks up
 * numbers in the manifest or bytes in the image. The geometry functions read the boot sector
 * afresh on each call, so no state is kept between them; the name at byte 3 tells them which
 * layout applies. ManifestNumber, FindInImage and MftRecordPosition answer ~0 when they have no
 * result, which a caller has to rule out before using it as a position.
 */
#include "tests/support/fixture_places.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/support/fixtures.h"

namespace vellora::test {
namespace {

std::vector<unsigned char> BootSector(const std::string& image) {
    std::vector<unsigned char> boot(512, 0);
    std::ifstream in(FixturePath(image), std::ios::binary);
    in.read(reinterpret_cast<char*>(boot.data()), static_cast<std::streamsize>(boot.size()));
    return boot;
}

std::uint64_t Le(const std::vector<unsigned char>& b, std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) {
        v = v << 8 | b[at + static_cast<std::size_t>(i)];
    }
    return v;
}

bool IsExfat(const std::vector<unsigned char>& boot) {
    return std::memcmp(boot.data() + 3, "EXFAT   ", 8) == 0;
}

bool IsNtfs(const std::vector<unsigned char>& boot) {
    return std::memcmp(boot.data() + 3, "NTFS    ", 8) == 0;
}

}  // namespace

std::uint64_t ManifestNumber(const std::string& image, const std::string& path,
                             const std::string& key) {
    const nlohmann::json& manifest = FixtureManifest(image);
    if (manifest.is_null()) {
        return ~std::uint64_t{0};
    }
    for (const auto& entry : manifest["entries"]) {
        // An entry with the right path but without the key is passed over, and the search goes on.
        if (entry.value("path", "") == path && entry.contains(key)) {
            return entry[key].get<std::uint64_t>();
        }
    }
    return ~std::uint64_t{0};
}

std::uint64_t FindInImage(const std::string& image, const std::string& bytes) {
    std::ifstream in(FixturePath(image), std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(in), {}};
    const auto at = all.find(bytes);
    return at == std::string::npos ? ~std::uint64_t{0} : at;
}

std::uint32_t ClusterBytes(const std::string& image) {
    const auto boot = BootSector(image);
    if (IsExfat(boot)) {
        // Both bytes are powers of two, so the shifts add: 9 and 3 give 4096 bytes.
        return 1u << (boot[108] + boot[109]);
    }
    return static_cast<std::uint32_t>(Le(boot, 11, 2) * boot[13]);
}

std::uint64_t ClusterPosition(const std::string& image, std::uint64_t cluster) {
    const auto boot = BootSector(image);
    if (IsExfat(boot)) {
        const std::uint64_t sector = std::uint64_t{1} << boot[108];
        return Le(boot, 88, 4) * sector + (cluster - 2) * ClusterBytes(image);
    }
    const std::uint64_t bytesPerSector = Le(boot, 11, 2);
    // FAT32 leaves the 16-bit FAT size zero and keeps the real one in the 32-bit field at 36.
    const std::uint64_t fatSectors = Le(boot, 22, 2) != 0 ? Le(boot, 22, 2) : Le(boot, 36, 4);
    const std::uint64_t rootSectors = (Le(boot, 17, 2) * 32 + bytesPerSector - 1) / bytesPerSector;
    // With 1 reserved sector, 2 FATs of 32 sectors and 512 root entries (32 sectors), data starts
    // at sector 97.
    const std::uint64_t firstData = Le(boot, 14, 2) + boot[16] * fatSectors + rootSectors;
    return firstData * bytesPerSector + (cluster - 2) * ClusterBytes(image);
}

std::uint64_t MftRecordPosition(const std::string& image, std::uint64_t record) {
    const auto boot = BootSector(image);
    if (!IsNtfs(boot)) {
        return ~std::uint64_t{0};
    }
    const std::uint64_t cluster = Le(boot, 11, 2) * boot[13];
    // Signed on purpose: a negative value is a power of two in bytes, so 0xF6 is -10 and gives
    // 1024; a positive one counts clusters.
    const auto perRecord = static_cast<std::int8_t>(boot[64]);
    const std::uint64_t recordSize =
        perRecord < 0 ? std::uint64_t{1} << -perRecord : perRecord * cluster;
    return Le(boot, 48, 8) * cluster + record * recordSize;
}

}  // namespace vellora::test
