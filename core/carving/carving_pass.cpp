#include "core/carving/carving_pass.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "core/catalogue/sweep_progress.h"
#include "core/common/job_threads.h"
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

// The piece the pass was shown, and the volume for what lies past it. Where reading ahead is
// held back, a read past the piece gives no bytes and is noted: the walk waits for the next one.
class CarvingPass::PieceSource final : public CarveSource {
  public:
    PieceSource(const RawVolume& volume, std::uint64_t offset, ByteSpan bytes,
                std::uint64_t& readAhead, bool mayReadAhead)
        : m_volume(volume),
          m_offset(offset),
          m_bytes(bytes),
          m_readAhead(readAhead),
          m_mayReadAhead(mayReadAhead) {}
    std::uint64_t Size() const override { return m_volume.Size(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> out) override {
        std::size_t done = 0;
        if (offset >= m_offset && offset - m_offset < m_bytes.size()) {
            done = static_cast<std::size_t>(
                std::min<std::uint64_t>(out.size(), m_bytes.size() - (offset - m_offset)));
            std::copy_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(offset - m_offset), done,
                        out.begin());
        }
        if (done < out.size() && !m_mayReadAhead && offset + done >= m_offset + m_bytes.size() &&
            offset + done < m_volume.Size()) {
            m_wantedMore = true;
            return done;
        }
        if (done < out.size()) {
            const ReadResult r =
                m_volume.ReadAt(offset + done, out.data() + done, out.size() - done);
            m_readAhead += r.count;
            done += r.count;
        }
        return done;
    }
    // Whether a walk asked for bytes past the piece since the last Reset.
    bool WantedMore() const { return m_wantedMore; }
    void Reset() { m_wantedMore = false; }
    // Past the walks, reads go where they must (an earlier find's second piece, for copies).
    bool MayReadAhead() const { return m_mayReadAhead; }
    void SetMayReadAhead(bool may) { m_mayReadAhead = may; }

  private:
    const RawVolume& m_volume;
    std::uint64_t m_offset;
    ByteSpan m_bytes;
    std::uint64_t& m_readAhead;
    bool m_mayReadAhead;
    bool m_wantedMore = false;
};

CarvingPass::CarvingPass(const RawVolume& volume, std::vector<CarveType> types, Limits limits)
    : m_volume(volume), m_types(std::move(types)), m_limits(limits) {}

CarvingPass::~CarvingPass() = default;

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
    if (!m_carry.empty()) {
        const std::uint64_t carryEnd = m_carryStart + m_carry.size();
        if (end <= carryEnd) {
            return;  // nothing new
        }
        if (offset > carryEnd) {
            Flush();  // a stretch the pass does not read lies between
        } else {
            // The piece goes on from the kept bytes: the walk that waited sees both.
            const auto fresh = bytes.subspan(static_cast<std::size_t>(carryEnd - offset));
            m_carry.insert(m_carry.end(), fresh.begin(), fresh.end());
            NoteLive(carryEnd, end);
            if (m_carry.size() < kBatch) {
                return;
            }
            m_carryLive.clear();
            const std::vector<std::byte> joined = std::move(m_carry);
            m_carry.clear();
            LookAt(m_carryStart, joined, false);
            return;
        }
    }
    if (bytes.size() < kBatch) {
        // Kept until a batch's worth has come, so that many walks run at once.
        m_carryStart = offset;
        m_carry.assign(bytes.begin(), bytes.end());
        m_carryLive.clear();
        NoteLive(offset, end);
        return;
    }
    LookAt(offset, bytes, false);
}

void CarvingPass::NoteLive(std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t probe = RoundUpToSector(from); m_live && probe < to;) {
        const std::uint64_t live = m_live(probe);
        if (live == 0) {
            probe += kSector;
            continue;
        }
        const std::uint64_t liveEnd = live > to - probe ? to : probe + live;
        if (!m_carryLive.empty() && m_carryLive.back().second >= probe) {
            m_carryLive.back().second = std::max(m_carryLive.back().second, liveEnd);
        } else {
            m_carryLive.emplace_back(probe, liveEnd);
        }
        probe = RoundUpToSector(liveEnd);
    }
}

