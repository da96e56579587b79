#include "core/fat/fat_chance.h"

#include <algorithm>

#include "core/signature/signature_table.h"
#include "core/volume/raw_volume.h"

namespace vellora {
namespace {

// Reads one cluster at the volume's current position; bytes past the end of the volume read
// as 0 rather than keeping what an earlier cluster left.
void ReadCluster(RawVolume& volume, std::vector<std::byte>& buffer, std::uint32_t clusterSize) {
    buffer.resize(clusterSize);
    const ReadResult r = volume.Read(buffer.data(), buffer.size());
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(r.ok ? r.count : 0), buffer.end(),
              std::byte{0});
}

}  // namespace

std::uint64_t CountFreeClusters(const FatGeometry& g, std::uint32_t f, std::uint64_t n) {
    if (!g.IsDataCluster(f)) {
        return 0;
    }
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{f} + n, g.ClusterLimit());
    std::uint64_t free = 0;
    for (std::uint64_t c = f; c < end; ++c) {
        if (g.TableEntry(static_cast<std::uint32_t>(c)) == 0u) {
            ++free;
        }
    }
    return free;
}

std::int32_t FatChance(const FatGeometry& g, RawVolume& volume, const SignatureTable& signatures,
                       const FatFileFacts& file, std::uint64_t n, std::vector<std::byte>& buffer) {
    if (n == 0 || !g.IsDataCluster(file.firstCluster)) {
        return 0;
    }
    auto p = static_cast<std::int32_t>(100 * CountFreeClusters(g, file.firstCluster, n) / n);
    if (p <= 0) {
        return p;
    }
    // Only a type the signature table knows can be told apart by its bytes; for any other the
    // reads would change nothing, so they are left out (the seeks still decide).
    const SignatureEntry* entry = signatures.Find(file.type);
    const std::uint64_t first = g.ClusterOffset(file.firstCluster);
    if (p == 100) {
        const std::uint64_t clusters = (file.size + g.m_clusterSize - 1) / g.m_clusterSize;
        const std::uint64_t last = clusters == 0 ? 0 : clusters - 1;
        if (!volume.Seek(first + last * g.m_clusterSize)) {
            return 5;
        }
        if (entry != nullptr && !entry->trailer.empty()) {
            ReadCluster(volume, buffer, g.m_clusterSize);
            if (signatures.CheckTrailer(file.type, file.size, g.m_clusterSize, buffer)) {
                p = 50;
            }
        }
    } else {
        p /= 2;
    }
    if (!volume.Seek(first)) {
        return p / 10;
    }
    if (entry != nullptr) {
        ReadCluster(volume, buffer, g.m_clusterSize);
        if (signatures.CheckHeader(file.type, buffer)) {
            p /= 10;
        }
    }
    return p;
}

}  // namespace vellora
