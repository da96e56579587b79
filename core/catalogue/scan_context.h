#pragma once
// What a scan engine works with: the open volume, the catalogue, the host, the stop flag and
// pause gate, the user's options and the progress values the host shows.

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/catalogue/app_data.h"
#include "core/catalogue/worker_control.h"
#include "core/catalogue/worker_host.h"
#include "core/common/bytes.h"
#include "core/common/text.h"
#include "core/volume/raw_volume.h"

namespace vellora {

// The engines' result codes.
enum class ScanResult : std::int32_t {
    ScanFailed = 0,
    SeekFailed = 1,
    LimitReached = 2,
    Stopped = 4,
    Completed = 5,
};

constexpr std::uint64_t kDefaultRowLimit = 100000;

// The stack size, in bytes, of the thread a scan runs on. It sets how deep the engines' directory
// walks may nest (each level holds one cluster and some bookkeeping).
inline constexpr std::uint32_t kScanStackBytes = 10000000;

// How the FAT engine's limit test counts. It runs before a deleted file is added; the desktop
// program's ends the scan only once more rows than the limit are held, so its list holds one
// row past the limit. The command line's --limit N means N rows at most.
enum class FatLimitTest { MoreThanLimit, AtLimit };

struct ScanOptions {
    // Empty or "*" lists every file; otherwise an extension without its dot ("doc"), compared
    // ignoring case.
    std::string extensionFilter;
    // "Scan files with zero size".
    bool scanZeroSizeFiles = false;
    // The row limit; 0 means none.
    std::uint64_t rowLimit = kDefaultRowLimit;
    FatLimitTest fatLimitTest = FatLimitTest::MoreThanLimit;
    // Read the whole volume for folders and records the file system no longer reaches.
    bool deepScan = false;
    // A deep scan's carved files smaller than this are left out (thumbnails, icons).
    std::uint64_t minCarvedSize = 0;
    // The DOS code page FAT short names are decoded in.
    OemCodePage codePage = kDefaultOemCodePage;

    // Whether a file of this type ("doc") and size is listed: the type filter and the
    // zero-size option.
    bool Lists(std::string_view type, std::uint64_t size) const {
        if (!extensionFilter.empty() && extensionFilter != "*" &&
            !EqualsIgnoringAsciiCase(type, extensionFilter)) {
            return false;
        }
        return size != 0 || scanZeroSizeFiles;
    }
};

// Values a progress display reads when the worker posts a progress message.
class WorkerProgress {
  public:
    std::atomic<std::uint64_t> m_scannedCount{0};
    // A pass that reads the whole volume: bytes read so far of the bytes it reads (0 when no
    // such pass runs), and the seconds it still needs at its pace so far (-1 while unknown).
    std::atomic<std::uint64_t> m_sweepBytesRead{0};
    std::atomic<std::uint64_t> m_sweepBytesTotal{0};
    std::atomic<std::int64_t> m_sweepSecondsLeft{-1};
    // Once such a pass has begun: the files found so far, those listed before it and those it
    // has found (some of its engines list theirs only once the whole volume is read).
    std::atomic<bool> m_sweepBegun{false};
    std::atomic<std::uint64_t> m_filesFound{0};

    std::string CurrentItem() const {
        std::lock_guard lock(m_mutex);
        return m_currentItem;
    }
    void SetCurrentItem(std::string text) {
        std::lock_guard lock(m_mutex);
        m_currentItem = std::move(text);
    }
    std::string Title() const {
        std::lock_guard lock(m_mutex);
        return m_title;
    }
    void SetTitle(std::string text) {
        std::lock_guard lock(m_mutex);
        m_title = std::move(text);
    }
    // How the scan had to read the volume, when it read more than usual: for a front end's
    // detailed output. Empty when there is nothing to say.
    std::string ReadNote() const {
        std::lock_guard lock(m_mutex);
        return m_readNote;
    }
    void SetReadNote(std::string text) {
        std::lock_guard lock(m_mutex);
        m_readNote = std::move(text);
    }

