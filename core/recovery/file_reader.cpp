/*
 * Turns a FileLayout into a stream of chunks, handed in file order to a sink, with the clusters
 * each chunk stands for. Resident data goes out in one call; a byte source is read through its own
 * reader, and plain pieces are read from the volume into the caller's buffer. Both reading paths
 * pass chunks with unreadable bytes through one helper, which records those bytes and replaces
 * them with holes or zeros. The sinks steer the loops: Continue goes on, Stop ends early and Fail
 * ends as a failure. Without a list to record unreadable bytes in, meeting one inside the file is
 * a failure.
 */
#include "core/recovery/file_reader.h"

#include <algorithm>
#include <cstring>

namespace vellora {

// Up to four ranges are named one by one, with inclusive ends: {512, 512} gives "its bytes 512 to
// 1023". From five on, only the total, the number of places and the first offset are given, which
// keeps the message short.
std::string UnreadableReason(const std::vector<ByteRange>& ranges) {
    constexpr std::size_t kNamed = 4;
    std::uint64_t total = 0;
    for (const ByteRange& r : ranges) {
        total += r.length;
    }
    if (ranges.empty()) {
        return "it could not be read (input/output error)";
    }
    if (ranges.size() > kNamed) {
        return std::to_string(total) + " of its bytes, in " + std::to_string(ranges.size()) +
               " places from byte " + std::to_string(ranges.front().offset) +
               " on, could not be read (input/output error)";
    }
    std::string text = ranges.size() == 1 && ranges[0].length == 1 ? "its byte " : "its bytes ";
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (i > 0) {
            text += i + 1 == ranges.size() ? " and " : ", ";
        }
        text += std::to_string(ranges[i].offset);
        if (ranges[i].length > 1) {
            text += " to " + std::to_string(ranges[i].End() - 1);
        }
    }
    return text + " could not be read (input/output error)";
}

// Compares only with the last entry, so ranges have to arrive in file order. Touching ranges
// merge: {0, 512} followed by {512, 512} becomes {0, 1024}.
void AddFileRange(std::vector<ByteRange>& list, ByteRange range) {
    if (range.length == 0) {
        return;
    }
    if (!list.empty() && list.back().End() >= range.offset) {
        // The larger end is kept, so a range lying inside the last one does not shorten it.
        list.back().length = std::max(list.back().End(), range.End()) - list.back().offset;
        return;
    }
    list.push_back(range);
}

