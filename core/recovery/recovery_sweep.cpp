#include "core/recovery/recovery_sweep.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

namespace vellora {
namespace {

// One stored extent of one file, and where its bytes go in the file's buffer.
struct Piece {
    std::uint64_t at = 0;
    std::uint64_t length = 0;
    std::size_t file = 0;
    std::size_t into = 0;
};

// Pieces [first, last) of the sorted list, read as the one stretch [begin, end).
struct Request {
    std::size_t first = 0;
    std::size_t last = 0;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// Requests in flight at once: the device's own depth, but not more threads than this.
constexpr unsigned kMostThreads = 8;

}  // namespace

SweepCount SweepFiles(const ExactReader& reader, std::span<SweptFile* const> files,
                      std::uint64_t mergeGap, const std::function<bool()>& keepGoing) {
    std::vector<Piece> pieces;
    for (std::size_t f = 0; f < files.size(); ++f) {
        SweptFile& file = *files[f];
        std::uint64_t stored = 0;
        for (const StoredExtent& e : file.extents) {
            if (e.volumeOffset != StoredExtent::kZeros && e.length > 0) {
                pieces.push_back({e.volumeOffset, e.length, f, static_cast<std::size_t>(stored)});
                stored += e.length;
            }
        }
        file.bytes.assign(static_cast<std::size_t>(stored), std::byte{0});
        file.read = false;
    }
    std::sort(pieces.begin(), pieces.end(),
              [](const Piece& a, const Piece& b) { return a.at < b.at; });

    std::vector<Request> requests;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        const std::uint64_t end = p.at + p.length;
        if (!requests.empty()) {
            Request& r = requests.back();
            // Overlapping pieces (two rows sharing clusters) are read once.
            const bool overlaps = p.at < r.end;
            if ((overlaps || p.at - r.end < mergeGap) &&
                std::max(end, r.end) - r.begin <= kLargestSweepRequest) {
                r.last = i + 1;
                r.end = std::max(r.end, end);
                continue;
            }
        }
        requests.push_back({i, i + 1, p.at, end});
    }

    // A file is read when none of its pieces failed and the sweep was not stopped before them.
    const auto failed = std::make_unique<std::atomic<bool>[]>(files.size());
    for (std::size_t f = 0; f < files.size(); ++f) {
        failed[f].store(false);
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    const auto work = [&] {
        std::vector<std::byte> buffer;
        for (;;) {
            const std::size_t k = next.fetch_add(1);
            if (k >= requests.size()) {
                return;
            }
            const Request& r = requests[k];
            bool ok = false;
            if (!stopped.load() && keepGoing()) {
                const auto length = static_cast<std::size_t>(r.end - r.begin);
                buffer.resize(length);
                const ReadResult got = reader.ReadAt(r.begin, buffer.data(), length);
                ok = got.ok && got.count == length;
                if (ok) {
                    for (std::size_t i = r.first; i < r.last; ++i) {
                        const Piece& p = pieces[i];
                        std::memcpy(files[p.file]->bytes.data() + p.into,
                                    buffer.data() + (p.at - r.begin),
                                    static_cast<std::size_t>(p.length));
                    }
                }
            } else {
                stopped.store(true);
            }
            if (!ok) {
                for (std::size_t i = r.first; i < r.last; ++i) {
                    failed[pieces[i].file].store(true);
                }
            }
        }
    };
    const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(
        {std::max(reader.Profile().requestsInFlight, 1u), kMostThreads, requests.size()}));
    if (threads <= 1) {
        work();
    } else {
        std::vector<std::jthread> pool;  // joined as it goes out of scope
        try {
            for (unsigned t = 0; t < threads; ++t) {
                pool.emplace_back(work);
            }
        } catch (const std::system_error&) {
            // Fewer threads than asked for: those that started share the requests.
        }
        if (pool.empty()) {
            work();
        }
    }

    SweepCount count;
    count.requests = requests.size();
    for (const Request& r : requests) {
        count.bytes += r.end - r.begin;
    }
    for (std::size_t f = 0; f < files.size(); ++f) {
        files[f]->read = !failed[f].load();
    }
    return count;
}

}  // namespace vellora
