/*
 * Assembles the rows of a recovery's record and puts finished text in place as a file.
 * ManifestRows joins the selection, the catalogue and the worker's reports; it needs the result of
 * DataAreaStart to turn a row's byte offset into a cluster number. HashWrittenFiles must come
 * after it, since it visits only rows that have been given a path, and it may still turn such a
 * row into a failed one. ReplaceFileContents stands apart and knows nothing of rows. No state is
 * kept between calls.
 */
#include "core/recovery/recovery_manifest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/common/file_io.h"
#include "core/exfat/exfat_geometry.h"
#include "core/fat/fat_geometry.h"

namespace vellora {
namespace {

// Bytes asked for in one read, 1 MiB, so hashing takes the same memory however long the file is.
constexpr std::size_t kHashChunk = 1 << 20;

// High half of each byte first: 0xA5 gives 10 and then 5, so "a5".
std::string Hex(const unsigned char* bytes, unsigned length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace

// On FAT the sector number is widened before it is multiplied, so an offset past 4 GiB does not
// wrap: sector 2048 of 512 bytes gives 1048576. A short read of the boot sector counts as no
// answer.
std::optional<std::uint64_t> DataAreaStart(RawVolume& volume, const AppData& data) {
    if (data.IsExfat()) {
        ExfatGeometry g;
        if (ReadExfatGeometry(volume, g) == ExfatGeometryStatus::Ok) {
            return g.m_heapOffset;
        }
        return std::nullopt;
    }
    if (data.IsFat()) {
        // The boot sector alone gives it; the allocation table is not needed.
        std::byte boot[512];
        FatGeometry g;
        if (volume.ReadAt(0, boot, sizeof boot).count == sizeof boot &&
            DeriveFatGeometry(ByteSpan(boot, sizeof boot), volume.Size(), g) ==
                FatGeometryStatus::Ok) {
            return static_cast<std::uint64_t>(g.m_firstDataSector) * g.m_bytesPerSector;
        }
    }
    return std::nullopt;
}

std::vector<ManifestRow> ManifestRows(const AppData& data, const RecoverySelection& selection,
                                      const std::vector<FileReport>& reports,
                                      std::optional<std::uint64_t> dataAreaStart) {
    const std::size_t n = selection.m_selectedIndices.size();
    // A report names its file by position in the selection, not by catalogue index. This table
    // finds it by that position, whatever order the reports came in; positions outside the
    // selection are ignored, and of two reports for one position the later counts. The pointers
    // lead into `reports`.
    std::vector<const FileReport*> reportOf(n, nullptr);
    for (const FileReport& r : reports) {
        if (r.element < n) {
            reportOf[r.element] = &r;
        }
    }
    std::vector<ManifestRow> rows;
    rows.reserve(n);
    for (std::size_t e = 0; e < n; ++e) {
        const std::size_t i = selection.m_selectedIndices[e];
        ManifestRow row;
        row.number = i + 1;
        row.location = LocationText(data, i);
        row.name = ListedNameOf(data, i);
        row.size = data.m_sizes[i];
        row.chance = data.m_chances[i];
        row.modified = data.m_modified[i];
        // Asked before the file system, so a carved row on an NTFS volume is given by its offset
        // and not by a record number. A carved row must have at least one piece.
        if (data.IsCarved(i)) {
            row.source = {ManifestSource::Kind::VolumeOffset, data.m_carved[i].pieces[0].offset};
        } else if (data.IsNtfs()) {
            row.source = {ManifestSource::Kind::MftRecord, data.m_recordNumbers[i]};
        } else if (i < data.m_startOffsets.size() && data.m_startOffsets[i] != kNoFatStartOffset &&
                   dataAreaStart && data.m_clusterSize > 0 &&
                   data.m_startOffsets[i] >= *dataAreaStart &&
                   // A deep scan's row of an earlier format may begin inside today's cluster.
                   (data.m_startOffsets[i] - *dataAreaStart) % data.m_clusterSize == 0) {
            // Cluster numbers start at 2. With the data area at 1048576 and clusters of 4096
            // bytes, a start of 1056768 gives 8192 / 4096 + 2 = 4. The conditions above rule out a
            // division by zero and an unsigned subtraction below zero; a row that fails them keeps
            // a source without a number.
            row.source = {ManifestSource::Kind::FirstCluster,
                          (data.m_startOffsets[i] - *dataAreaStart) / data.m_clusterSize + 2};
        }
        const FileReport* r = reportOf[e];
        if (r == nullptr) {
            row.status = "skipped";
        } else {
            switch (r->outcome) {
                case FileOutcome::Recovered:
                    row.status = "recovered";
                    row.path = r->path;
                    break;
                case FileOutcome::Incomplete: {
                    row.status = "partial";
                    // Unreadable ranges of 512 and 4096 bytes give "partial: 4608 bytes
                    // unreadable"; with no such range the status stays plain "partial".
                    std::uint64_t lost = 0;
                    for (const ByteRange& b : r->unreadable) {
                        lost += b.length;
                    }
                    if (lost > 0) {
                        row.status += ": " + std::to_string(lost) + " bytes unreadable";
                    }
                    row.path = r->path;
                    break;
                }
                case FileOutcome::Unnamed:
                    row.status = "unnamed: " + r->reason;
                    row.path = r->path;
                    break;
                case FileOutcome::Skipped:
                    // The path names a file that was there before; nothing was written to it.
                    row.status = "skipped";
                    break;
                case FileOutcome::Failed:
                    // No path is set, so HashWrittenFiles passes this row by.
                    row.status = "failed: " + (r->reason.empty() ? "unknown" : r->reason);
                    break;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void HashWrittenFiles(std::vector<ManifestRow>& rows, const WorkerControl& control) {
    for (ManifestRow& row : rows) {
        if (row.path.empty()) {
            continue;
        }
        // Asked between files only: a file whose hashing has begun is finished first.
        if (control.StopRequested()) {
            return;
        }
        if (const auto digest = Sha256OfFile(row.path)) {
            row.sha256 = digest->sha256;
            row.written = digest->bytes;
        } else {
            // Gone or unreadable since (its folder deleted meanwhile): nothing vouches for it.
            row.status = "failed: " + row.path + " cannot be read back: " + std::strerror(errno);
            // Cleared only after the status has quoted it.
            row.path.clear();
            row.written = 0;
        }
    }
}

std::optional<FileDigest> Sha256OfFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    int error = 0;
    // May be null when memory runs out; `ok` then starts false and nothing is read.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::vector<char> buffer(kHashChunk);
    FileDigest digest;
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    while (ok) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A signal interrupted the read before any data came; the same read is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero is the end of the file and a success, a negative count a failure. errno is saved
        // here because close may change it.
        if (n <= 0) {
            ok = n == 0;
            error = errno;
            break;
        }
        digest.bytes += static_cast<std::uint64_t>(n);
        ok = EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) == 1;
    }
    ::close(fd);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), md, &length) != 1) {
        // A digest that fails to start or to take data leaves `error` at 0, so EIO stands in and
        // the caller still finds a reason in errno.
        errno = error != 0 ? error : EIO;
        return std::nullopt;
    }
    digest.sha256 = Hex(md, length);
    return digest;
}

std::optional<std::string> ReplaceFileContents(const std::string& path, const std::string& text) {
    // mkostemp needs the six X's and overwrites them in place, so `temp` then holds the real name.
    // Being in the same folder as `path`, the file can be renamed without crossing file systems.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return std::string(std::strerror(errno));
    }
    int error = 0;
    // mkstemp makes the file 0600; a manifest is read like the files it lists.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A umask of 022 gives mode 0644. The data is synced before the rename, so the new name is not
    // put on contents still waiting to be written.
    if (::fchmod(fd, 0666 & ~mask) != 0 || !WriteAll(fd, text.data(), text.size()) ||
        ::fsync(fd) != 0) {
        error = errno;
    }
    // Close can report a late write error, but an earlier error is the one worth telling.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    // On any error the temporary file goes and whatever stood at `path` is left as it was. The
    // text comes from the saved `error`, as unlink may change errno.
    if (error != 0) {
        ::unlink(temp.c_str());
        return std::string(std::strerror(error));
    }
    return std::nullopt;
}

}  // namespace vellora
