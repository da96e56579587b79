// The walks over the current $MFT: over the records its bitmap marks free, read several at a
// time, or over every record of every extent, and on past an extent's end while blocks hold
// records.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ntfs/mft_bitmap.h"
#include "core/ntfs/mft_block_reader.h"
#include "core/ntfs/mft_record.h"
#include "core/ntfs/ntfs_layout.h"
#include "core/ntfs/ntfs_walk.h"
#include "core/volume/device_reads.h"
#include "core/volume/read_ring.h"

namespace vellora {

using namespace ntfs;

namespace {

// The progress bar never needs more steps than this, however large the MFT.
constexpr std::uint64_t kMaxBarRange = 100000;
// The scanned count is posted every this many records.
constexpr std::uint64_t kCountPostInterval = 200;
// The longest read of records the bitmap marks free: long enough that a stretch of deleted
// records costs few requests, short enough that several are under way at once.
constexpr std::uint64_t kMaxRequestBytes = 1024 * 1024;
// Reads of at least this many bytes go through the page cache, shorter ones around it.
constexpr std::uint64_t kStretchBytes = 64 * 1024;
// The longest gap read between two wanted records of an image file.
constexpr std::uint64_t kImageFileGap = 16 * 1024;
// Rows the catalogue's columns are made room for up front. Reserved room that no row fills
// costs address space only, and growing columns of this size would copy them over and over.
constexpr std::uint64_t kReservedRows = 1000000;

}  // namespace

ScanResult NtfsWalk::Walk() {
    WorkerProgress& progress = m_context.progress;
    progress.SetCurrentItem({});
    progress.SetTitle(m_appData.m_diskRoot);
    progress.m_scannedCount = 0;
    m_appData.m_foundCount = 0;
    m_appData.ClearCatalogue();

    const std::uint64_t records = m_geometry.recordCount;
    const std::uint64_t range = std::min(records, kMaxBarRange);
    const auto barRange = static_cast<std::uint32_t>(range);
    m_context.host.SetBarRange(0, barRange);
    m_barPosition = range < 10 ? barRange : 0;
    m_context.host.SetBarPosition(m_barPosition);
    m_context.Post(WorkerMessage::ProgressItem);
    m_context.Post(WorkerMessage::ProgressTitle);
    m_context.Post(WorkerMessage::ProgressCount);

    // A deep scan reads every record anyway, and lists the ones the bitmap marks in use whose own
    // flags say deleted; without a deep scan those stay hidden, as from other tools that trust
    // the bitmap.
    progress.SetReadNote({});
    ScanResult result = ScanResult::Completed;
    if (m_context.options.deepScan) {
        ReserveRows(std::min({records, m_rowLimit, kReservedRows}));
        result = WalkEveryRecord();
    } else {
        const MftBitmap bitmap = ReadMftBitmap(m_context.volume, m_geometry);
        if (bitmap.fault == MftBitmapFault::None) {
            // Room for about a row for each record the bitmap marks free (those past its end
            // too), not for every record: the columns grow should a record hold more.
            const std::uint64_t bits = bitmap.bits.Bits();
            const std::uint64_t free = records - bitmap.bits.CountUsedOrBeyond(0, records) +
                                       (records > bits ? records - bits : 0);
            ReserveRows(std::min({free, m_rowLimit, kReservedRows}));
            result = WalkFreeRecords(bitmap.bits);
        } else {
            progress.SetReadNote(std::string("every MFT record read: ") +
                                 MftBitmapFaultText(bitmap.fault));
            ReserveRows(std::min({records, m_rowLimit, kReservedRows}));
            result = WalkEveryRecord();
        }
    }
    if (result != ScanResult::Completed) {
        return result;
    }
    m_context.Post(WorkerMessage::ProgressCount);
    m_context.host.SetBarPosition(barRange);
    return ScanResult::Completed;
}

void NtfsWalk::CountScanned(std::uint64_t scanned) {
    const std::uint64_t records = m_geometry.recordCount;
    const std::uint64_t range = std::min(records, kMaxBarRange);
    const double scale =
        records == 0 ? 0.0 : static_cast<double>(range) / static_cast<double>(records);
    const std::uint64_t before = m_context.progress.m_scannedCount.exchange(scanned);
    if (scanned / kCountPostInterval != before / kCountPostInterval) {
        m_context.Post(WorkerMessage::ProgressCount);
    }
    SetBar(
        static_cast<std::uint32_t>(std::min<double>(static_cast<double>(scanned) * scale, range)));
}

std::optional<std::uint64_t> NtfsWalk::WalkOnPastEnd(std::uint64_t position, Examined& examined) {
    const RawVolume& volume = m_context.volume;
    examined = Examined::Continue;
    std::vector<std::byte> block(m_recordSize);
    for (;;) {
        if (position > volume.Size()) {
            return std::nullopt;
        }
        const ReadResult r = volume.ReadAt(position, block.data(), m_recordSize);
        if (!r.ok || r.count != m_recordSize || !HasFileSignature(block)) {
            return position;
        }
        if (!m_walked.Contains(position) && ExamineRecord(block) == Examined::LimitReached) {
            examined = Examined::LimitReached;
            return position;
        }
        position += m_recordSize;
    }
}

ScanResult NtfsWalk::WalkFreeRecords(const ClusterBitmap& inUse) {
    RawVolume& volume = m_context.volume;
    const std::uint64_t clusterSize = m_geometry.boot.clusterSize;
    const std::uint64_t size = volume.Size();
    // Scattered records are read exactly, several requests at once; long stretches of them
    // (many deleted files in a row) through the page cache, one after another, which the
    // device streams faster than the same bytes in direct requests.
    ExactReader reader(volume);
    ExactReader stretchReader(volume, ExactReader::Caching::Keep);
    const DeviceProfile& profile = reader.Profile();
    // Folders are looked up through the exact reader for as long as it lives, however the walk
    // ends: the rows' locations wait until then, so that their folders are read many at once.
    struct LocatorReads {
        NtfsWalk& walk;
        ~LocatorReads() {
            walk.FillWalkLocations();
            walk.m_locator.ReadThrough(nullptr);
        }
    } locatorReads{*this};
    m_locator.ReadThrough(&reader);
    m_deferLocations = true;
    // Records a few apart are cheaper read together than one request each, on any device. An
    // image file's reads often come from the page cache, where every byte of a gap is copied for
    // nothing, and its device reads ahead on its own: there the gap stays short.
    const std::uint64_t deviceGap = profile.pageCache
                                        ? std::min<std::uint64_t>(profile.mergeGap, kImageFileGap)
                                        : profile.mergeGap;
    const std::uint64_t gap = std::max<std::uint64_t>(deviceGap, 4 * m_recordSize);
    const std::uint64_t longest =
        std::max<std::uint64_t>(m_recordSize, kMaxRequestBytes / m_recordSize * m_recordSize);
    std::optional<ReadRing> ring;
    ring.emplace(reader, std::max(1u, profile.requestsInFlight));
    if (!ring->Ready()) {
        ring.reset();
    }
    struct Request {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        std::size_t first = 0;  // its wanted records, [first, last) of `wanted`
        std::size_t last = 0;
        std::vector<std::byte> bytes;
        ReadResult result;
        bool done = false;
    };
    std::vector<std::uint64_t> wanted;
    std::vector<Request> requests;
    std::uint64_t scanned = 0;
    std::uint64_t recordsBefore = 0;
    std::vector<std::byte> single(m_recordSize);
    std::vector<std::byte> stretch;
    // Buffers of requests examined, for the next ones the ring hands over.
    std::vector<std::vector<std::byte>> spare;
    for (const MftExtent& extent : m_geometry.extents) {
        const std::uint64_t start = extent.lcn * clusterSize;
        const std::uint64_t end = start + extent.length * clusterSize;
        if (start > size) {
            return End(ScanResult::ScanFailed);
        }
        // The records of the extent that lie whole on the volume, the bitmap marks free and no
        // earlier walk went over.
        wanted.clear();
        requests.clear();
        const std::uint64_t first = recordsBefore;
        recordsBefore += extent.recordCount;
        for (std::uint64_t position = start, number = first; position < end;
             position += m_recordSize, ++number) {
            if (size - position < m_recordSize) {
                break;
            }
            // Eight records the bitmap marks in use are passed over at once.
            if (number % 8 == 0 && end - position > 8 * std::uint64_t{m_recordSize} &&
                size - position > 8 * std::uint64_t{m_recordSize} &&
                inUse.Byte(number / 8) == 0xFF) {
                position += 7 * std::uint64_t{m_recordSize};
                number += 7;
                continue;
            }
            if (inUse.InUse(number) || m_walked.Contains(position)) {
                continue;
            }
            if (!requests.empty() && position - requests.back().end <= gap &&
                position + m_recordSize - requests.back().start <= longest) {
                requests.back().end = position + m_recordSize;
                requests.back().last = wanted.size() + 1;
            } else {
                requests.push_back({position,
                                    position + m_recordSize,
                                    wanted.size(),
                                    wanted.size() + 1,
                                    {},
                                    {},
                                    false});
            }
            wanted.push_back(position);
        }
        // Requests are started in order, several at a time, and examined in order as they end.
        std::size_t next = 0;
        std::vector<std::size_t> bySlot(ring ? ring->Depth() : 0);
        for (std::size_t head = 0; head < requests.size(); ++head) {
            if (ring) {
                while (next < requests.size() && !ring->Full()) {
                    const Request& q = requests[next];
                    if (q.end - q.start < kStretchBytes) {
                        bySlot[ring->Start(q.start, static_cast<std::size_t>(q.end - q.start))] =
                            next;
                    }
                    ++next;
                }
                while (!requests[head].done &&
                       requests[head].end - requests[head].start < kStretchBytes) {
                    ring->Reap([&](unsigned slot, ReadResult result, const std::byte* bytes) {
                        Request& q = requests[bySlot[slot]];
                        q.result = result;
                        if (result.ok) {
                            if (!spare.empty()) {
                                q.bytes = std::move(spare.back());
                                spare.pop_back();
                            }
                            q.bytes.assign(bytes, bytes + result.count);
                        }
                        q.done = true;
                    });
                }
            }
            Request& q = requests[head];
            const auto length = static_cast<std::size_t>(q.end - q.start);
            ByteSpan bytes(q.bytes);
            if (!q.done) {
                // Read into one buffer kept for the whole walk: a fresh one for each request
                // would be zeroed and its pages faulted in every time.
                if (stretch.size() < length) {
                    stretch.resize(length);
                }
                const ExactReader& through = length < kStretchBytes ? reader : stretchReader;
                q.result = through.ReadAt(q.start, stretch.data(), length);
                bytes = ByteSpan(stretch.data(), length);
            }
            const bool whole = q.result.ok && q.result.count == length;
            for (std::size_t w = q.first; w < q.last; ++w) {
                ByteSpan block;
                if (whole) {
                    block =
                        bytes.subspan(static_cast<std::size_t>(wanted[w] - q.start), m_recordSize);
                } else {
                    // A bad area costs only the records that lie in it.
                    const ReadResult r = reader.ReadAt(wanted[w], single.data(), m_recordSize);
                    block = r.ok && r.count == m_recordSize ? ByteSpan(single) : ByteSpan();
                    if (r.unreadable > 0) {
                        m_context.unreadable.Note(UnreadableTally::Held::MftRecord, wanted[w]);
                    }
                }
                if (m_context.StopRequested()) {
                    CountScanned(scanned + (wanted[w] - start) / m_recordSize);
                    m_geometry.bitmap.Release();
                    m_context.Post(WorkerMessage::ProgressCount);
                    return ScanResult::Stopped;
                }
                if (ExamineRecord(block) == Examined::LimitReached) {
                    return End(ScanResult::LimitReached);
                }
            }
            if (q.bytes.capacity() != 0 && spare.size() < bySlot.size()) {
                spare.push_back(std::move(q.bytes));
            }
            std::vector<std::byte>().swap(q.bytes);
            CountScanned(scanned + (std::min(q.end, end) - start) / m_recordSize);
        }
        // A walk over every record steps past the volume's end when the extent does.
        if (end > size) {
            CountScanned(scanned + (size - start) / m_recordSize + 1);
            return End(ScanResult::SeekFailed);
        }
        Examined examined = Examined::Continue;
        const std::optional<std::uint64_t> stop = WalkOnPastEnd(end, examined);
        if (examined == Examined::LimitReached) {
            return End(ScanResult::LimitReached);
        }
        if (!stop) {
            return End(ScanResult::SeekFailed);
        }
        scanned += (*stop - start) / m_recordSize;
        CountScanned(scanned);
        m_walked.Add(start, *stop);
    }
    return ScanResult::Completed;
}

void NtfsWalk::FillWalkLocations() {
    m_deferLocations = false;
    std::vector<std::uint64_t> parents;
    parents.reserve(m_walkLocations.size());
    for (const WalkLocation& w : m_walkLocations) {
        parents.push_back(w.parent);
    }
    m_locator.Preload(parents);
    for (const WalkLocation& w : m_walkLocations) {
        m_appData.m_folders[w.row] = m_locator.LocationOf(w.parent);
    }
    std::vector<WalkLocation>().swap(m_walkLocations);
}

ScanResult NtfsWalk::WalkEveryRecord() {
    WorkerProgress& progress = m_context.progress;
    RawVolume& volume = m_context.volume;
    const std::uint64_t records = m_geometry.recordCount;
    const std::uint64_t range = std::min(records, kMaxBarRange);
    const double scale =
        records == 0 ? 0.0 : static_cast<double>(range) / static_cast<double>(records);
    const std::uint64_t clusterSize = m_geometry.boot.clusterSize;
    MftBlockReader reader(volume, m_recordSize);
    WalkedPositions& walked = m_walked;
    std::uint64_t scanned = 0;
    for (const MftExtent& extent : m_geometry.extents) {
        const std::uint64_t start = extent.lcn * clusterSize;
        const std::uint64_t end = start + extent.length * clusterSize;
        if (start > volume.Size()) {
            return End(ScanResult::ScanFailed);
        }
        std::uint64_t position = start;
        ByteSpan block = reader.BlockAt(position);
        for (;;) {
            // Blocks past the extent's end are still examined while they hold records.
            if (position >= end && (block.empty() || !HasFileSignature(block))) {
                break;
            }
            if (block.empty() && volume.Unreadable().Touches(position, m_recordSize)) {
                m_context.unreadable.Note(UnreadableTally::Held::MftRecord, position);
            }
            if (!walked.Contains(position) && ExamineRecord(block) == Examined::LimitReached) {
                return End(ScanResult::LimitReached);
            }
            position += m_recordSize;
            if (position > volume.Size()) {
                return End(ScanResult::SeekFailed);
            }
            block = reader.BlockAt(position);
            progress.m_scannedCount = ++scanned;
            if (scanned % kCountPostInterval == 0) {
                m_context.Post(WorkerMessage::ProgressCount);
            }
            SetBar(static_cast<std::uint32_t>(
                std::min<double>(static_cast<double>(scanned) * scale, range)));
            if (m_context.StopRequested()) {
                m_geometry.bitmap.Release();
                m_context.Post(WorkerMessage::ProgressCount);
                return ScanResult::Stopped;
            }
        }
        walked.Add(start, position);
    }
    return ScanResult::Completed;
}

}  // namespace vellora
