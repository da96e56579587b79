#pragma once
// The carving of a deep scan: files whose entries are gone, found by their contents in the same
// front-to-back read of the volume as the rest of the deep pass.
//
// Every 512-byte sector that no listed row and no live file claims is a place a file may start
// (after a format with another cluster size the old files do not start on today's cluster
// boundaries). Each type is asked whether its file starts there; the first that walks a file
// from there wins. A file walked whole is skipped over, so a thumbnail inside a photo never
// becomes a file of its own. A walk that breaks where another file's blocks begin (a live file,
// or a file that walks whole from there) is tried once more with that file's blocks left out:
// a file written around one other, as a camera writes two files at once. Files in more pieces,
// or split by free space, are kept as far as they walk, at a low chance.
//
// Pieces are kept until kBatch bytes have come, and the walks at every place a file may start
// in them run at once on a few threads (a photo's check decodes it whole, which costs far more
// than reading it); the pass then takes their answers in order, as if it had walked one sector
// after another. A walk that needs bytes past the batch waits for the next piece rather than
// reading ahead: the pass reads every byte straight through, and a read ahead would be read
// twice. The bytes from that walk's start on are kept (at most kMaxCarry) until the next piece
// joins them; a walk longer than that reads on ahead.
//
// Memory holds the files found (bounded by `maxFinds`) and those kept bytes, never anything per
// sector or cluster.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/carving/carve_type.h"
#include "core/catalogue/app_data.h"
#include "core/catalogue/scan_context.h"
#include "core/common/job_threads.h"
#include "core/volume/raw_volume.h"

namespace vellora::carving {

// The types a deep scan carves: the images, then the media and documents.
std::vector<CarveType> DefaultCarveTypes();

// A file found by its contents: where its bytes lie, and what its walk said of it.
struct CarveFind {
    CarvedPlace place;
    CarvedFile file;
};

class CarvingPass final : public SweepWatcher {
  public:
    // The farthest one walk may read from its start.
    static constexpr std::uint64_t kWalkLimit = std::uint64_t{16} << 30;
    static constexpr std::uint64_t kSector = 512;
    // The most bytes kept for a walk that waits for the next piece.
    static constexpr std::size_t kMaxCarry = std::size_t{64} << 20;
    // Pieces are looked at in batches of at least this many bytes, whose walks run at once.
    static constexpr std::size_t kBatch = std::size_t{16} << 20;

    struct Limits {
        std::uint64_t minSize = 0;  // files smaller than this are not kept
        std::uint64_t maxFinds = 0;
        std::uint64_t walkLimit = kWalkLimit;
        // Counted up for each file kept, for the progress's "files found so far".
        std::atomic<std::uint64_t>* found = nullptr;
    };

    CarvingPass(const RawVolume& volume, std::vector<CarveType> types, Limits limits);
    ~CarvingPass() override;
    CarvingPass(const CarvingPass&) = delete;
    CarvingPass& operator=(const CarvingPass&) = delete;

    // Bytes of a row listed already: no file starts inside them.
    void Claim(std::uint64_t offset, std::uint64_t length);
    // Called once, before the first piece is looked at: the rows listed by then claim their bytes.
    void SetBeforeFirstLook(std::function<void(CarvingPass&)> hook) {
        m_beforeFirstLook = std::move(hook);
    }
    void SetLiveTest(LiveTest live) override;
    void Look(std::uint64_t offset, ByteSpan bytes) override;
    // Walks what waits for a next piece when no more come: called once the pass has read its
    // last piece, before the engine's tables (the live test) are gone.
    void Flush();

    // Carves a volume that holds no file system this program reads, reading it whole front to
    // back. Completed, or Stopped by the user.
    ScanResult CarveWhole(ScanContext& context);

    std::vector<CarveFind>& Finds() { return m_finds; }
    // Whether files were left out because `maxFinds` were held.
    bool Full() const { return m_full; }
    // Bytes the walks read beyond the pieces the pass showed them.
    std::uint64_t BytesReadAhead() const { return m_readAhead; }

  private:
    class PieceSource;
    // A walk run ahead of the pass, at a sector where a type's file may start.
    struct Prewalk {
        std::size_t type = 0;  // the first type whose walk found a file; m_types.size(): none
        std::optional<CarvedFile> file;
        bool wantedMore = false;
        std::uint64_t readAhead = 0;
    };

    enum class Tried : std::uint8_t { Done, NeedsMore };

    bool Claimed(std::uint64_t offset);
    // Looks at the sectors of `bytes`; `last`: no piece follows, walks may read ahead.
    void LookAt(std::uint64_t offset, ByteSpan bytes, bool last);
    Tried TryAt(std::uint64_t offset, ByteSpan head, PieceSource& source);
    // Notes where live files lie in [from, to) of the kept bytes, for a Flush without the test.
    void NoteLive(std::uint64_t from, std::uint64_t to);
    // Walks at once, on the pass's threads, at every sector of `bytes` from `at` on where a
    // type's file may start; TryAt then takes their answers as if it had walked there itself.
    void WalkAhead(std::uint64_t offset, ByteSpan bytes, std::uint64_t at, bool mayReadAhead);
    bool TryTwoPieces(const CarveType& type, std::uint64_t start, CarveSource& source,
                      CarvedFile& file, CarvedPlace& place);
    std::uint64_t LiveRunEnd(std::uint64_t offset, std::uint64_t farthest) const;
    void Keep(const CarvedPlace& place, const CarvedFile& file, CarveSource& source);
    bool SameBytes(const CarvedPlace& a, const CarvedPlace& b, CarveSource& source) const;

    const RawVolume& m_volume;
    std::vector<CarveType> m_types;
    Limits m_limits;
    LiveTest m_live;
    std::function<void(CarvingPass&)> m_beforeFirstLook;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_claims;  // [begin, end)
    bool m_claimsSorted = true;
    std::size_t m_claimCursor = 0;
    // Second pieces of files found whole, not to be looked at again: [begin, end).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_skips;
    std::uint64_t m_next = 0;       // the first sector not yet looked at
    std::uint64_t m_skipUntil = 0;  // the end of the last file found whole
    std::vector<CarveFind> m_finds;
    // (length, hash of the first and last bytes) of each find, for the same bytes found twice.
    std::unordered_multimap<std::uint64_t, std::size_t> m_hashes;
    bool m_full = false;
    mutable std::uint64_t m_readAhead = 0;
    // The bytes from a walk's start on that wait for the next piece, from m_carryStart.
    std::vector<std::byte> m_carry;
    std::uint64_t m_carryStart = 0;
    // Live files' bytes inside the kept bytes, [begin, end), for a Flush without the live test.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_carryLive;
    // Walks run ahead by their start; none that asked for bytes past its piece.
    std::map<std::uint64_t, Prewalk> m_prewalks;
    std::unique_ptr<JobThreads> m_threads;
};

}  // namespace vellora::carving
