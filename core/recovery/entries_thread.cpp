#include "core/recovery/entries_thread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/catalogue/worker_end.h"
#include "core/recovery/file_reader.h"
#include "core/recovery/safe_path.h"

namespace vellora {
namespace {

// Large reads keep the copy close to the speed of reading the volume; progress still counts
// clusters.
constexpr std::size_t kCopyChunk = 1 << 20;

class Fd {
  public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    int Release() { return std::exchange(m_fd, -1); }
    void Reset(int fd = -1) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

  private:
    int m_fd;
};

bool WriteAll(int fd, const std::byte* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string recovery_text::OverwriteQuestion(const std::string& path) {
    return "File " + path + " alredy exists, do you realy want to overwrite this file?";
}

std::string recovery_text::CannotOpen(const std::string& path) {
    return "File \"" + path + "\"couldn't open.";
}

std::string recovery_text::CannotRead(const std::string& path, const std::string& reason) {
    return "File \"" + path + "\" couldn't be recovered completely: " + reason + ".";
}

RecoverySelection SelectRows(const AppData& data, const std::vector<std::size_t>& rows,
                             FolderLayout layout) {
    RecoverySelection selection;
    selection.m_withOriginalPath = layout == FolderLayout::OriginalPath;
    for (std::size_t row : rows) {
        selection.m_selectedNames.push_back(OutputNameOf(data.m_names[row]));
        selection.m_selectedLocations.push_back(data.m_locations[row]);
        selection.m_selectedIndices.push_back(row);
    }
    return selection;
}

std::vector<std::size_t> LeadingRows(const AppData& data, std::size_t limit) {
    std::vector<std::size_t> rows(std::min(limit, data.RowCount()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i] = i;
    }
    return rows;
}

FileLayout FatFileLayout(RawVolume&, const AppData& data, std::size_t row) {
    FileLayout layout;
    const std::uint64_t size = data.m_sizes[row];
    if (data.m_fatStartOffsets[row] == kNoFatStartOffset) {
        if (size > 0) {
            layout.error = "its first cluster lies outside the data area";
        }
        return layout;
    }
    const std::uint64_t clusters = size / data.m_clusterSize + 1;
    layout.pieces.push_back({data.m_fatStartOffsets[row], clusters * data.m_clusterSize});
    return layout;
}

CEntriesThread::CEntriesThread(AppData& appData, WorkerHost& host, RecoverySelection selection,
                               LayoutReader ntfsLayout)
    : m_appData(appData),
      m_host(host),
      m_selection(std::move(selection)),
      m_ntfsLayout(std::move(ntfsLayout)) {}

void CEntriesThread::Advance(std::uint64_t clusters) {
    m_position += static_cast<std::uint32_t>(clusters);
    m_control.Gate();
    m_host.SetBarPosition(m_position);
}

void CEntriesThread::InitInstance() {
    m_control.ResetStop();
    if (!m_volume.Open(m_appData.m_diskRoot)) {
        m_openError = m_volume.LastError();
        m_control.Gate();
        m_host.SetBarPosition(0);
        EndWork();
        return;
    }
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

    for (std::size_t e = 0; e < n && !m_cancelled && !m_stopped; ++e) {
        if (m_control.StopRequested()) {
            m_stopped = true;
            break;
        }
        m_recoveredCount = e + 1;
        m_progress.m_scannedCount = e + 1;
        RecoverOne(e);
    }
    m_volume.Close();
    if (!m_cancelled && !m_stopped) {
        m_control.Gate();
        m_host.SetBarPosition(total);
    }
    EndWork();
}

// Opens (creating as needed) the destination folder and the levels below it, one at a time,
// never following a symbolic link that the recovery did not create.
int CEntriesThread::OpenFolder(const std::vector<std::string>& levels) {
    Fd dir(::open(m_appData.m_destinationFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0) {
        return -1;
    }
    for (const std::string& level : levels) {
        if (::mkdirat(dir.Get(), level.c_str(), 0777) != 0 && errno != EEXIST) {
            return -1;
        }
        const int next =
            ::openat(dir.Get(), level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            return -1;
        }
        dir.Reset(next);
    }
    return dir.Release();
}

void CEntriesThread::RecoverOne(std::size_t e) {
    const std::size_t row = m_selection.m_selectedIndices[e];
    const std::uint64_t size = m_appData.m_sizes[row];
    const std::string name = SafePathComponent(m_selection.m_selectedNames[e]);
    const std::vector<std::string> levels =
        m_selection.m_withOriginalPath
            ? RelativeFolderLevels(m_selection.m_selectedLocations[e], m_appData.m_diskRoot)
            : std::vector<std::string>{};
    std::string folder = m_appData.m_destinationFolder;
    for (const std::string& level : levels) {
        folder += level + "/";
    }
    m_currentPath = folder + name;
    m_progress.SetTitle(m_currentPath);
    FileReport report{e, m_currentPath, FileOutcome::Failed, {}, 0};

    Fd dir(OpenFolder(levels));
    struct stat st {};
    if (dir.Get() >= 0 && ::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (m_sticky != ConflictAnswer::OverwriteAll && m_sticky != ConflictAnswer::SkipAll) {
            FiveWayQuestion q;
            q.caption = "Warning";
            q.text = recovery_text::OverwriteQuestion(m_currentPath);
            q.icon = MessageIcon::Exclamation;
            q.captions = {"Overwrite", "Overwite all", "Cancel", "Skip", "Skip all"};
            m_control.Gate();
            m_sticky = m_host.AskYesNoAll(q);
        }
        if (m_sticky == ConflictAnswer::Cancel) {
            m_cancelled = true;
            return;
        }
        if (m_sticky == ConflictAnswer::Skip || m_sticky == ConflictAnswer::SkipAll) {
            report.outcome = FileOutcome::Skipped;
            m_reports.push_back(report);
            return;
        }
    }
    Fd out(dir.Get() < 0 ? -1
                         : ::openat(dir.Get(), name.c_str(),
                                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    const int openErrno = errno;
    m_control.Gate();
    m_host.Post(WorkerMessage::ProgressTitle);
    m_host.Post(WorkerMessage::ProgressCount);
    if (out.Get() < 0) {
        report.reason = dir.Get() < 0 ? "its folder cannot be created" : std::strerror(openErrno);
        m_reports.push_back(report);
        m_control.Gate();
        m_host.ShowMessageBox("Error", "", recovery_text::CannotOpen(m_currentPath),
                              MessageIcon::Exclamation);
        return;
    }
    std::uint64_t written = 0;
    std::string reason;
    const CopyEnd end = CopyData(out.Get(), row, size, reason, written);
    report.bytes = std::min(written, size);
    if (end == CopyEnd::Stopped) {
        // The file keeps the whole clusters written so far.
        m_stopped = true;
        report.outcome = FileOutcome::Incomplete;
        report.reason = "stopped";
        m_reports.push_back(report);
        return;
    }
    if (end == CopyEnd::Failed) {
        report.outcome = FileOutcome::Incomplete;
        report.reason = reason;
        m_reports.push_back(report);
        m_control.Gate();
        m_host.ShowMessageBox("Error", "", recovery_text::CannotRead(m_currentPath, reason),
                              MessageIcon::Exclamation);
        return;
    }
    if (::ftruncate(out.Get(), static_cast<off_t>(size)) != 0) {
        report.reason = std::strerror(errno);
        m_reports.push_back(report);
        return;
    }
    report.outcome = FileOutcome::Recovered;
    report.bytes = size;
    m_reports.push_back(report);
}

CEntriesThread::CopyEnd CEntriesThread::CopyData(int out, std::size_t row, std::uint64_t size,
                                                 std::string& reason, std::uint64_t& written) {
    const bool ntfs = m_appData.IsNtfs();
    FileLayout layout = ntfs ? (m_ntfsLayout ? m_ntfsLayout(m_volume, m_appData, row)
                                             : FileLayout{false, {}, {}, "no NTFS reader"})
                             : FatFileLayout(m_volume, m_appData, row);
    if (!layout.error.empty()) {
        reason = layout.error;
        return CopyEnd::Failed;
    }
    const ReadEnd end = ReadFileBytes(
        m_volume, layout, size, m_appData.m_clusterSize, m_buffer,
        [&](ByteSpan chunk, std::uint64_t clusters) {
            if (!WriteAll(out, chunk.data(), chunk.size())) {
                reason = std::string("writing failed: ") + std::strerror(errno);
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
        reason);
    return end == ReadEnd::Done      ? CopyEnd::Done
           : end == ReadEnd::Stopped ? CopyEnd::Stopped
                                     : CopyEnd::Failed;
}

void CEntriesThread::EndWork() {
    EndWorkerRun(m_appData, m_host, m_control, PageRefresh::UpdateButtons);
}

}  // namespace vellora