namespace {

// Hands on `chunk`, the file's bytes from `at` on, of which `bad` (file positions, in order)
// could not be read: as holes when the copy leaves them unwritten, else as zeros. Those below
// `size` (a cluster's tail past the file's end is not the file's) go to `unreadable`.
ChunkAction Deliver(std::span<std::byte> chunk, std::uint64_t at, const std::vector<ByteRange>& bad,
                    std::uint64_t size, std::uint32_t clusterSize, const ChunkSink& sink,
                    const HoleSink& holes, std::vector<ByteRange>& unreadable) {
    // Rounds up, so a partial cluster counts as one: 4097 bytes with 4096-byte clusters are 2.
    const auto clustersOf = [&](std::uint64_t bytes) {
        return bytes / clusterSize + (bytes % clusterSize != 0 ? 1 : 0);
    };
    // With a size of 5000, a bad range of 512 bytes at 4608 is recorded as 392 bytes.
    for (const ByteRange& b : bad) {
        if (b.offset < size) {
            AddFileRange(unreadable, {b.offset, std::min(b.End(), size) - b.offset});
        }
    }
    // Each bad range must lie inside the chunk, since its distance from `at` indexes the buffer
    // directly.
    if (!holes) {
        for (const ByteRange& b : bad) {
            std::memset(chunk.data() + (b.offset - at), 0, static_cast<std::size_t>(b.length));
        }
        return sink(ByteSpan(chunk.data(), chunk.size()), clustersOf(chunk.size()));
    }
    // Good stretches and holes alternate in file order, so the receiver's position stays right.
    // For a 4096-byte chunk at 0 with 512 bad bytes at 1024, the sink gets 1024 bytes, the hole
    // sink 512, and the sink the last 2560.
    std::uint64_t pos = at;
    const std::uint64_t end = at + chunk.size();
    for (const ByteRange& b : bad) {
        if (b.offset > pos) {
            const ChunkAction a =
                sink(ByteSpan(chunk.data() + (pos - at), static_cast<std::size_t>(b.offset - pos)),
                     clustersOf(b.offset - pos));
            if (a != ChunkAction::Continue) {
                return a;
            }
        }
        const ChunkAction a = holes(b.length, clustersOf(b.length));
        if (a != ChunkAction::Continue) {
            return a;
        }
        pos = b.End();
    }
    if (pos < end) {
        return sink(ByteSpan(chunk.data() + (pos - at), static_cast<std::size_t>(end - pos)),
                    clustersOf(end - pos));
    }
    return ChunkAction::Continue;
}

ReadEnd ReadFromSource(FileByteSource& source, std::uint64_t size, std::uint32_t clusterSize,
                       std::span<std::byte> buffer, const ChunkSink& sink, std::string& reason,
                       const HoleSink& holes, std::vector<ByteRange>* unreadable) {
    const auto clustersOf = [&](std::uint64_t bytes) {
        return bytes / clusterSize + (bytes % clusterSize != 0 ? 1 : 0);
    };
    std::uint64_t offset = 0;
    while (offset < size) {
        // A hole may run past the row's size, so it is cut there.
        const std::uint64_t zeros = std::min(source.ZerosAt(offset), size - offset);
        ChunkAction action = ChunkAction::Continue;
        if (zeros > 0 && holes) {
            // Whole: skipping a hole costs the same whatever its length, and a damaged size
            // may claim exabytes of it.
            action = holes(zeros, clustersOf(zeros));
            offset += zeros;
        } else if (zeros > 0) {
            // Without a hole sink the zeros are written out through the buffer, at most one buffer
            // at a time.
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(zeros, buffer.size()));
            std::memset(buffer.data(), 0, n);
            action = sink(ByteSpan(buffer.data(), n), clustersOf(n));
            offset += n;
        } else {
            // With a hole sink the read ends where the next hole begins, so that the hole is
            // skipped rather than read as zeros. The minimum of 1 keeps `want` from being 0, which
            // would let the loop stand still.
            const std::uint64_t most = std::min<std::uint64_t>(size - offset, buffer.size());
            const std::size_t want = static_cast<std::size_t>(
                holes ? std::max<std::uint64_t>(source.DataBeforeHole(offset, most), 1) : most);
            const std::size_t got = source.Read(offset, buffer.subspan(0, want), reason);
            // Taken after every Read, because the source empties its list on each call: these
            // ranges belong to this read alone.
            const std::vector<ByteRange> bad = source.TakeUnreadable();
            if (!bad.empty() && unreadable == nullptr) {
                reason = UnreadableReason(bad);
                return ReadEnd::Failed;
            }
            if (got > 0 && !bad.empty()) {
                action = Deliver(buffer.subspan(0, got), offset, bad, size, clusterSize, sink,
                                 holes, *unreadable);
            } else if (got > 0) {
                action = sink(ByteSpan(buffer.data(), got), clustersOf(got));
            }
            offset += got;
            // Bytes that did arrive have already been handed on. A read of 0 bytes also ends here,
            // so the loop cannot spin, and a short read counts as a failure even if the sink
            // answered Stop.
            if (action != ChunkAction::Fail && got < want) {
                if (reason.empty()) {
                    reason = "its data ends before its size";
                }
                return ReadEnd::Failed;
            }
        }
        if (action == ChunkAction::Fail) {
            return ReadEnd::Failed;
        }
        if (action == ChunkAction::Stop) {
            return ReadEnd::Stopped;
        }
    }
    return ReadEnd::Done;
}

}  // namespace

