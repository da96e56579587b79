#include "core/scan/volume_identity.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "core/common/bytes.h"
#include "core/exfat/exfat_geometry.h"
#include "core/exfat/exfat_layout.h"
#include "core/fat/fat_geometry.h"
#include "core/ntfs/ntfs_geometry.h"

namespace vellora {
namespace {

constexpr std::size_t kBootBytes = 512;
// Bytes read at once of a structure read only to be hashed.
constexpr std::size_t kHashBlock = 1 << 20;

// SHA-256 over bytes given a piece at a time.
class Sha256 {
  public:
    Sha256() : m_context(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        m_ok =
            m_context != nullptr && EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) == 1;
    }

    void Add(const void* bytes, std::size_t count) {
        m_ok = m_ok && EVP_DigestUpdate(m_context.get(), bytes, count) == 1;
    }

    // The digest in hexadecimal; empty when the library failed.
    std::string Hex() {
        std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
        unsigned length = 0;
        if (!m_ok || EVP_DigestFinal_ex(m_context.get(), md.data(), &length) != 1) {
            return {};
        }
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string hex;
        for (unsigned i = 0; i < length; ++i) {
            hex += kDigits[md[i] >> 4];
            hex += kDigits[md[i] & 15];
        }
        return hex;
    }

  private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_context;
    bool m_ok = false;
};

std::string HashOf(const void* bytes, std::size_t count) {
    Sha256 sha;
    sha.Add(bytes, count);
    return sha.Hex();
}

// Adds `length` bytes of the volume from `offset` on, a block at a time. What lies past the
// volume's end or cannot be read is left out: the same volume leaves out the same bytes.
void AddVolumeBytes(const RawVolume& volume, std::uint64_t offset, std::uint64_t length,
                    Sha256& sha) {
    std::vector<std::byte> block(
        static_cast<std::size_t>(std::min<std::uint64_t>(length, kHashBlock)));
    while (length > 0) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, kHashBlock));
        const ReadResult r = volume.ReadAt(offset, block.data(), want);
        if (!r.ok || r.count == 0) {
            return;
        }
        sha.Add(block.data(), r.count);
        if (r.count < want) {
            return;
        }
        offset += want;
        length -= want;
    }
}

std::optional<std::string> ReadNtfsIdentity(RawVolume& volume, VolumeIdentity& identity) {
    AppData scratch;
    std::optional<NtfsGeometry> g = ReadNtfsGeometry(volume, scratch);
    if (!g || g->extents.empty()) {
        return std::string("the place of $MFT is not known");
    }
    const std::uint64_t position = g->extents[0].lcn * g->boot.clusterSize;
    std::vector<std::byte> record(g->boot.recordSize);
    const ReadResult m = volume.ReadAt(position, record.data(), record.size());
    if (!m.ok || m.count != record.size()) {
        return std::string("$MFT's first record cannot be read");
    }
    identity.mftRecordSha256 = HashOf(record.data(), record.size());
    // Every cluster a new or grown file takes is marked here, whatever record it gets.
    const std::vector<std::uint8_t>& bitmap = g->bitmap.Bytes();
    identity.bitmapSha256 = HashOf(bitmap.data(), bitmap.size());
    return std::nullopt;
}

std::optional<std::string> ReadFatIdentity(RawVolume& volume, VolumeIdentity& identity) {
    FatGeometry g;
    if (ReadFatGeometry(volume, g) != FatGeometryStatus::Ok) {
        return std::string("its allocation table cannot be read");
    }
    identity.tableSha256 = HashOf(g.m_fatTable.data(), g.m_fatTable.size());
    // A file or folder made in the root takes an entry there; one of size 0 takes no cluster.
    const std::uint64_t rootBytes =
        g.m_fatType == 32 ? g.m_clusterSize : std::uint64_t{g.m_rootEntryCount} * 32;
    Sha256 root;
    AddVolumeBytes(volume, g.RootOffset(), rootBytes, root);
    identity.rootSha256 = root.Hex();
    return std::nullopt;
}

std::optional<std::string> ReadExfatIdentity(const RawVolume& volume, VolumeIdentity& identity) {
    ExfatGeometry g;
    if (ReadExfatGeometry(volume, g) != ExfatGeometryStatus::Ok) {
        return std::string("its boot region cannot be read");
    }
    // Only the entries of the heap's clusters: the table may be longer than they need.
    Sha256 table;
    AddVolumeBytes(volume, g.m_fatOffset, std::min(g.m_fatBytes, g.ClusterLimit() * 4), table);
    identity.tableSha256 = table.Hex();

    std::vector<std::byte> root(g.m_clusterSize);
    const ReadResult r = volume.ReadAt(g.ClusterOffset(g.m_rootCluster), root.data(), root.size());
    root.resize(r.ok ? r.count : 0);
    identity.rootSha256 = HashOf(root.data(), root.size());

    // A file whose clusters follow one another has no FAT chain: only the allocation bitmap
    // tells it took them. Its entry stands at the root's start, where formatting puts it.
    using namespace exfat_entry;
    Sha256 bitmap;
    const ByteSpan entries(root);
    for (std::size_t at = 0; at + kSize <= entries.size(); at += kSize) {
        const std::uint8_t type = Le8Or0(entries, at);
        if (type == kEndOfDirectory) {
            break;
        }
        // The first FAT's bitmap (a second one exists only beside a second FAT).
        if (type != kBitmap || (Le8Or0(entries, at + kBitmapFlags) & 1) != 0) {
            continue;
        }
        // One bit a cluster; a longer length is no bitmap this volume needs.
        std::uint64_t left =
            std::min(Le64Or0(entries, at + kDataLength), (std::uint64_t{g.m_clusterCount} + 7) / 8);
        ExfatFatReader fat(volume, g);
        const ExfatClusters clusters = ExfatClusterRuns(
            g, fat, Le32Or0(entries, at + kFirstCluster), left, false, ChainEnd::Contiguous);
        for (const DataRun& run : clusters.runs) {
            const std::uint64_t part = std::min(run.length * g.m_clusterSize, left);
            AddVolumeBytes(volume, g.ClusterOffset(run.lcn + 2), part, bitmap);
            left -= part;
        }
        break;
    }
    identity.bitmapSha256 = bitmap.Hex();
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadVolumeIdentity(RawVolume& volume, const AppData& geometry,
                                              VolumeIdentity& identity) {
    identity.size = volume.Size();
    identity.mftRecordSha256.clear();
    identity.tableSha256.clear();
    identity.bitmapSha256.clear();
    identity.rootSha256.clear();
    std::array<std::byte, kBootBytes> boot{};
    const ReadResult r = volume.ReadAt(0, boot.data(), boot.size());
    if (!r.ok || r.count != boot.size()) {
        return std::string("its boot sector cannot be read");
    }
    identity.bootSha256 = HashOf(boot.data(), boot.size());
    if (geometry.IsNtfs()) {
        return ReadNtfsIdentity(volume, identity);
    }
    if (geometry.IsExfat()) {
        return ReadExfatIdentity(volume, identity);
    }
    if (geometry.IsFat()) {
        return ReadFatIdentity(volume, identity);
    }
    return std::nullopt;
}

}  // namespace vellora
