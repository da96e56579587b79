#include "core/carving/carving_pass.h"

#include <algorithm>
#include <array>

#include "core/catalogue/sweep_progress.h"
#include "core/volume/device_reads.h"

namespace vellora::carving {
namespace {

constexpr std::uint64_t kSector = CarvingPass::kSector;
// How far before the place a walk broke the other file may begin: a walk reads a few bytes into
// it before its checks fail.
constexpr std::uint64_t kGapLookBack = 8 * kSector;
// The most bytes of live files one gap may span.
constexpr std::uint64_t kMaxLiveGap = std::uint64_t{64} << 20;
// Bytes hashed at each end of a file to tell copies apart before their bytes are compared.
constexpr std::size_t kHashedEnd = 64 * 1024;
constexpr std::size_t kCompareChunk = 64 * 1024;

std::uint64_t RoundUpToSector(std::uint64_t bytes) {
    return bytes > ~std::uint64_t{0} - (kSector - 1) ? ~std::uint64_t{0} & ~(kSector - 1)
                                                     : (bytes + kSector - 1) / kSector * kSector;
}

// The bytes of a volume with one stretch left out: what a walk reads of a file written around
// another one.
class GapSource final : public CarveSource {
  public:
    GapSource(CarveSource& inner, std::uint64_t gapBegin, std::uint64_t gapEnd)
        : m_inner(inner), m_begin(gapBegin), m_skip(gapEnd - gapBegin) {}
    std::uint64_t Size() const override {
        return m_inner.Size() > m_skip ? m_inner.Size() - m_skip : 0;
    }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> out) override {
        std::size_t done = 0;
        if (offset < m_begin) {
            const std::size_t before =
                static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_begin - offset));
            done = m_inner.ReadAt(offset, out.first(before));
            if (done < before || done == out.size()) {
                return done;
            }
        }
        const std::uint64_t at = offset + done;
        return done + m_inner.ReadAt(at + m_skip, out.subspan(done));
    }

  private:
    CarveSource& m_inner;
    std::uint64_t m_begin;
    std::uint64_t m_skip;
};

// A carved file's bytes in file order, read through `source`.
std::size_t ReadPlace(CarveSource& source, const CarvedPlace& place, std::uint64_t offset,
                      std::span<std::byte> out) {
    std::size_t done = 0;
    for (const CarvedPiece& piece : place.pieces) {
        if (done == out.size()) {
            break;
        }
        if (offset >= piece.length) {
            offset -= piece.length;
            continue;
        }
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(out.size() - done, piece.length - offset));
        const std::size_t got = source.ReadAt(piece.offset + offset, out.subspan(done, want));
        done += got;
        if (got < want) {
            break;
        }
        offset = 0;
    }
    return done;
}