void CarvingPass::Flush() {
    if (m_carry.empty()) {
        return;
    }
    std::vector<std::byte> bytes = std::move(m_carry);
    m_carry.clear();
    // The engine's live test may be gone: the live files' bytes noted when the walk waited.
    LiveTest live = std::move(m_live);
    m_live = [noted = m_carryLive](std::uint64_t offset) -> std::uint64_t {
        const auto after =
            std::upper_bound(noted.begin(), noted.end(), offset,
                             [](std::uint64_t at, const auto& run) { return at < run.first; });
        return after != noted.begin() && offset < std::prev(after)->second
                   ? std::prev(after)->second - offset
                   : 0;
    };
    LookAt(m_carryStart, bytes, true);
    m_live = std::move(live);
    m_carryLive.clear();
}

void CarvingPass::LookAt(std::uint64_t offset, ByteSpan bytes, bool last) {
    const std::uint64_t end = offset + bytes.size();
    const bool mayReadAhead = last || bytes.size() >= kMaxCarry;
    PieceSource source(m_volume, offset, bytes, m_readAhead, mayReadAhead);
    std::uint64_t at = RoundUpToSector(std::max(m_next, offset));
    WalkAhead(offset, bytes, at, mayReadAhead);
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
        if (TryAt(here, head, source) == Tried::NeedsMore) {
            // Kept from this walk's start on, with where live files lie in it, for the next piece.
            m_carryStart = here;
            m_carry.assign(bytes.begin() + static_cast<std::ptrdiff_t>(here - offset), bytes.end());
            m_carryLive.clear();
            NoteLive(here, end);
            m_next = here;
            return;
        }
    }
    m_next = std::max(m_next, end);
    // Second pieces wholly behind the pass are no longer needed.
    std::erase_if(m_skips, [&](const auto& s) { return s.second <= m_next; });
    m_prewalks.clear();
}

void CarvingPass::WalkAhead(std::uint64_t offset, ByteSpan bytes, std::uint64_t at,
                            bool mayReadAhead) {
    // Photos are checked by decoding them whole, which costs far more than reading them: the
    // walks of a batch run at once. Each walk's answer depends only on the bytes it reads, so
    // the pass's answers are those of walking one sector after another.
    static const unsigned kThreads =
        std::min(8u, std::max(1u, std::thread::hardware_concurrency())) - 1;
    if (kThreads == 0 || m_types.empty()) {
        return;
    }
    const std::uint64_t end = offset + bytes.size();
    const std::uint64_t size = m_volume.Size();
    // In rounds of a few walks per thread: a place inside a file a round walked whole is left
    // out of the next, as the pass leaves it out, so that files inside files (a thumbnail, or a
    // crafted photo inside a photo inside a photo) cost no more walks than the pass makes.
    const std::size_t round = 2 * (std::size_t{kThreads} + 1);
    std::uint64_t here = std::max(at, RoundUpToSector(m_skipUntil));
    while (here < end) {
        std::vector<std::uint64_t> starts;
        for (; here < end && starts.size() < round; here += kSector) {
            if (m_prewalks.contains(here) || Claimed(here)) {
                continue;
            }
            if (m_live) {
                if (const std::uint64_t live = m_live(here); live != 0) {
                    here = RoundUpToSector(here + std::min(live, end - here)) - kSector;
                    continue;
                }
            }
            const ByteSpan head = bytes.subspan(
                static_cast<std::size_t>(here - offset),
                static_cast<std::size_t>(std::min<std::uint64_t>(kSector, end - here)));
            if (std::any_of(m_types.begin(), m_types.end(), [&](const CarveType& type) {
                    return type.starts != nullptr && type.walk != nullptr && type.starts(head);
                })) {
                starts.push_back(here);
            }
        }
        if (starts.size() < 2 && here >= end && m_prewalks.empty()) {
            return;  // one walk or none: the pass walks it itself
        }
        if (starts.empty()) {
            return;
        }
        if (!m_threads) {
            m_threads = std::make_unique<JobThreads>(kThreads);
        }
        std::vector<struct Prewalk> walks(starts.size());
        const std::function<void(std::size_t)> job = [&](std::size_t i) {
            const std::uint64_t start = starts[i];
            struct Prewalk& walk = walks[i];
            walk.type = m_types.size();
            PieceSource source(m_volume, offset, bytes, walk.readAhead, mayReadAhead);
            const ByteSpan head = bytes.subspan(
                static_cast<std::size_t>(start - offset),
                static_cast<std::size_t>(std::min<std::uint64_t>(kSector, end - start)));
            const std::uint64_t limit = std::min(m_limits.walkLimit, size - start);
            for (std::size_t t = 0; t < m_types.size(); ++t) {
                const CarveType& type = m_types[t];
                if (type.starts == nullptr || type.walk == nullptr || !type.starts(head)) {
                    continue;
                }
                std::optional<CarvedFile> file = type.walk(source, start, limit);
                if (source.WantedMore()) {
                    walk.wantedMore = true;
                    return;
                }
                if (file && file->length != 0 && file->length <= limit) {
                    walk.type = t;
                    walk.file = std::move(file);
                    return;
                }
            }
        };
        m_threads->Run(starts.size(), job);
        // A walk that asked for bytes past the piece walks again once the next piece joins it.
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const struct Prewalk& walk = walks[i];
            if (walk.file && walk.file->check == CarveCheck::Whole) {
                here = std::max(here, RoundUpToSector(starts[i] + walk.file->length));
            }
            if (!walk.wantedMore) {
                m_prewalks.emplace(starts[i], std::move(walks[i]));
            } else {
                m_readAhead += walks[i].readAhead;
            }
        }
    }
}