  private:
    mutable std::mutex m_mutex;
    std::string m_currentItem;
    std::string m_title;
    std::string m_readNote;
};

// Looks at the pieces of the volume a deep pass reads, as it reads them: the carving of files
// whose entries are gone, in the same read of the volume.
class SweepWatcher {
  public:
    virtual ~SweepWatcher() = default;
    // How many bytes from `offset` on belong to live files of the volume's file system (at least
    // to the end of the cluster there), or 0 where the bytes are free.
    using LiveTest = std::function<std::uint64_t(std::uint64_t offset)>;
    // Set by the engine before its pass reads.
    virtual void SetLiveTest(LiveTest live) = 0;
    // The bytes at `offset`, in the order the pass reads them; pieces may overlap.
    virtual void Look(std::uint64_t offset, ByteSpan bytes) = 0;
};

// What a scan could not read of the volume's own structures, counted by what they held: each
// place once, however often the scan asked for it. Safe to use from several threads.
class UnreadableTally {
  public:
    enum class Held {
        MftRecord,        // an MFT record
        FolderCluster,    // a cluster of a folder (`folder` names it: "\DCIM")
        AllocationTable,  // a sector of the allocation table that neither copy gave
        DeepScanSector,   // a sector a deep scan read for folders and records
    };
    struct Item {
        Held held;
        std::string folder;
        std::uint64_t count = 0;
    };
    // The place at `offset` of the volume, holding `held`, could not be read.
    void Note(Held held, std::uint64_t offset, const std::string& folder = {}) {
        std::lock_guard lock(m_lock);
        if (m_seen.emplace(static_cast<int>(held), offset).second) {
            ++m_counts[{held, folder}];
        }
    }
    // Adds `count` places read once each (a sweep over the volume).
    void NoteSectors(Held held, std::uint64_t count) {
        if (count == 0) {
            return;
        }
        std::lock_guard lock(m_lock);
        m_counts[{held, std::string()}] += count;
    }
    // "\\DCIM\\100CANON" for the folder DCIM/100CANON of the tree; "\\" for the root.
    static std::string FolderOf(const FolderTree& tree, FolderId folder) {
        std::string text;
        if (tree.Contains(folder)) {
            for (const std::string_view name : tree.NamesOf(folder)) {
                text += '\\';
                text += name;
            }
        }
        return text.empty() ? "\\" : text;
    }
    // In the order of Held, then of the folders' names.
    std::vector<Item> Items() const {
        std::lock_guard lock(m_lock);
        std::vector<Item> items;
        for (const auto& [key, count] : m_counts) {
            items.push_back({key.first, key.second, count});
        }
        return items;
    }

  private:
    mutable std::mutex m_lock;
    std::set<std::pair<int, std::uint64_t>> m_seen;
    std::map<std::pair<Held, std::string>, std::uint64_t> m_counts;
};

struct ScanContext {
    RawVolume& volume;
    AppData& appData;
    WorkerHost& host;
    WorkerControl& control;
    WorkerProgress& progress;
    const ScanOptions& options;
    // Set by the FAT engine when a seek fails; the driver reports it after the result.
    bool m_fatSeekFailed = false;
    // Set by the exFAT engine when the boot region's checksum does not hold; the scan goes on.
    bool m_bootChecksumBad = false;
    // Set for a deep scan that carves: shown every piece the deep pass reads.
    SweepWatcher* sweepWatcher = nullptr;
    // What the engines could not read and went on past.
    UnreadableTally unreadable;

    // Posts pass the pause gate first, so a suspended worker posts nothing.
    void Post(WorkerMessage message) {
        control.Gate();
        host.Post(message);
    }
    // Checked once per unit of work: waits while suspended, then reads the stop flag.
    bool StopRequested() {
        control.Gate();
        return control.StopRequested();
    }
    std::uint64_t RowLimit() const {
        return options.rowLimit == 0 ? std::numeric_limits<std::uint64_t>::max() : options.rowLimit;
    }
    // How many folders and entries a deep pass may hold on its way to rows: beyond the rows
    // themselves, room for the live entries and folders that give no row, so that a small limit
    // still lists its rows, while a crafted volume full of folder-like clusters ends there
    // rather than filling memory.
    std::uint64_t FoundItemBudget() const {
        constexpr std::uint64_t kBeyondRows = std::uint64_t{1} << 18;
        const std::uint64_t rows = RowLimit();
        return rows > std::numeric_limits<std::uint64_t>::max() - kBeyondRows ? rows
                                                                              : rows + kBeyondRows;
    }
    // The FAT engine's test before it adds a deleted file: true when the scan ends there.
    bool FatLimitReached() const {
        const std::uint64_t held = appData.RowCount();
        return options.fatLimitTest == FatLimitTest::AtLimit ? held >= RowLimit()
                                                             : held > RowLimit();
    }
};

}  // namespace vellora
