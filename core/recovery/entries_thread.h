#pragma once
// The recovery worker: copies the chosen catalogue rows out of the raw volume into the
// destination folder, flat or below their former folders, asking before it overwrites.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <tuple>
#include <utility>
#include <string>
#include <vector>

#include "core/catalogue/app_data.h"
#include "core/catalogue/scan_context.h"
#include "core/catalogue/worker_control.h"
#include "core/catalogue/worker_host.h"
#include "core/recovery/destination.h"
#include "core/volume/device_reads.h"
#include "core/volume/raw_volume.h"

namespace vellora {

// The rows the user chose, as the list showed them.
struct RecoverySelection {
    std::vector<std::string> m_selectedNames;      // output file names
    std::vector<std::string> m_selectedLocations;  // the rows' location texts
    std::vector<std::size_t> m_selectedIndices;    // catalogue row of each
    bool m_withOriginalPath = false;
};

enum class FolderLayout { Flat, OriginalPath };

// The rows chosen by their catalogue indices, each with the name it is restored under (see
// RestoreNameOf) and its location text.
RecoverySelection SelectRows(const AppData& data, const std::vector<std::size_t>& rows,
                             FolderLayout layout);

// The indices of the catalogue's first `limit` rows (all of them by default).
std::vector<std::size_t> LeadingRows(const AppData& data,
                                     std::size_t limit = static_cast<std::size_t>(-1));

// A modification time, counted from 1970-01-01 00:00:00 UTC.
struct ModificationTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};

// A FILETIME (100-nanosecond units since 1601-01-01 UTC); nothing for 0, which marks no time.
std::optional<ModificationTime> FromFileTime(std::uint64_t fileTime);

// A FAT row's listed time, "MM/DD/YYYY hh:mm:ss", read as local time as FAT keeps it; nothing
// for an empty or malformed text.
std::optional<ModificationTime> FromLocalDateText(const std::string& text);

// Where one file's bytes lie on the volume, in file order.
struct DataPiece {
    std::uint64_t offset = 0;  // byte position on the volume
    std::uint64_t length = 0;  // bytes
};

// A file's bytes that are no plain list of pieces of the volume (NTFS data with sparse runs,
// compression units or runs from several records), read through its engine's own reader.
class FileByteSource {
  public:
    virtual ~FileByteSource() = default;
    // Fills `out` with the file's bytes from `offset` on; returns how many, fewer only at the
    // file's end or when the volume fails (`reason` then says why).
    virtual std::size_t Read(std::uint64_t offset, std::span<std::byte> out,
                             std::string& reason) = 0;
    // How many bytes from `offset` on are zeros the volume does not hold (a hole); 0 when the
    // bytes there are stored.
    virtual std::uint64_t ZerosAt(std::uint64_t offset) const = 0;
    // How many bytes from `offset` on, at most `limit`, to read before asking ZerosAt again.
    virtual std::uint64_t DataBeforeHole(std::uint64_t offset, std::uint64_t limit) const = 0;
    // Where the bytes from `offset` on (at most `count`) stand on the volume as they are, as
    // (volume offset, length) in file order, ~0 as the offset of zeros; false when they have to
    // be decoded. Safe to call while another thread reads.
    virtual bool PlainExtents(std::uint64_t offset, std::uint64_t count,
                              std::vector<std::pair<std::uint64_t, std::uint64_t>>& extents) const {
        (void)offset;
        (void)count;
        (void)extents;
        return false;
    }
};

struct FileLayout {
    bool resident = false;
    std::vector<std::byte> residentData;
    std::vector<DataPiece> pieces;
    std::string error;       // not empty: the file's data cannot be found, and why
    std::string streamName;  // a named NTFS data stream's name; empty for the file's own data
    std::optional<ModificationTime> modified;
    std::shared_ptr<FileByteSource> source;  // set: the bytes come from here, not from `pieces`
    // Set when the row's size claims more than the volume describes (a damaged size): only the
    // first `heldBytes` are the file's, the rest is missing, not zeros.
    std::optional<std::uint64_t> heldBytes;
};

// Finds the layout of one catalogue row on the open volume.
using LayoutReader = std::function<FileLayout(RawVolume&, const AppData&, std::size_t row)>;

// FAT rows lie in consecutive clusters from their first cluster; the chain of a deleted file is
// free in the table, so it is not consulted. One cluster more than the data needs is read for
// sizes that are multiples of the cluster size, as the progress total counts it. A row without a
// data cluster gives an empty file when it is empty and an error otherwise. The row's listed
// last-write time is local time.
FileLayout FatFileLayout(RawVolume& volume, const AppData& data, std::size_t row);

enum class FileOutcome { Recovered, Skipped, Failed, Incomplete, Unnamed };

// Incomplete: what could be read is kept as `path` (the file's name followed by ".partial"), so
// that the file's own name stays free for another try. Unnamed: every byte was written, but the
// file could not be given its name and stays as `path`.
struct FileReport {
    std::size_t element = 0;
    std::string path;
    FileOutcome outcome = FileOutcome::Failed;
    std::string reason;
    std::uint64_t bytes = 0;
    std::string conflictName;  // set when the file's name was taken and it got a numbered one
};

namespace recovery_text {
inline constexpr const char* kTotalPrefix = "Total number of files for recovering :";
std::string OverwriteQuestion(const std::string& path);
std::string CannotOpen(const std::string& path);
std::string CannotRead(const std::string& path, const std::string& reason,
                       const std::string& partialPath);
std::string CannotName(const std::string& path, const std::string& reason,
                       const std::string& keptPath);
std::string Lost(const std::string& path, const std::string& reason);
}  // namespace recovery_text

// Why a run ended before its last file because the destination took no more.
enum class DestinationEnd { None, Full, ReadOnly };

namespace recovery_text {
// `written`: the bytes this run wrote; `needed`: what the files not yet written still need.
std::string DestinationEnded(DestinationEnd why, std::uint64_t written, std::uint64_t needed);
}  // namespace recovery_text

class CEntriesThread {
  public:
    CEntriesThread(AppData& appData, WorkerHost& host, RecoverySelection selection,
                   LayoutReader ntfsLayout);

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
    FileLayout ReadLayout(std::size_t row);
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
    CopyEnd CopyData(int out, const Planned& plan, std::uint64_t size, std::string& reason,
                     std::uint64_t& written);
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
    LayoutReader m_ntfsLayout;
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
