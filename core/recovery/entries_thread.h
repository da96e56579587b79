#pragma once
// The recovery worker: copies the chosen catalogue rows out of the raw volume into the
// destination folder, flat or below their former folders, asking before it overwrites.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/catalogue/app_data.h"
#include "core/catalogue/scan_context.h"
#include "core/catalogue/worker_control.h"
#include "core/catalogue/worker_host.h"
#include "core/recovery/destination.h"
#include "core/recovery/file_layout.h"
#include "core/recovery/file_report.h"
#include "core/recovery/selection.h"
#include "core/volume/device_reads.h"
#include "core/volume/raw_volume.h"

namespace vellora {

class CEntriesThread {
  public:
    CEntriesThread(AppData& appData, WorkerHost& host, RecoverySelection selection);

    // Runs the whole recovery on the calling thread.
    void InitInstance();

    WorkerControl& Control() { return m_control; }
    WorkerProgress& Progress() { return m_progress; }
    std::uint64_t RecoveredCount() const { return m_recoveredCount.load(); }
    const std::string& CurrentPath() const { return m_currentPath; }
    const std::string& TotalText() const { return m_totalText; }

    const std::vector<FileReport>& Reports() const { return m_reports; }
    const std::string& OpenError() const { return m_openError; }
    bool Cancelled() const { return m_cancelled; }
    // The stop flag ended the run before its last file was done.
    bool Stopped() const { return m_stopped; }
    // The destination was full or read-only: the run ended at the file that found it so.
    DestinationEnd DestinationStop() const { return m_destinationEnd; }

  private:
    enum class CopyEnd { Done, Stopped, Failed };
    // A chosen file's layout, read ahead with those of its window, and its bytes when the
    // window's sweep read them.
    struct Planned;

    std::vector<Planned> PlanWindow(std::size_t& element, const std::atomic<bool>& abandon);
    void RecoverOne(std::size_t element, const Planned& plan);
    int OpenFolder(const std::vector<std::string>& levels);
    static bool NameTaken(int dir, const std::string& name);
    int CreateWorkFile(int dir, const std::string& name, std::string& workName);
    // The answer in force for a file whose name is taken, asking when no "all" answer is.
    ConflictAnswer AnswerConflict();
    // Whether `name` in `dir` is this run's: a name it gave to a file (one that came back in
    // part included), or a file it wrote.
    bool OwnName(int dir, const std::string& name) const;
    void Claim(int dir, const std::string& name);
    // The first "own (n).ext" that is not this run's, nor taken by any file with Taken.
    enum class NumberedPast { OwnOnly, Taken };
    std::string FreeNumberedName(int dir, const std::string& own, NumberedPast past);
    enum class NameEnd { Given, Skipped, Cancelled, Failed };
    // Gives the finished work file its name; a name another program took while the file was
    // copied is met as the answer in force says. `name` and the report follow a numbering.
    NameEnd GiveFinalName(int dir, const std::string& workName, std::string& name, bool replace,
                          const std::string& folder, FileReport& report);
    // Takes away what an interrupted earlier run left of a file under the names it would have
    // had: plain files only, and none that a run may still be writing.
    void RemoveLeftovers(int dir, const std::string& name) const;
    // Bytes the device could not read go to `unreadable` (file positions) and stay holes.
    CopyEnd CopyData(int out, const Planned& plan, std::uint64_t size, std::string& reason,
                     std::uint64_t& written, std::vector<ByteRange>& unreadable);
    // Copies a file whose bytes stand on the volume as they are, from the sweep's buffer or in
    // large exact reads; nothing when a read failed, so the file is copied again the usual way.
    std::optional<CopyEnd> CopyStored(int out, const Planned& plan, std::string& reason,
                                      std::uint64_t& written);
    void Advance(std::uint64_t clusters);
    void EndWork();
    bool RunEnded() const {
        return m_cancelled || m_stopped || m_destinationEnd != DestinationEnd::None;
    }
    // The reason for a failed write, create or close on the destination; a full or read-only
    // destination is remembered, as it ends the run.
    std::string WriteFailure(int error, const char* what = "writing failed: ");
    // Ends the run for a full or read-only destination after element `e`, which wrote `written`
    // bytes of its `size`, and says so.
    void EndAtDestination(std::size_t e, std::uint64_t size, std::uint64_t written);

    AppData& m_appData;
    WorkerHost& m_host;
    RecoverySelection m_selection;
    WorkerControl m_control;
    WorkerProgress m_progress;
    RawVolume m_volume;
    // The scanned volume's own files, which no recovered file may replace.
    std::optional<VolumeFiles> m_volumeFiles;
    std::unique_ptr<ExactReader> m_exact;
    std::vector<std::byte> m_buffer;

    std::string m_currentPath;
    std::string m_totalText;
    std::atomic<std::uint64_t> m_recoveredCount{0};
    std::uint32_t m_position = 0;
    std::optional<ConflictAnswer> m_sticky;
    bool m_cancelled = false;
    bool m_stopped = false;
    DestinationEnd m_destinationEnd = DestinationEnd::None;
    std::vector<FileReport> m_reports;
    std::string m_openError;
    // What this run wrote: its files by device and inode, and the names it gave by folder
    // (device, inode) and name, with the next number to try for a name met again.
    using FolderName = std::tuple<dev_t, ino_t, std::string>;
    std::set<std::pair<dev_t, ino_t>> m_written;
    std::set<FolderName> m_claimed;
    std::map<FolderName, unsigned> m_nextNumber;
    timespec m_runStart{};
};

}  // namespace vellora
