#include "core/recovery/entries_thread.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "core/catalogue/worker_end.h"
#include "core/common/file_io.h"
#include "core/recovery/file_range.h"
#include "core/recovery/file_reader.h"
#include "core/recovery/recovery_sweep.h"
#include "core/recovery/recovery_text.h"
#include "core/recovery/safe_path.h"
#include "core/recovery/unique_fd.h"

namespace vellora {
namespace {

// Large reads keep the copy close to the speed of reading the volume; progress still counts
// clusters.
constexpr std::size_t kCopyChunk = 1 << 20;

// The chosen files are read a window at a time: their layouts first, then the bytes of the
// small ones in one sweep over the volume, then each is written in list order as before. The
// window bounds the memory the swept bytes take.
constexpr std::size_t kWindowFiles = 4096;
// Tested before a file is added, so a window can go past it by one small file: just under 33 MiB
// at most. Two windows can be in memory at once, the one being written and the one being read.
constexpr std::uint64_t kWindowBytes = 32 << 20;
// Larger files are read on their own, in requests of kCopyChunk: they gain nothing from a
// neighbour.
constexpr std::uint64_t kLargestSweptFile = 1 << 20;

}  // namespace

// What PlanWindow learns about a file and RecoverOne uses. Without extents the bytes must come
// through ReadFileBytes. With swept set, the sweep was asked for them and sweep.read tells whether
// they arrived; with extents but no sweep, CopyStored reads them itself.
struct CEntriesThread::Planned {
    FileLayout layout;
    // Where the file's bytes stand on the volume, when they stand there as they are.
    std::optional<std::vector<StoredExtent>> extents;
    bool swept = false;
    // Its bytes hold the stored extents back to back in extent order; holes take no room in them.
    SweptFile sweep;
};

CEntriesThread::CEntriesThread(AppData& appData, WorkerHost& host, RecoverySelection selection)
    : m_appData(appData), m_host(host), m_selection(std::move(selection)) {}

// Moves the bar by clusters rather than bytes. CopyData may set m_position back when it starts a
// file over, so the bar can step backwards.
void CEntriesThread::Advance(std::uint64_t clusters) {
    m_position += static_cast<std::uint32_t>(clusters);
    m_control.Gate();
    m_host.SetBarPosition(m_position);
}

void CEntriesThread::InitInstance() {
    m_control.ResetStop();
    ::clock_gettime(CLOCK_REALTIME, &m_runStart);
    if (!m_volume.Open(m_appData.m_diskRoot)) {
        m_openError = m_volume.LastError();
        m_control.Gate();
        m_host.SetBarPosition(0);
        EndWork();
        return;
    }
    m_volumeFiles.emplace(m_appData.m_diskRoot);
    const std::size_t n = m_selection.m_selectedIndices.size();
    const std::uint32_t clusterSize = std::max<std::uint32_t>(m_appData.m_clusterSize, 1);
    std::uint32_t total = 0;
    for (std::size_t e = 0; e < n; ++e) {
        const std::uint64_t size = m_appData.m_sizes[m_selection.m_selectedIndices[e]];
        total += static_cast<std::uint32_t>(size / clusterSize) + 1;
    }
    m_control.Gate();
    m_host.SetBarRange(0, total);
    m_host.SetBarPosition(0);
    m_totalText = recovery_text::kTotalPrefix + std::to_string(n);
    m_progress.SetCurrentItem(m_totalText);
    m_buffer.resize(std::max<std::size_t>(kCopyChunk / clusterSize, 1) * clusterSize);
    m_control.Gate();
    m_host.Post(WorkerMessage::ProgressItem);

    m_exact = std::make_unique<ExactReader>(m_volume);
    std::size_t e = 0;
    const std::atomic<bool> never{false};
    std::vector<Planned> window = PlanWindow(e, never);
    while (!window.empty()) {
        // The next window is read while this one is written.
        const std::size_t first = e - window.size();
        std::vector<Planned> next;
        std::atomic<bool> abandon{false};
        std::jthread ahead;  // joined on every way out
        if (e < n) {
            try {
                ahead = std::jthread([&] { next = PlanWindow(e, abandon); });
            } catch (const std::system_error&) {
                // No thread to be had: the next window is read once this one is written.
            }
        }
        const bool readAhead = ahead.joinable();
        for (std::size_t k = 0; k < window.size() && !RunEnded(); ++k) {
            if (m_control.StopRequested()) {
                m_stopped = true;
                break;
            }
            m_progress.m_scannedCount = first + k + 1;
            const std::size_t reported = m_reports.size();
            RecoverOne(first + k, window[k]);
            // Only a file that came back whole counts as recovered.
            if (m_reports.size() > reported && m_reports.back().outcome == FileOutcome::Recovered) {
                ++m_recoveredCount;
                m_control.Gate();
                m_host.Post(WorkerMessage::ProgressCount);
            }
        }
        if (ahead.joinable()) {
            abandon = RunEnded();
            ahead.join();
        }
        if (RunEnded()) {
            break;
        }
        if (!readAhead && e < n) {
            next = PlanWindow(e, abandon);
        }
        window = std::move(next);
    }
    if (e < n && !RunEnded() && m_control.StopRequested()) {
        m_stopped = true;
    }
    m_exact.reset();
    m_volume.Close();
    if (!RunEnded()) {
        m_control.Gate();
        m_host.SetBarPosition(total);
    }
    EndWork();
}

// The next window of chosen files from `element` on (which it moves past them): their layouts in
// list order, then the bytes of the small ones that stand on the volume as they are, read in one
// sweep in order of their place on the volume.
std::vector<CEntriesThread::Planned> CEntriesThread::PlanWindow(std::size_t& element,
                                                                const std::atomic<bool>& abandon) {
    std::vector<Planned> window;
    std::vector<SweptFile*> swept;
    std::uint64_t sweptBytes = 0;
    const std::size_t n = m_selection.m_selectedIndices.size();
    while (element < n && window.size() < kWindowFiles && sweptBytes < kWindowBytes &&
           !m_control.StopRequested() && !abandon) {
        const std::size_t row = m_selection.m_selectedIndices[element++];
        std::uint64_t size = m_appData.m_sizes[row];
        Planned& plan = window.emplace_back();
        plan.layout = LayoutOf(m_volume, m_appData, row);
        if (!plan.layout.error.empty() || plan.layout.resident) {
            continue;
        }
        size = std::min(size, plan.layout.heldBytes.value_or(size));
        plan.extents = StoredExtents(m_volume, plan.layout, size, 0, size);
        if (!plan.extents) {
            continue;
        }
        std::uint64_t stored = 0;
        for (const StoredExtent& extent : *plan.extents) {
            if (extent.volumeOffset != StoredExtent::kZeros) {
                stored += extent.length;
            }
        }
        if (stored <= kLargestSweptFile) {
            plan.swept = true;
            plan.sweep.extents = *plan.extents;
            sweptBytes += stored;
        }
    }
    // Pointers only once the window stops growing.
    for (Planned& plan : window) {
        if (plan.swept) {
            swept.push_back(&plan.sweep);
        }
    }
    if (!swept.empty()) {
        SweepFiles(*m_exact, swept, m_exact->Profile().mergeGap, [this, &abandon] {
            m_control.Gate();
            return !m_control.StopRequested() && !abandon;
        });
    }
    return window;
}

void CEntriesThread::RecoverOne(std::size_t e, const Planned& plan) {
    const std::size_t row = m_selection.m_selectedIndices[e];
    const std::uint64_t size = m_appData.m_sizes[row];
    const FileLayout& layout = plan.layout;
    // A named stream is a file of its own beside the file's data: "ads.txt:secret".
    std::string name = SafePathComponent(
        layout.streamName.empty() ? m_selection.m_selectedNames[e]
                                  : m_selection.m_selectedNames[e] + ":" + layout.streamName);
    const std::vector<std::string> levels =
        m_selection.m_withOriginalPath
            ? RelativeFolderLevels(m_appData.m_folderTree, m_appData.m_folders[row])
            : std::vector<std::string>{};
    std::string folder = m_appData.m_destinationFolder;
    for (const std::string& level : levels) {
        folder += level + "/";
    }
    m_currentPath = folder + name;
    m_progress.SetTitle(m_currentPath);
    FileReport report{e, m_currentPath, FileOutcome::Failed, {}, 0, {}};

    Fd dir(OpenFolder(levels));
    const int folderErrno = dir.Get() < 0 ? errno : 0;
    // The scanned image may stand here under the file's name (fs.img recovered into the folder
    // of fs.img): it is never replaced, whatever the answer to a conflict would be; the file
    // takes the next free numbered name instead, without a question.
    if (dir.Get() >= 0 && m_volumeFiles && m_volumeFiles->FindAt(dir.Get(), name)) {
        report.conflictName = name;
        name = FreeNumberedName(dir.Get(), name, NumberedPast::Taken);
        m_currentPath = folder + name;
        m_progress.SetTitle(m_currentPath);
        report.path = m_currentPath;
    }
    // Overwriting, skipping and asking are about files that were there before the run; a name
    // met twice in one run (deleted a.jpg and b.jpg both read "å.JPG" on FAT) is numbered.
    // The numbered name may still be a file from before the run (an earlier run's own "name
    // (2).ext"), which the answer then meets as any other: a second run that overwrites or skips
    // leaves the same files as the first.
    if (dir.Get() >= 0 && OwnName(dir.Get(), name)) {
        if (report.conflictName.empty()) {
            report.conflictName = name;
        }
        name = FreeNumberedName(dir.Get(), name, NumberedPast::OwnOnly);
        m_currentPath = folder + name;
        m_progress.SetTitle(m_currentPath);
        report.path = m_currentPath;
    }
    bool replace = false;
    if (dir.Get() >= 0 && NameTaken(dir.Get(), name)) {
        const ConflictAnswer answer = AnswerConflict();
        if (answer == ConflictAnswer::Cancel) {
            m_cancelled = true;
            return;
        }
        if (answer == ConflictAnswer::Skip || answer == ConflictAnswer::SkipAll) {
            report.outcome = FileOutcome::Skipped;
            m_reports.push_back(report);
            return;
        }
        replace = answer == ConflictAnswer::Overwrite || answer == ConflictAnswer::OverwriteAll;
        if (answer == ConflictAnswer::RenameAll) {
            if (report.conflictName.empty()) {
                report.conflictName = name;
            }
            name = FreeNumberedName(dir.Get(), report.conflictName, NumberedPast::Taken);
            m_currentPath = folder + name;
            m_progress.SetTitle(m_currentPath);
            report.path = m_currentPath;
        }
    }
    if (dir.Get() >= 0) {
        Claim(dir.Get(), name);
    }
    std::string workName;
    Fd out(dir.Get() < 0 ? -1 : CreateWorkFile(dir.Get(), name, workName));
    const int openErrno = dir.Get() < 0 ? folderErrno : errno;
    // Holds the work file's lock from its close until it has its name.
    Fd lock(out.Get() < 0 ? -1 : ::dup(out.Get()));
    m_control.Gate();
    m_host.Post(WorkerMessage::ProgressTitle);
    m_host.Post(WorkerMessage::ProgressCount);
    if (out.Get() < 0) {
        report.reason = WriteFailure(
            openErrno, dir.Get() < 0 ? "its folder cannot be created: " : "it cannot be created: ");
        m_reports.push_back(report);
        if (m_destinationEnd != DestinationEnd::None) {
            EndAtDestination(e, size, 0);
            return;
        }
        m_control.Gate();
        m_host.ShowMessageBox("Error", "", recovery_text::CannotOpen(m_currentPath),
                              MessageIcon::Exclamation);
        return;
    }
    // A damaged size may claim more than the volume holds: what it holds is copied, and the
    // rest is reported missing instead of being made up of zeros.
    const std::uint64_t readable = std::min(size, layout.heldBytes.value_or(size));
    std::uint64_t written = 0;
    std::string reason;
    CopyEnd end = CopyData(out.Get(), plan, readable, reason, written, report.unreadable);
    report.bytes = std::min(written, size);
    if (end == CopyEnd::Done && !report.unreadable.empty()) {
        // Every readable byte is in its place and the unreadable ones are holes: the copy gets
        // its full length and is kept as incomplete.
        reason = UnreadableReason(report.unreadable);
        end = CopyEnd::Failed;
        if (::ftruncate(out.Get(), static_cast<off_t>(readable)) != 0) {
            reason = WriteFailure(errno);
        }
    }
    if (end == CopyEnd::Done && readable < size) {
        reason = "its size of " + std::to_string(size) + " bytes is more than its data holds (" +
                 std::to_string(readable) + " bytes)";
        end = CopyEnd::Failed;
        // Holes at the end were skipped, not written: the kept part gets its length.
        if (::ftruncate(out.Get(), static_cast<off_t>(readable)) != 0) {
            reason = WriteFailure(errno);
        }
    }
    if (end == CopyEnd::Done) {
        if (::ftruncate(out.Get(), static_cast<off_t>(size)) != 0) {
            reason = WriteFailure(errno);
            end = CopyEnd::Failed;
        } else if (layout.modified) {
            // Access time now, modification time the row's; a time the destination's file
            // system cannot hold leaves today's date, as before.
            const timespec times[2] = {{0, UTIME_OMIT},
                                       {static_cast<time_t>(layout.modified->seconds),
                                        static_cast<long>(layout.modified->nanoseconds)}};
            ::futimens(out.Get(), times);
        }
    }
    // A failed close can be the first sign of a full destination.
    if (::close(out.Release()) != 0 && end == CopyEnd::Done) {
        reason = WriteFailure(errno);
        end = CopyEnd::Failed;
    }
    if (end == CopyEnd::Done) {
        const NameEnd named = GiveFinalName(dir.Get(), workName, name, replace, folder, report);
        if (named == NameEnd::Given) {
            RemoveLeftovers(dir.Get(), name);
            report.outcome = FileOutcome::Recovered;
            report.bytes = size;
            m_reports.push_back(report);
            return;
        }
        if (named == NameEnd::Cancelled) {
            m_cancelled = true;
            return;
        }
        if (named == NameEnd::Skipped) {
            report.outcome = FileOutcome::Skipped;
            report.bytes = 0;
            m_reports.push_back(report);
            return;
        }
        // Every byte is there: the file stays under its work name, and says it is complete.
        const int renameErrno = errno;
        if (NameTaken(dir.Get(), workName)) {
            report.outcome = FileOutcome::Unnamed;
            report.path = folder + workName;
            report.reason =
                std::string("it cannot be given its name: ") + std::strerror(renameErrno);
            report.bytes = size;
            m_reports.push_back(report);
            m_control.Gate();
            m_host.ShowMessageBox(
                "Error", "",
                recovery_text::CannotName(m_currentPath, std::strerror(renameErrno), report.path),
                MessageIcon::Exclamation);
            return;
        }
        reason = std::string("it cannot be given its name: ") + std::strerror(renameErrno);
        end = CopyEnd::Failed;
    }
    const bool destinationEnds = m_destinationEnd != DestinationEnd::None;
    // What the file holds: a write cut short by a full destination may have put part of its
    // chunk there.
    struct stat kept {};
    const bool stillThere = ::fstatat(dir.Get(), workName.c_str(), &kept, AT_SYMLINK_NOFOLLOW) == 0;
    if (stillThere) {
        report.bytes = std::min<std::uint64_t>(static_cast<std::uint64_t>(kept.st_size), size);
    }
    if (destinationEnds && stillThere && kept.st_size == 0 && end == CopyEnd::Failed) {
        // Nothing of it was written: no empty ".partial" is left behind on a full destination.
        ::unlinkat(dir.Get(), workName.c_str(), 0);
        report.reason = reason;
        m_reports.push_back(report);
        EndAtDestination(e, size, 0);
        return;
    }
    // What could be read stays as "<name>.partial"; the name itself stays free, so another run
    // tries the file again.
    const std::string partialName = WithSuffix(name, ".partial");
    const std::string partialPath = folder + partialName;
    report.outcome = FileOutcome::Incomplete;
    const bool partialIsVolume = m_volumeFiles && m_volumeFiles->FindAt(dir.Get(), partialName);
    // A file of this run that bears that name stays.
    if (stillThere && !partialIsVolume && !OwnName(dir.Get(), partialName) &&
        ::renameat(dir.Get(), workName.c_str(), dir.Get(), partialName.c_str()) == 0) {
        report.path = partialPath;
    } else if (stillThere) {
        report.path = folder + workName;
    } else {
        // The file is gone from its folder (the folder was deleted meanwhile): nothing is kept.
        struct stat st {};
        const bool folderGone = ::fstat(dir.Get(), &st) == 0 && st.st_nlink == 0;
        report.outcome = FileOutcome::Failed;
        report.reason = folderGone ? "its folder was deleted while it was written"
                                   : "it was removed from its folder while it was written";
        report.bytes = 0;
        m_reports.push_back(report);
        m_control.Gate();
        m_host.ShowMessageBox("Error", "", recovery_text::Lost(m_currentPath, report.reason),
                              MessageIcon::Exclamation);
        return;
    }
    if (end == CopyEnd::Stopped) {
        m_stopped = true;
        report.reason = "stopped";
        m_reports.push_back(report);
        return;
    }
    report.reason = reason;
    m_reports.push_back(report);
    if (destinationEnds) {
        EndAtDestination(e, size, report.bytes);
        return;
    }
    m_control.Gate();
    m_host.ShowMessageBox("Error", "",
                          recovery_text::CannotRead(m_currentPath, reason, report.path),
                          MessageIcon::Exclamation);
}

std::string CEntriesThread::WriteFailure(int error, const char* what) {
    if (error == ENOSPC || error == EDQUOT) {
        m_destinationEnd = DestinationEnd::Full;
    } else if (error == EROFS) {
        m_destinationEnd = DestinationEnd::ReadOnly;
    }
    return what + std::string(std::strerror(error));
}

void CEntriesThread::EndAtDestination(std::size_t e, std::uint64_t size, std::uint64_t written) {
    const auto add = [](std::uint64_t a, std::uint64_t b) {
        std::uint64_t sum = 0;
        return __builtin_add_overflow(a, b, &sum) ? ~std::uint64_t{0} : sum;
    };
    std::uint64_t done = 0;
    for (const FileReport& r : m_reports) {
        if (r.outcome == FileOutcome::Recovered || r.outcome == FileOutcome::Incomplete ||
            r.outcome == FileOutcome::Unnamed) {
            done = add(done, r.bytes);
        }
    }
    std::uint64_t needed = size - std::min(written, size);
    for (std::size_t k = e + 1; k < m_selection.m_selectedIndices.size(); ++k) {
        needed = add(needed, m_appData.m_sizes[m_selection.m_selectedIndices[k]]);
    }
    m_control.Gate();
    m_host.ShowMessageBox("Error", "",
                          recovery_text::DestinationEnded(m_destinationEnd, done, needed),
                          MessageIcon::Exclamation);
}

std::optional<CEntriesThread::CopyEnd> CEntriesThread::CopyStored(int out, const Planned& plan,
                                                                  std::string& reason,
                                                                  std::uint64_t& written) {
    const std::uint64_t clusterSize = std::max<std::uint32_t>(m_appData.m_clusterSize, 1);
    const auto clustersOf = [&](std::uint64_t bytes) {
        return (bytes + clusterSize - 1) / clusterSize;
    };
    const auto stepDone = [&](std::uint64_t bytes) {
        written += bytes;
        Advance(clustersOf(bytes));
        return !m_control.StopRequested();
    };
    std::size_t taken = 0;  // of the sweep's bytes
    for (const StoredExtent& extent : *plan.extents) {
        if (extent.volumeOffset == StoredExtent::kZeros) {
            // A hole is left unwritten: the file's final length makes it zeros.
            const bool tooLarge =
                extent.length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
            if (tooLarge || ::lseek(out, static_cast<off_t>(extent.length), SEEK_CUR) < 0) {
                reason = WriteFailure(tooLarge ? EFBIG : errno);
                return CopyEnd::Failed;
            }
            if (!stepDone(extent.length)) {
                return CopyEnd::Stopped;
            }
            continue;
        }
        if (plan.swept) {
            const auto length = static_cast<std::size_t>(extent.length);
            if (!WriteAll(out, plan.sweep.bytes.data() + taken, length)) {
                reason = WriteFailure(errno);
                return CopyEnd::Failed;
            }
            taken += length;
            if (!stepDone(length)) {
                return CopyEnd::Stopped;
            }
            continue;
        }
        for (std::uint64_t done = 0; done < extent.length;) {
            const auto want = static_cast<std::size_t>(
                std::min<std::uint64_t>(extent.length - done, m_buffer.size()));
            const ReadResult r = m_exact->ReadAt(extent.volumeOffset + done, m_buffer.data(), want);
            if (!r.ok || r.count != want) {
                return std::nullopt;
            }
            if (!WriteAll(out, m_buffer.data(), want)) {
                reason = WriteFailure(errno);
                return CopyEnd::Failed;
            }
            done += want;
            if (!stepDone(want)) {
                return CopyEnd::Stopped;
            }
        }
    }
    return CopyEnd::Done;
}

CEntriesThread::CopyEnd CEntriesThread::CopyData(int out, const Planned& plan, std::uint64_t size,
                                                 std::string& reason, std::uint64_t& written,
                                                 std::vector<ByteRange>& unreadable) {
    const FileLayout& layout = plan.layout;
    if (!layout.error.empty()) {
        reason = layout.error;
        return CopyEnd::Failed;
    }
    if (plan.extents && (!plan.swept || plan.sweep.read)) {
        const std::uint32_t position = m_position;
        if (const auto end = CopyStored(out, plan, reason, written)) {
            return *end;
        }
        // The device failed a read: start again through the file's reader, which says where
        // and keeps what could be read.
        if (::ftruncate(out, 0) != 0 || ::lseek(out, 0, SEEK_SET) != 0) {
            reason = WriteFailure(errno);
            return CopyEnd::Failed;
        }
        written = 0;
        m_position = position;
    }
    const ReadEnd end = ReadFileBytes(
        m_volume, layout, size, m_appData.m_clusterSize, m_buffer,
        [&](ByteSpan chunk, std::uint64_t clusters) {
            if (!WriteAll(out, chunk.data(), chunk.size())) {
                reason = WriteFailure(errno);
                return ChunkAction::Fail;
            }
            written += chunk.size();
            // Resident data makes no progress step.
            if (clusters == 0) {
                return ChunkAction::Continue;
            }
            Advance(clusters);
            return m_control.StopRequested() ? ChunkAction::Stop : ChunkAction::Continue;
        },
        reason,
        [&](std::uint64_t bytes, std::uint64_t clusters) {
            // A hole is left unwritten: the file's final length makes it zeros.
            const bool tooLarge =
                bytes > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
            if (tooLarge || ::lseek(out, static_cast<off_t>(bytes), SEEK_CUR) < 0) {
                reason = WriteFailure(tooLarge ? EFBIG : errno);
                return ChunkAction::Fail;
            }
            written += bytes;
            Advance(clusters);
            return m_control.StopRequested() ? ChunkAction::Stop : ChunkAction::Continue;
        },
        &unreadable);
    return end == ReadEnd::Done      ? CopyEnd::Done
           : end == ReadEnd::Stopped ? CopyEnd::Stopped
                                     : CopyEnd::Failed;
}

// InitInstance calls this last on both of its ways out, after the reports, the error text and the
// end flags are settled.
void CEntriesThread::EndWork() {
    EndWorkerRun(m_appData, m_host, m_control, PageRefresh::UpdateButtons);
}

}  // namespace vellora
