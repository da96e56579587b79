/*
 * Turns byte offsets of an NTFS data stream into reads of the volume, using the stream's run list.
 * Read cuts a request at the initialized size, then sends it to ReadPlain or, for compressed data,
 * copies it out of the unit LoadUnit has decoded and kept. RunAt does the lookup for both paths
 * and needs the runs sorted by VCN. ZerosAt, DataBeforeHole and PlainExtents answer questions
 * about the layout from the runs alone, without reading. Blocks the device could not read come
 * back as zeros and are listed, while other failures set an error text and leave the count short.
 */
#include "core/ntfs/ntfs_data_reader.h"

#include <algorithm>
#include <cstring>

#include "core/ntfs/lznt1.h"

namespace vellora {

// The VCNs are dropped, so the result tells which clusters hold data but not where in the stream
// they belong.
std::vector<DataRun> NtfsDataLayout::StoredRuns() const {
    std::vector<DataRun> stored;
    for (const NtfsRun& run : runs) {
        if (!run.sparse && run.length > 0) {
            stored.push_back({run.lcn, run.length});
        }
    }
    return stored;
}

// Only the last run is looked at, which relies on VCN order. A run list whose end does not fit in
// 64 bits gives the largest value instead of a wrapped, small one.
std::uint64_t NtfsDataLayout::MappedBytes() const {
    if (runs.empty()) {
        return 0;
    }
    std::uint64_t end = 0;
    std::uint64_t bytes = 0;
    if (__builtin_add_overflow(runs.back().vcn, runs.back().length, &end) ||
        __builtin_mul_overflow(end, std::uint64_t{clusterSize}, &bytes)) {
        return ~std::uint64_t{0};
    }
    return bytes;
}

NtfsDataReader::NtfsDataReader(const RawVolume& volume, NtfsDataLayout layout)
    : m_volume(volume), m_layout(std::move(layout)) {
    // Later code subtracts offsets from both sizes, and ZerosAt and Read treat everything from
    // here to the size as zeros, so the initialized size must not exceed the size.
    m_layout.initialized = std::min(m_layout.initialized, m_layout.size);
    const std::uint64_t unitBytes = std::uint64_t{m_layout.unitClusters} * m_layout.clusterSize;
    if (m_layout.unitClusters != 0 && unitBytes <= kMaxCompressionUnitBytes) {
        m_unitBytes = unitBytes;
    } else {
        // With no unit clusters, PlainExtents treats the layout as uncompressed.
        m_layout.unitClusters = 0;
    }
}

// Finds the first run that begins after the VCN; the one before it is the only run that can hold
// it. The number of runs stands for "not mapped". With runs at VCN 0 (4 clusters) and VCN 10 (2
// clusters), VCN 11 gives index 1, while VCN 5 gives 2, since 5 - 0 is not below 4. Comparing the
// distance with the length avoids a sum that could overflow.
std::size_t NtfsDataReader::RunAt(std::uint64_t vcn) const {
    const auto& runs = m_layout.runs;
    auto it = std::upper_bound(runs.begin(), runs.end(), vcn,
                               [](std::uint64_t v, const NtfsRun& r) { return v < r.vcn; });
    if (it == runs.begin()) {
        return runs.size();
    }
    --it;
    return vcn - it->vcn < it->length ? static_cast<std::size_t>(it - runs.begin()) : runs.size();
}

// The number of zero bytes known to begin at the offset. 0 means stored data, a hole that cannot
// be told apart from a compressed unit's end, or an offset past the end of the stream.
std::uint64_t NtfsDataReader::ZerosAt(std::uint64_t offset) const {
    const std::uint64_t size = m_layout.size;
    if (offset >= size || m_layout.clusterSize == 0) {
        return 0;
    }
    if (offset >= m_layout.initialized) {
        return size - offset;
    }
    // A compressed unit's sparse end belongs to the unit: only whole units that store nothing
    // (their first cluster is not stored) are holes.
    if (m_unitBytes != 0 && offset % m_unitBytes != 0) {
        return 0;
    }
    const std::uint64_t left = m_layout.initialized - offset;
    const std::uint64_t zeros = HoleAt(offset);
    // A hole that reaches the initialized size runs on into the zeros behind it, so the two are
    // reported as one stretch up to the size.
    if (zeros >= left) {
        return size - offset;
    }
    // Rounded down to whole units, because the unit in which the hole ends may hold data: with
    // units of 65536 bytes, a hole of 100000 counts as 65536.
    return m_unitBytes != 0 ? zeros / m_unitBytes * m_unitBytes : zeros;
}

// How far a caller can go from the offset before a hole begins, at most the limit. The limit
// itself is the answer when no stored run begins the stretch, so it does not prove that the bytes
// are stored.
std::uint64_t NtfsDataReader::DataBeforeHole(std::uint64_t offset, std::uint64_t limit) const {
    const std::uint64_t cluster = m_layout.clusterSize;
    if (offset >= m_layout.initialized || cluster == 0) {
        return limit;
    }
    limit = std::min(limit, m_layout.initialized - offset);
    const std::uint64_t vcn = offset / cluster;
    std::size_t i = RunAt(vcn);
    if (i == m_layout.runs.size() || m_layout.runs[i].sparse) {
        return limit;  // in a hole already, or in the sparse end of a compressed unit
    }
    // Stored runs that follow each other without a gap, as far as the limit reaches.
    std::uint64_t end = m_layout.runs[i].vcn;
    while (i < m_layout.runs.size() && !m_layout.runs[i].sparse && m_layout.runs[i].vcn == end) {
        end += m_layout.runs[i].length;
        // Compared in clusters, so that a run with a huge length ends the search before its end is
        // turned into bytes. The extra cluster allows for an offset in the middle of one: a limit
        // of 8192 with clusters of 4096 stops the search beyond 3 clusters.
        if (end - vcn > limit / cluster + 1) {
            return limit;
        }
        ++i;
    }
    std::uint64_t holeStart = end * cluster;
    if (m_unitBytes != 0) {
        // The sparse clusters that end a compressed unit are no hole. With units of 16 clusters of
        // 4096 bytes, stored clusters that end at 20480 move the hole's start to 65536.
        holeStart = (holeStart + m_unitBytes - 1) / m_unitBytes * m_unitBytes;
    }
    return std::clamp<std::uint64_t>(holeStart - offset, 1, limit);
}

// The bytes from the offset to the end of the hole around it, or 0 in a stored run. Neighbouring
// sparse runs are not joined, so callers loop. The cluster size must not be 0, which the public
// methods check first.
std::uint64_t NtfsDataReader::HoleAt(std::uint64_t offset) const {
    constexpr std::uint64_t kForEver = ~std::uint64_t{0};
    const std::uint64_t cluster = m_layout.clusterSize;
    const std::uint64_t vcn = offset / cluster;
    const std::size_t i = RunAt(vcn);
    std::uint64_t endVcn = 0;
    if (i == m_layout.runs.size()) {
        // Unmapped: zeros up to the next run.
        const auto next =
            std::upper_bound(m_layout.runs.begin(), m_layout.runs.end(), vcn,
                             [](std::uint64_t v, const NtfsRun& r) { return v < r.vcn; });
        if (next == m_layout.runs.end()) {
            return kForEver;
        }
        endVcn = next->vcn;
    } else if (m_layout.runs[i].sparse) {
        endVcn = m_layout.runs[i].vcn + m_layout.runs[i].length;
    } else {
        return 0;
    }
    std::uint64_t end = 0;
    if (__builtin_mul_overflow(endVcn, cluster, &end)) {
        return kForEver;
    }
    return end - offset;
}

// Lists where the bytes lie on the volume, in stream order, with kZeroExtent as the place of
// zeros. Returns false for compressed data, which has no such one-to-one places, and for runs that
// do not fit on the volume. An offset at or past the end gives true and an empty list.
bool NtfsDataReader::PlainExtents(
    std::uint64_t offset, std::uint64_t count,
    std::vector<std::pair<std::uint64_t, std::uint64_t>>& extents) const {
    extents.clear();
    const std::uint64_t cluster = m_layout.clusterSize;
    if (m_layout.unitClusters != 0 || cluster == 0) {
        return false;
    }
    const std::uint64_t size = m_layout.size;
    if (offset >= size) {
        return true;
    }
    const std::uint64_t end = offset + std::min(count, size - offset);
    const auto add = [&extents](std::uint64_t at, std::uint64_t length) {
        if (!extents.empty()) {
            auto& last = extents.back();
            // kZeroExtent is a marker and not a place, so it is kept out of the sum below. Zeros
            // join zeros; stored pieces join only when adjacent on the volume, as 4096 bytes at
            // 8192 and a piece at 12288 do.
            const bool zeros = at == kZeroExtent && last.first == kZeroExtent;
            if (zeros || (at != kZeroExtent && last.first != kZeroExtent &&
                          last.first + last.second == at)) {
                last.second += length;
                return;
            }
        }
        extents.emplace_back(at, length);
    };
    std::uint64_t position = offset;
    while (position < end) {
        const std::uint64_t stored = std::min(end, m_layout.initialized);
        if (position >= stored) {
            add(kZeroExtent, end - position);
            break;
        }
        const std::uint64_t left = stored - position;
        const std::uint64_t vcn = position / cluster;
        const std::size_t i = RunAt(vcn);
        if (i == m_layout.runs.size() || m_layout.runs[i].sparse) {
            // At least one byte, so that the loop moves on whatever the runs say.
            const std::uint64_t n = std::min(left, std::max<std::uint64_t>(HoleAt(position), 1));
            add(kZeroExtent, n);
            position += n;
            continue;
        }
        const NtfsRun& run = m_layout.runs[i];
        const std::uint64_t inRun = position - run.vcn * cluster;
        // Counted in clusters first, as the reader does: a damaged run may claim more bytes
        // than 64 bits hold.
        const std::uint64_t clustersLeft =
            std::min<std::uint64_t>(run.vcn + run.length - vcn, left / cluster + 2);
        // The part of the first cluster before the position is taken off: at position 5000 with
        // clusters of 4096, one cluster left in the run gives 4096 - 904 = 3192 bytes.
        const std::uint64_t n = std::min(left, clustersLeft * cluster - position % cluster);
        std::uint64_t at = 0;
        if (__builtin_mul_overflow(run.lcn, cluster, &at) ||
            __builtin_add_overflow(at, inRun, &at) ||
            __builtin_add_overflow(at, m_layout.origin, &at) || at > m_volume.Size() ||
            n > m_volume.Size() - at) {
            // The caller gets the whole mapping or none of it.
            extents.clear();
            return false;
        }
        add(at, n);
        position += n;
    }
    return true;
}

// Ranges must arrive in ascending order, since only the last one is compared. One that touches or
// overlaps it extends it: 512 bytes at 0 and 512 at 512 become 1024 at 0. Taking the larger end
// keeps a range that lies inside the last one from shortening it.
void NtfsDataReader::AddUnreadable(std::vector<ByteRange>& list, std::uint64_t offset,
                                   std::uint64_t length) {
    if (length == 0) {
        return;
    }
    if (!list.empty() && list.back().End() >= offset) {
        list.back().length = std::max(list.back().End(), offset + length) - list.back().offset;
        return;
    }
    list.push_back({offset, length});
}

// Fills the buffer run by run and returns how much was filled; a short count comes with an error
// text. It knows nothing of the stream's size or initialized size: Read cuts its requests to them,
// while LoadUnit asks for whole clusters.
std::size_t NtfsDataReader::ReadPlain(std::uint64_t offset, std::span<std::byte> out,
                                      std::string& error, std::vector<ByteRange>& unreadable) {
    const std::uint64_t cluster = m_layout.clusterSize;
    std::size_t filled = 0;
    while (filled < out.size()) {
        const std::uint64_t position = offset + filled;
        const std::uint64_t vcn = position / cluster;
        const std::size_t i = RunAt(vcn);
        const std::size_t left = out.size() - filled;
        if (i == m_layout.runs.size() || m_layout.runs[i].sparse) {
            const std::uint64_t zeros = std::max<std::uint64_t>(HoleAt(position), 1);
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros));
            std::memset(out.data() + filled, 0, n);
            filled += n;
            continue;
        }
        const NtfsRun& run = m_layout.runs[i];
        const std::uint64_t inRun = position - run.vcn * cluster;
        // Counted in clusters first: a damaged run may claim more bytes than 64 bits hold.
        const std::uint64_t clustersLeft =
            std::min<std::uint64_t>(run.vcn + run.length - vcn, left / cluster + 2);
        const std::uint64_t runBytesLeft = clustersLeft * cluster - position % cluster;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, runBytesLeft));
        std::uint64_t at = 0;
        if (__builtin_mul_overflow(run.lcn, cluster, &at) ||
            __builtin_add_overflow(at, inRun, &at) ||
            __builtin_add_overflow(at, m_layout.origin, &at) || at > m_volume.Size()) {
            error = "its data lies past the end of the volume";
            return filled;
        }
        const ReadResult r = m_volume.ReadAt(at, out.data() + filled, want);
        if (r.unreadable > 0) {
            // The blocks the device could not read are zeros; the rest of the request was read.
            const std::size_t held =
                static_cast<std::size_t>(std::min<std::uint64_t>(want, m_volume.Size() - at));
            // Each bad range is given in volume bytes; its distance from the start of this read
            // places it in the buffer and in the stream. A read at 8192 for stream position 4096
            // with a bad block at 8704 marks stream byte 4608.
            for (const ByteRange& bad : m_volume.Unreadable().Within(at, held)) {
                std::memset(out.data() + filled + (bad.offset - at), 0,
                            static_cast<std::size_t>(bad.length));
                AddUnreadable(unreadable, position + (bad.offset - at), bad.length);
            }
            filled += held;
            if (held < want) {
                error = "its data runs past the end of the volume";
                return filled;
            }
            continue;
        }
        filled += r.count;
        if (r.count == 0) {
            error = at == m_volume.Size()
                        ? "its data runs past the end of the volume"
                        : "reading the volume failed at byte " + std::to_string(at);
            return filled;
        }
        // The bytes that did arrive are already counted, so the caller keeps them along with the
        // error.
        if (r.count < want) {
            error = "its data runs past the end of the volume";
            return filled;
        }
    }
    return filled;
}

