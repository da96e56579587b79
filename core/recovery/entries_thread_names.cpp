// How the recovery worker places what it writes: the folders below the destination, the work
// file each copy is written under, and the name it is given at last, numbered or asked about
// when another file has it.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "core/recovery/entries_thread.h"
#include "core/recovery/recovery_text.h"
#include "core/recovery/safe_path.h"
#include "core/recovery/unique_fd.h"

namespace vellora {
namespace {

// The device and inode of what a descriptor or a name (never followed) stands for.
std::optional<std::pair<dev_t, ino_t>> IdentityOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return std::nullopt;
    }
    return std::pair{st.st_dev, st.st_ino};
}

std::optional<std::pair<dev_t, ino_t>> IdentityAt(int dir, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return std::pair{st.st_dev, st.st_ino};
}

enum class Naming { Given, Taken, Failed };

// Gives `from` the name `to` unless something stands there, with no moment between the look and
// the rename, so that two recoveries into one folder never replace each other's files.
Naming RenameIfFree(int dir, const std::string& from, const std::string& to) {
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) {
        return Naming::Given;
    }
    if (errno == EEXIST) {
        return Naming::Taken;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return Naming::Failed;
    }
    // Some network and FUSE file systems refuse the flag; a hard link fails as surely when the
    // name is taken.
    if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) == 0) {
        ::unlinkat(dir, from.c_str(), 0);
        return Naming::Given;
    }
    if (errno == EEXIST) {
        return Naming::Taken;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) {
        return Naming::Failed;
    }
    // Neither (FAT file systems have no hard links): the look and the rename are two steps.
    struct stat st {};
    if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return Naming::Taken;
    }
    return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? Naming::Given : Naming::Failed;
}

bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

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

bool CEntriesThread::NameTaken(int dir, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The file is written under a name of its own in its folder and gets its real name only once
// it is complete, so an interrupted or failed copy never stands under the real name. The work
// file is locked while it is written: a later run that finds it unlocked knows that nobody
// writes it any more.
int CEntriesThread::CreateWorkFile(int dir, const std::string& name, std::string& workName) {
    for (unsigned attempt = 1; attempt <= 100; ++attempt) {
        workName = WithSuffix(
            name, attempt == 1 ? ".recovering" : ".recovering-" + std::to_string(attempt));
        const int fd = ::openat(dir, workName.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno != EEXIST) {
                return fd;
            }
            continue;
        }
        // A file system without locks leaves the work file unlocked; no run removes it then.
        ::flock(fd, LOCK_EX);
        const auto made = IdentityOf(fd);
        if (made && made == IdentityAt(dir, workName)) {
            m_written.insert(*made);
            return fd;
        }
        // Taken away as a leftover before it was locked: another one is made.
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

ConflictAnswer CEntriesThread::AnswerConflict() {
    if (m_sticky != ConflictAnswer::OverwriteAll && m_sticky != ConflictAnswer::SkipAll &&
        m_sticky != ConflictAnswer::RenameAll) {
        FiveWayQuestion q;
        q.caption = "Warning";
        q.text = recovery_text::OverwriteQuestion(m_currentPath);
        q.icon = MessageIcon::Exclamation;
        q.captions = {"Overwrite", "Overwite all", "Cancel", "Skip", "Skip all"};
        m_control.Gate();
        m_sticky = m_host.AskYesNoAll(q);
    }
    return *m_sticky;
}

bool CEntriesThread::OwnName(int dir, const std::string& name) const {
    const auto folder = IdentityOf(dir);
    if (folder && m_claimed.count({folder->first, folder->second, name}) != 0) {
        return true;
    }
    // A file system that ignores case finds "A.JPG" as this run's "a.jpg".
    const auto file = IdentityAt(dir, name);
    return file && m_written.count(*file) != 0;
}

void CEntriesThread::Claim(int dir, const std::string& name) {
    if (const auto folder = IdentityOf(dir)) {
        m_claimed.insert({folder->first, folder->second, name});
    }
}

std::string CEntriesThread::FreeNumberedName(int dir, const std::string& own, NumberedPast past) {
    const auto folder = IdentityOf(dir);
    // Numbering goes on from the last number this name got in this folder, so that many files
    // of one name cost no more than a few looks each.
    unsigned scratch = 2;
    unsigned& n = folder ? m_nextNumber[{folder->first, folder->second, own}] : scratch;
    std::string name;
    for (n = std::max(n, 2u); OwnName(dir, name = NumberedName(own, n)) ||
                              (past == NumberedPast::Taken && NameTaken(dir, name));
         ++n) {
    }
    ++n;
    return name;
}

CEntriesThread::NameEnd CEntriesThread::GiveFinalName(int dir, const std::string& workName,
                                                      std::string& name, bool replace,
                                                      const std::string& folder,
                                                      FileReport& report) {
    for (;;) {
        const Naming named =
            replace ? (::renameat(dir, workName.c_str(), dir, name.c_str()) == 0 ? Naming::Given
                                                                                 : Naming::Failed)
                    : RenameIfFree(dir, workName, name);
        if (named != Naming::Taken) {
            return named == Naming::Given ? NameEnd::Given : NameEnd::Failed;
        }
        // Another program (another recovery into this folder) took the name while this file
        // was copied; the answer in force decides as for a file that was there before. (The
        // name is this run's claim: only a file this run wrote counts as its own here.)
        const auto there = IdentityAt(dir, name);
        const ConflictAnswer answer =
            there && m_written.count(*there) != 0 ? ConflictAnswer::RenameAll : AnswerConflict();
        if (answer == ConflictAnswer::Cancel || answer == ConflictAnswer::Skip ||
            answer == ConflictAnswer::SkipAll) {
            // Its inode may come back as another program's file.
            if (const auto work = IdentityAt(dir, workName)) {
                m_written.erase(*work);
            }
            ::unlinkat(dir, workName.c_str(), 0);
            return answer == ConflictAnswer::Cancel ? NameEnd::Cancelled : NameEnd::Skipped;
        }
        if (answer == ConflictAnswer::RenameAll) {
            if (report.conflictName.empty()) {
                report.conflictName = name;
            }
            name = FreeNumberedName(dir, report.conflictName, NumberedPast::Taken);
            Claim(dir, name);
            m_currentPath = folder + name;
            m_progress.SetTitle(m_currentPath);
            report.path = m_currentPath;
        } else {
            replace = true;
        }
    }
}

void CEntriesThread::RemoveLeftovers(int dir, const std::string& name) const {
    for (const char* suffix : {".partial", ".recovering"}) {
        const std::string leftover = WithSuffix(name, suffix);
        struct stat st {};
        // Only a plain file, never one this run wrote, and none written since this run began
        // (it may be another run's that goes on beside this one).
        if (::fstatat(dir, leftover.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || m_written.count({st.st_dev, st.st_ino}) != 0 ||
            !Before(st.st_ctim, m_runStart)) {
            continue;
        }
        // A work file that its writer still holds locked stays; the lock is held while the name
        // is taken away, so no writer can start on it meanwhile.
        Fd held(::openat(dir, leftover.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (held.Get() < 0 || IdentityOf(held.Get()) != std::pair{st.st_dev, st.st_ino} ||
            ::flock(held.Get(), LOCK_EX | LOCK_NB) != 0 ||
            IdentityAt(dir, leftover) != std::pair{st.st_dev, st.st_ino}) {
            continue;
        }
        ::unlinkat(dir, leftover.c_str(), 0);
    }
}

}  // namespace vellora