CarvingPass::Tried CarvingPass::TryAt(std::uint64_t start, ByteSpan head, PieceSource& source) {
    const std::uint64_t size = source.Size();
    if (start >= size) {
        return Tried::Done;
    }
    const std::uint64_t limit = std::min(m_limits.walkLimit, size - start);
    source.Reset();
    const auto ahead = m_prewalks.find(start);
    for (std::size_t t = 0; t < m_types.size(); ++t) {
        const CarveType& type = m_types[t];
        std::optional<CarvedFile> file;
        if (ahead != m_prewalks.end()) {
            // The walk run ahead gave the answer of the types' walks in this order.
            m_readAhead += ahead->second.readAhead;
            ahead->second.readAhead = 0;
            if (ahead->second.wantedMore) {
                return Tried::NeedsMore;
            }
            if (ahead->second.type != t) {
                if (ahead->second.type == m_types.size()) {
                    return Tried::Done;
                }
                continue;
            }
            file = std::move(ahead->second.file);
        } else {
            if (type.starts == nullptr || type.walk == nullptr || !type.starts(head)) {
                continue;
            }
            file = type.walk(source, start, limit);
            if (source.WantedMore()) {
                return Tried::NeedsMore;
            }
        }
        // A walk that claims nothing, or more than it was allowed, found no file.
        if (!file || file->length == 0 || file->length > limit) {
            continue;
        }
        CarvedPlace place;
        place.pieces[0] = {start, file->length};
        if (file->check == CarveCheck::Broken) {
            TryTwoPieces(type, start, source, *file, place);
            if (source.WantedMore()) {
                return Tried::NeedsMore;
            }
        }
        if (file->check == CarveCheck::Whole) {
            m_skipUntil = place.pieces[0].offset + place.pieces[0].length;
            if (place.pieces[1].length != 0) {
                m_skips.emplace_back(place.pieces[1].offset,
                                     place.pieces[1].offset + place.pieces[1].length);
            }
        }
        const bool mayReadAhead = source.MayReadAhead();
        source.SetMayReadAhead(true);
        Keep(place, *file, source);
        source.SetMayReadAhead(mayReadAhead);
        return Tried::Done;
    }
    return Tried::Done;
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
    Flush();
    context.unreadable.NoteSectors(UnreadableTally::Held::DeepScanSector,
                                   (sweep.UnreadableBytes() + 511) / 512);
    return result;
}

}  // namespace vellora::carving
