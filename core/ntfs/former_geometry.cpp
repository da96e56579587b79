// The rows of records an earlier format with another cluster size wrote: where that format's
// clusters began, as a record 0 it left or the volume's start gives it, and its cluster bitmap
// as today's bitmap gives it, so those rows are read with that file system's geometry.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/common/cluster_bitmap.h"
#include "core/ntfs/mft_record.h"
#include "core/ntfs/ntfs_file_data.h"
#include "core/ntfs/ntfs_geometry.h"
#include "core/ntfs/ntfs_layout.h"
#include "core/ntfs/ntfs_walk.h"
#include "core/ntfs/recovery_chance.h"
#include "core/ntfs/run_list.h"

namespace vellora {

using namespace ntfs;

void NtfsWalk::NoteFormerMft(std::uint64_t position, ByteSpan record) {
    const std::optional<std::uint32_t> clusterSize = AllocationClusterSize(record);
    if (!clusterSize || *clusterSize == m_geometry.boot.clusterSize ||
        m_formerMfts.size() >= kMaxFormerMfts || KnownToWalk(position, record)) {
        return;
    }
    const std::uint64_t longestRun = m_context.volume.Size() / *clusterSize;
    WalkFileRecordAttributes(record, [&](const AttributeView& a) {
        if (a.type != kAttrData || !a.nonResident ||
            Le8Or0(record, a.offset + kAttrNameLength) != 0) {
            return true;
        }
        const NtfsRunPiece piece = DecodeRunPiece(record, a.offset, longestRun);
        std::uint64_t first = 0;
        if (piece.runs.empty() || piece.runs[0].vcn != 0 || piece.runs[0].sparse ||
            __builtin_mul_overflow(piece.runs[0].lcn, *clusterSize, &first) || first > position) {
            return false;
        }
        // Record 0 lies at the start of the $MFT's first run: that fixes where cluster 0 was.
        FormerMft mft{*clusterSize, position - first, {}};
        for (const NtfsRun& run : piece.runs) {
            if (run.sparse) {
                break;
            }
            mft.extents.push_back({run.lcn, run.length, run.lcn * *clusterSize / m_recordSize,
                                   run.length * *clusterSize / m_recordSize});
        }
        m_formerMfts.push_back(std::move(mft));
        return false;
    });
}

std::optional<std::uint64_t> NtfsWalk::FormerOrigin(std::uint64_t position, std::uint32_t number,
                                                    std::uint32_t clusterSize) const {
    // A record 0 of that cluster size whose $MFT places this record where it was found.
    for (const FormerMft& mft : m_formerMfts) {
        if (mft.clusterSize != clusterSize) {
            continue;
        }
        const auto at = LocateMftRecord(mft.extents, m_recordSize, number);
        std::uint64_t expected = 0;
        if (at && !__builtin_add_overflow(*at, mft.origin, &expected) && expected == position) {
            return mft.origin;
        }
    }
    // Otherwise the format that wrote it is taken to have begun where the volume does, as a
    // format of the same partition does, if the record lies where an $MFT of that geometry can
    // put it: every piece of an $MFT begins on a cluster boundary, so record n lies n records
    // past one (modulo the cluster size, a power of two, which the wrap-around keeps).
    if ((position - std::uint64_t{number} * m_recordSize) % clusterSize == 0) {
        return 0;
    }
    return std::nullopt;
}

const ClusterBitmap& NtfsWalk::FormerBitmap(std::uint32_t clusterSize, std::uint64_t origin) {
    const auto key = std::make_pair(clusterSize, origin);
    if (const auto it = m_formerBitmaps.find(key); it != m_formerBitmaps.end()) {
        return it->second;
    }
    // Without a bitmap of today's volume, or with far more of the earlier clusters than today's
    // (a record that claims tiny clusters on a large volume), no cluster is told free: the work
    // and the memory stay in proportion to today's bitmap.
    const ClusterBitmap& today = m_geometry.bitmap;
    const std::uint64_t maxBits = std::max<std::uint64_t>(today.Bits() * 16, 1u << 24);
    const std::uint64_t todayCluster = m_geometry.boot.clusterSize;
    const std::uint64_t volume = m_context.volume.Size();
    std::vector<std::uint8_t> bytes;
    if (!today.Empty() && todayCluster != 0 && origin < volume &&
        (volume - origin) / clusterSize <= maxBits) {
        const std::uint64_t clusters = (volume - origin) / clusterSize;
        bytes.assign(static_cast<std::size_t>((clusters + 7) / 8), 0);
        for (std::uint64_t c = 0; c < clusters; ++c) {
            const std::uint64_t start = origin + c * clusterSize;
            const std::uint64_t first = start / todayCluster;
            const std::uint64_t last = (start + clusterSize - 1) / todayCluster;
            if (today.CountUsedOrBeyond(first, last - first + 1) != 0) {
                bytes[static_cast<std::size_t>(c / 8)] |= static_cast<std::uint8_t>(1u << (c % 8));
            }
        }
    }
    return m_formerBitmaps.emplace(key, ClusterBitmap(std::move(bytes))).first->second;
}

void NtfsWalk::SettleReclusteredRows() {
    for (const ReclusteredRow& r : m_reclustered) {
        RowClusters& clusters = m_appData.m_rowClusters[r.row];
        // A record the walk read past the end of today's $MFT lies where today's $MFT, going
        // on, places it.
        const std::optional<std::uint64_t> position =
            r.position != 0 ? std::optional<std::uint64_t>(r.position)
                            : LocateMftRecord(m_geometry.extents, m_recordSize, r.number);
        const auto origin =
            position ? FormerOrigin(*position, r.number, clusters.clusterSize) : std::nullopt;
        if (!origin) {
            continue;  // chance 1; reading it says why
        }
        clusters.origin = *origin;
        const NtfsFileData file = ReadNtfsFileData(m_context.volume, m_appData, r.row);
        if (!file.error.empty()) {
            continue;
        }
        NtfsChance chance(m_context.volume, FormerBitmap(clusters.clusterSize, *origin),
                          m_signatures, clusters.clusterSize, *origin);
        m_appData.m_chances[r.row] =
            chance.ChanceOrQueue(r.data, file.layout, m_appData.m_types[r.row],
                                 m_appData.m_sizes[r.row], m_runList, r.row, m_checks, m_pending);
    }
    m_reclustered.clear();
}

}  // namespace vellora