// Brings one compression unit into m_unit, decoded. The unit stays there, so small reads that
// follow each other within it decode it once.
bool NtfsDataReader::LoadUnit(std::uint64_t unit, std::string& error) {
    if (unit == m_loadedUnit) {
        return true;
    }
    // Forgotten before the buffer is touched and set again only on success. Otherwise a failed
    // load would leave the old unit's number on overwritten bytes.
    m_loadedUnit = ~std::uint64_t{0};
    m_unitDamage.clear();
    m_unit.resize(static_cast<std::size_t>(m_unitBytes));
    std::vector<ByteRange> damaged;
    const std::uint64_t cluster = m_layout.clusterSize;
    const std::uint64_t firstVcn = unit * m_layout.unitClusters;
    // The unit's stored clusters come first; the sparse or unmapped rest says it is compressed.
    std::uint64_t stored = 0;
    while (stored < m_layout.unitClusters) {
        const std::size_t i = RunAt(firstVcn + stored);
        if (i == m_layout.runs.size() || m_layout.runs[i].sparse) {
            break;
        }
        const NtfsRun& run = m_layout.runs[i];
        // A run may go on into the next unit, so the count is capped. For a unit of 16 clusters
        // from VCN 32, a run of 5 clusters there gives 5, and the lookup of VCN 37 then decides
        // whether more follows.
        stored = std::min<std::uint64_t>(m_layout.unitClusters, run.vcn + run.length - firstVcn);
    }
    if (stored == m_layout.unitClusters || stored == 0) {
        // Stored whole, or not at all: read as plain clusters (zeros for a hole).
        if (ReadPlain(firstVcn * cluster, m_unit, error, damaged) != m_unit.size()) {
            return false;
        }
        m_loadedUnit = unit;
        m_unitDamage = std::move(damaged);
        return true;
    }
    m_stored.resize(static_cast<std::size_t>(stored * cluster));
    if (ReadPlain(firstVcn * cluster, m_stored, error, damaged) != m_stored.size()) {
        return false;
    }
    if (!damaged.empty()) {
        // Compressed data with a block missing cannot be decoded: the whole unit is lost.
        std::fill(m_unit.begin(), m_unit.end(), std::byte{0});
        m_loadedUnit = unit;
        // Kept with the unit, in stream offsets, so that later reads served from the buffer report
        // the loss too.
        m_unitDamage = {{unit * m_unitBytes, m_unitBytes}};
        return true;
    }
    if (!DecompressLznt1(m_stored, m_unit)) {
        error = "its compressed data is damaged at byte " + std::to_string(unit * m_unitBytes);
        return false;
    }
    m_loadedUnit = unit;
    return true;
}