// Pieces are read to their full length, not cut at `size`, so a sink may receive the tail of the
// last cluster and has to cut it itself. `layout.error` is not looked at here; callers check it
// first.
ReadEnd ReadFileBytes(const RawVolume& volume, const FileLayout& layout, std::uint64_t size,
                      std::uint32_t clusterSize, std::span<std::byte> buffer, const ChunkSink& sink,
                      std::string& reason, const HoleSink& holes,
                      std::vector<ByteRange>* unreadable) {
    // Comes before the geometry check because resident data needs neither buffer nor cluster size;
    // ReadFileRange passes an empty buffer for it. It occupies no clusters of its own, hence the
    // 0.
    if (layout.resident) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, layout.residentData.size()));
        const ChunkAction action = sink(ByteSpan(layout.residentData.data(), n), 0);
        return action == ChunkAction::Fail ? ReadEnd::Failed : ReadEnd::Done;
    }
    // An empty buffer would make every read 0 bytes long, and the cluster counts divide by
    // `clusterSize`.
    if (buffer.empty() || clusterSize == 0) {
        reason = "the volume's geometry is not known";
        return ReadEnd::Failed;
    }
    if (layout.source) {
        return ReadFromSource(*layout.source, size, clusterSize, buffer, sink, reason, holes,
                              unreadable);
    }
    // The file position reached, counted across all pieces; it turns volume offsets into file
    // positions and tells whether bytes of the file are still owed.
    std::uint64_t delivered = 0;
    for (const DataPiece& piece : layout.pieces) {
        std::uint64_t offset = piece.offset;
        std::uint64_t left = piece.length;
        while (left > 0) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            const ReadResult r = volume.ReadAt(offset, buffer.data(), want);
            if (r.unreadable > 0) {
                // The part of the request that lies on the volume; the rest has no bytes to
                // deliver.
                const std::size_t held =
                    static_cast<std::size_t>(std::min<std::uint64_t>(want, volume.Size() - offset));
                std::vector<ByteRange> bad;
                for (const ByteRange& b : volume.Unreadable().Within(offset, held)) {
                    // From volume offset to file position: with 8192 bytes delivered and a read at
                    // 1000000, a bad byte at 1000512 is file byte 8704.
                    bad.push_back({delivered + (b.offset - offset), b.length});
                }
                // The ranges are in order, so the first one decides. Bad bytes at or past `size`
                // are only cluster tail and do not fail the file.
                if (unreadable == nullptr && !bad.empty() && bad.front().offset < size) {
                    reason = UnreadableReason(bad);
                    return ReadEnd::Failed;
                }
                std::vector<ByteRange> ignored;
                const ChunkAction action =
                    Deliver(buffer.subspan(0, held), delivered, bad, size, clusterSize, sink, holes,
                            unreadable ? *unreadable : ignored);
                delivered += held;
                if (action == ChunkAction::Fail) {
                    return ReadEnd::Failed;
                }
                offset += want;
                left -= want;
                if (action == ChunkAction::Stop) {
                    return ReadEnd::Stopped;
                }
                if (held < want && delivered < size) {
                    reason = "its data runs past the end of the volume";
                    return ReadEnd::Failed;
                }
                continue;
            }
            // Finding nothing is an error only while the file still lacks bytes. A piece may reach
            // past the data, as FAT's extra cluster does, and so past the volume's end.
            if (r.count == 0 && delivered < size) {
                reason = offset > volume.Size()
                             ? "its data lies past the end of the volume"
                             : "reading the volume failed at byte " + std::to_string(offset);
                return ReadEnd::Failed;
            }
            delivered += r.count;
            // When nothing was read, the rest of the piece is taken in one step, which ends the
            // loop and still reports its clusters. An 8192-byte FAT file in the last two 4096-byte
            // clusters has a 12288-byte piece: with a 4096-byte buffer, the third read gives an
            // empty chunk that counts 1 cluster.
            const std::uint64_t step = r.count == 0 ? left : want;
            const ChunkAction action =
                sink(ByteSpan(buffer.data(), r.count), (step + clusterSize - 1) / clusterSize);
            if (action == ChunkAction::Fail) {
                return ReadEnd::Failed;
            }
            offset += step;
            left -= step;
            if (action == ChunkAction::Stop) {
                return ReadEnd::Stopped;
            }
            if (r.count < want && delivered < size) {
                // The volume ended inside the file's data.
                reason = "its data runs past the end of the volume";
                return ReadEnd::Failed;
            }
        }
    }
    // Pieces that add up to less than `size` also end here; filling up to the size is left to the
    // caller.
    return ReadEnd::Done;
}

}  // namespace vellora