std::uint64_t Fnv(std::uint64_t hash, std::span<const std::byte> bytes) {
    for (const std::byte b : bytes) {
        hash = (hash ^ static_cast<std::uint8_t>(b)) * 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace

std::vector<CarveType> DefaultCarveTypes() {
    std::vector<CarveType> types;
    for (const auto list : {ImageCarveTypes(), MediaAndDocumentCarveTypes()}) {
        types.insert(types.end(), list.begin(), list.end());
    }
    return types;
}

// The piece the pass was shown, and the volume for what lies past it.
class CarvingPass::PieceSource final : public CarveSource {
  public:
    PieceSource(const RawVolume& volume, std::uint64_t offset, ByteSpan bytes,
                std::uint64_t& readAhead)
        : m_volume(volume), m_offset(offset), m_bytes(bytes), m_readAhead(readAhead) {}
    std::uint64_t Size() const override { return m_volume.Size(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> out) override {
        std::size_t done = 0;
        if (offset >= m_offset && offset - m_offset < m_bytes.size()) {
            done = static_cast<std::size_t>(
                std::min<std::uint64_t>(out.size(), m_bytes.size() - (offset - m_offset)));
            std::copy_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(offset - m_offset), done,
                        out.begin());
        }
        if (done < out.size()) {
            const ReadResult r =
                m_volume.ReadAt(offset + done, out.data() + done, out.size() - done);
            m_readAhead += r.count;
            done += r.count;
        }
        return done;
    }

  private:
    const RawVolume& m_volume;
    std::uint64_t m_offset;
    ByteSpan m_bytes;
    std::uint64_t& m_readAhead;
};

CarvingPass::CarvingPass(const RawVolume& volume, std::vector<CarveType> types, Limits limits)
    : m_volume(volume), m_types(std::move(types)), m_limits(limits) {}

void CarvingPass::Claim(std::uint64_t offset, std::uint64_t length) {
    if (length == 0) {
        return;
    }
    const std::uint64_t end =
        length > ~std::uint64_t{0} - offset ? ~std::uint64_t{0} : offset + length;
    m_claims.emplace_back(offset, end);
    m_claimsSorted = false;
}

void CarvingPass::SetLiveTest(LiveTest live) {
    m_live = std::move(live);
}

bool CarvingPass::Claimed(std::uint64_t offset) {
    if (!m_claimsSorted) {
        // Sorted and joined where they overlap, so the cursor below finds its place at once.
        std::sort(m_claims.begin(), m_claims.end());
        std::size_t kept = 0;
        for (const auto& claim : m_claims) {
            if (kept != 0 && claim.first <= m_claims[kept - 1].second) {
                m_claims[kept - 1].second = std::max(m_claims[kept - 1].second, claim.second);
            } else {
                m_claims[kept++] = claim;
            }
        }
        m_claims.resize(kept);
        m_claimsSorted = true;
        m_claimCursor = 0;
    }
    // Sectors are looked at in offset order: the cursor only moves forward, but a pass may
    // begin again lower down (pieces overlap), so it steps back when asked below it.
    while (m_claimCursor > 0 && m_claims[m_claimCursor - 1].second > offset) {
        --m_claimCursor;
    }
    while (m_claimCursor < m_claims.size() && m_claims[m_claimCursor].second <= offset) {
        ++m_claimCursor;
    }
    return m_claimCursor < m_claims.size() && m_claims[m_claimCursor].first <= offset;
}

void CarvingPass::Look(std::uint64_t offset, ByteSpan bytes) {
    if (m_beforeFirstLook) {
        const auto hook = std::move(m_beforeFirstLook);
        m_beforeFirstLook = nullptr;
        hook(*this);
    }
    if (m_types.empty() || bytes.empty() || m_full) {
        return;
    }
    const std::uint64_t end = offset + bytes.size();
    PieceSource source(m_volume, offset, bytes, m_readAhead);
    std::uint64_t at = RoundUpToSector(std::max(m_next, offset));
    while (at < end && !m_full) {
        const std::uint64_t here = at;
        at += kSector;
        if (here < m_skipUntil) {
            at = std::max(at, RoundUpToSector(m_skipUntil));
            continue;
        }
        if (const auto skip =
                std::find_if(m_skips.begin(), m_skips.end(),
                             [&](const auto& s) { return s.first <= here && here < s.second; });
            skip != m_skips.end()) {
            at = std::max(at, RoundUpToSector(skip->second));
            continue;
        }
        if (Claimed(here)) {
            continue;
        }
        if (m_live) {
            if (const std::uint64_t live = m_live(here); live != 0) {
                at = std::max(at, RoundUpToSector(here + std::min(live, end - here)));
                continue;
            }
        }
        const ByteSpan head =
            bytes.subspan(static_cast<std::size_t>(here - offset),
                          static_cast<std::size_t>(std::min<std::uint64_t>(kSector, end - here)));
        TryAt(here, head, source);
    }
    m_next = std::max(m_next, end);
    // Second pieces wholly behind the pass are no longer needed.
    std::erase_if(m_skips, [&](const auto& s) { return s.second <= m_next; });
}

void CarvingPass::TryAt(std::uint64_t start, ByteSpan head, CarveSource& source) {
    const std::uint64_t size = source.Size();
    if (start >= size) {
        return;
    }
    const std::uint64_t limit = std::min(m_limits.walkLimit, size - start);
    for (const CarveType& type : m_types) {
        if (type.starts == nullptr || type.walk == nullptr || !type.starts(head)) {
            continue;
        }
        std::optional<CarvedFile> file = type.walk(source, start, limit);
        // A walk that claims nothing, or more than it was allowed, found no file.
        if (!file || file->length == 0 || file->length > limit) {
            continue;
        }
        CarvedPlace place;
        place.pieces[0] = {start, file->length};
        if (file->check == CarveCheck::Broken) {
            TryTwoPieces(type, start, source, *file, place);
        }
        if (file->check == CarveCheck::Whole) {
            m_skipUntil = place.pieces[0].offset + place.pieces[0].length;
            if (place.pieces[1].length != 0) {
                m_skips.emplace_back(place.pieces[1].offset,
                                     place.pieces[1].offset + place.pieces[1].length);
            }
        }
        Keep(place, *file, source);
        return;
    }
}

std::uint64_t CarvingPass::LiveRunEnd(std::uint64_t offset, std::uint64_t farthest) const {
    std::uint64_t at = offset;
    while (at < farthest) {
        const std::uint64_t live = m_live ? m_live(at) : 0;
        if (live == 0) {
            break;
        }
        at = live > farthest - at ? farthest : at + live;
    }
    return at;
}

bool CarvingPass::TryTwoPieces(const CarveType& type, std::uint64_t start, CarveSource& source,
                               CarvedFile& file, CarvedPlace& place) {
    const std::uint64_t size = source.Size();
    const std::uint64_t broke = start + file.length;
    const std::uint64_t last = broke / kSector * kSector;
    const std::uint64_t first =
        std::max(start + kSector, last > kGapLookBack ? last - kGapLookBack : 0);
    std::array<std::byte, kSector> head{};
    for (std::uint64_t gap = first; gap <= last && gap < size; gap += kSector) {
        std::uint64_t gapEnd = 0;
        if (m_live && m_live(gap) != 0) {
            gapEnd = LiveRunEnd(gap, std::min(size, gap + kMaxLiveGap));
        } else {
            const std::size_t got = source.ReadAt(gap, head);
            const ByteSpan other(head.data(), got);
            for (const CarveType& t : m_types) {
                if (t.starts == nullptr || t.walk == nullptr || got == 0 || !t.starts(other)) {
                    continue;
                }
                const auto inner = t.walk(source, gap, std::min(m_limits.walkLimit, size - gap));
                if (inner && inner->check == CarveCheck::Whole && inner->length != 0 &&
                    inner->length <= size - gap) {
                    gapEnd = gap + RoundUpToSector(inner->length);
                }
                break;
            }
        }
        if (gapEnd <= gap || gapEnd >= size) {
            continue;
        }
        // One gap, the first one found: the file goes on right after the other file's blocks.
        GapSource joined(source, gap, gapEnd);
        const std::uint64_t limit = std::min(m_limits.walkLimit, joined.Size() - start);
        const auto again = type.walk(joined, start, limit);
        if (!again || again->check != CarveCheck::Whole || again->length <= gap - start ||
            again->length > limit) {
            return false;
        }
        file = *again;
        place.pieces[0] = {start, gap - start};
        place.pieces[1] = {gapEnd, again->length - (gap - start)};
        return true;
    }
    return false;
}

void CarvingPass::Keep(const CarvedPlace& place, const CarvedFile& file, CarveSource& source) {
    const std::uint64_t length = place.Length();
    if (length < m_limits.minSize) {
        return;
    }
    // The same bytes found twice (a copy, a backup) are one file.
    std::vector<std::byte> ends(
        static_cast<std::size_t>(std::min<std::uint64_t>(length, 2 * kHashedEnd)));
    const std::size_t headBytes = std::min(ends.size(), kHashedEnd);
    std::size_t got = ReadPlace(source, place, 0, std::span(ends).first(headBytes));
    if (ends.size() > headBytes) {
        got += ReadPlace(source, place, length - (ends.size() - headBytes),
                         std::span(ends).subspan(headBytes));
    }
    const std::uint64_t hash = Fnv(0xcbf29ce484222325ULL ^ length, std::span(ends).first(got));
    const auto [from, to] = m_hashes.equal_range(hash);
    for (auto it = from; it != to; ++it) {
        if (m_finds[it->second].place.Length() == length &&
            SameBytes(m_finds[it->second].place, place, source)) {
            return;
        }
    }
    if (m_finds.size() >= m_limits.maxFinds) {
        m_full = true;
        return;
    }
    m_hashes.emplace(hash, m_finds.size());
    m_finds.push_back({place, file});
    if (m_limits.found != nullptr) {
        ++*m_limits.found;
    }
}

bool CarvingPass::SameBytes(const CarvedPlace& a, const CarvedPlace& b, CarveSource& source) const {
    std::vector<std::byte> left(kCompareChunk);
    std::vector<std::byte> right(kCompareChunk);
    const std::uint64_t length = a.Length();
    for (std::uint64_t at = 0; at < length; at += kCompareChunk) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kCompareChunk, length - at));
        const std::size_t l = ReadPlace(source, a, at, std::span(left).first(want));
        const std::size_t r = ReadPlace(source, b, at, std::span(right).first(want));
        if (l != want || r != want ||
            !std::equal(left.begin(), left.begin() + want, right.begin())) {
            return false;
        }
    }
    return true;
}

ScanResult CarvingPass::CarveWhole(ScanContext& context) {
    const std::uint64_t total = context.volume.Size();
    SweepProgress progress(context, total);
    ScanResult result = ScanResult::Completed;
    VolumeSweep sweep(context.volume, 0, total);
    sweep.Run([&](std::uint64_t offset, ByteSpan bytes, bool) {
        if (context.StopRequested()) {
            result = ScanResult::Stopped;
            return false;
        }
        Look(offset, bytes);
        progress.Advance(offset + bytes.size());
        context.Post(WorkerMessage::ProgressCount);
        return true;
    });
    context.unreadable.NoteSectors(UnreadableTally::Held::DeepScanSector,
                                   (sweep.UnreadableBytes() + 511) / 512);
    return result;
}

}  // namespace vellora::carving