// Reads up to the end of the stream: a short count without an error means the end was reached, and
// with one it tells how many bytes before the failure are good to use.
NtfsDataReader::Result NtfsDataReader::Read(std::uint64_t offset, std::span<std::byte> out) {
    Result result;
    const std::uint64_t size = m_layout.size;
    if (offset >= size || m_layout.clusterSize == 0) {
        return result;
    }
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size - offset));
    // A reference into the result, so the early returns below report what was filled so far.
    std::size_t& filled = result.count;
    while (filled < n) {
        const std::uint64_t position = offset + filled;
        // Clusters past the initialized size may be allocated but hold no stream data, so they are
        // not read.
        if (position >= m_layout.initialized) {
            std::memset(out.data() + filled, 0, n - filled);
            filled = n;
            break;
        }
        const std::size_t limit = static_cast<std::size_t>(
            std::min<std::uint64_t>(n - filled, m_layout.initialized - position));
        if (m_unitBytes == 0) {
            filled +=
                ReadPlain(position, out.subspan(filled, limit), result.error, result.unreadable);
            if (!result.error.empty()) {
                return result;
            }
            continue;
        }
        const std::uint64_t unit = position / m_unitBytes;
        const std::uint64_t inUnit = position % m_unitBytes;
        if (!LoadUnit(unit, result.error)) {
            return result;
        }
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(limit, m_unitBytes - inUnit));
        std::memcpy(out.data() + filled, m_unit.data() + inUnit, take);
        for (const ByteRange& bad : m_unitDamage) {
            const std::uint64_t from = std::max(bad.offset, position);
            // Only the damage within the bytes copied now is reported: for a lost unit at 0 to
            // 65536, a read of 1000 bytes at 60000 lists 60000 to 61000.
            const std::uint64_t to = std::min(bad.End(), position + take);
            if (from < to) {
                AddUnreadable(result.unreadable, from, to - from);
            }
        }
        filled += take;
    }
    return result;
}

}  // namespace vellora
