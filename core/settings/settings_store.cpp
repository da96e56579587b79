#include "core/settings/settings_store.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <type_traits>

#include "core/common/bytes.h"
#include "core/common/file_io.h"

namespace vellora {

namespace {

// A real record is at most 148 bytes; reading stops well past that, so a huge file put in
// its place cannot make a load allocate much. Bytes past this bound count as past the end.
constexpr std::size_t kMaxSettingsRead = 1 << 20;

// Reads fields one after the other; a field that does not fit entirely before the end is
// not read, and every later read fails too.
class FieldReader {
  public:
    explicit FieldReader(std::span<const std::uint8_t> bytes, std::size_t offset)
        : m_bytes(bytes), m_offset(offset) {}

    std::size_t Left() const { return m_offset <= m_bytes.size() ? m_bytes.size() - m_offset : 0; }

    template <typename T>
    bool Read(T& field) {
        auto value = LeField<std::make_unsigned_t<T>>(std::as_bytes(m_bytes), m_offset);
        if (!value) {
            Stop();
            return false;
        }
        field = static_cast<T>(*value);
        m_offset += sizeof(T);
        return true;
    }

    std::span<const std::uint8_t> Take(std::size_t count) {
        auto piece = m_bytes.subspan(m_offset, count);
        m_offset += count;
        return piece;
    }

    void Stop() { m_offset = m_bytes.size() + 1; }

  private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_offset;
};

template <typename T>
void Append(std::vector<std::uint8_t>& out, T value) {
    auto bits = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
}

enum class PathState { Missing, Present };

// Whether something of that name exists. Only a clear "no such entry" counts as missing;
// any other failure lets the open that follows report what is wrong.
PathState Exists(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        return PathState::Missing;
    }
    return PathState::Present;
}

// Opens for reading. Only a regular file is taken: a folder of that name is refused as the
// system that wrote these files refuses one (access denied), and so is a pipe or a device,
// which could block the start forever or never end.
int OpenForReading(const std::string& path, FileErrorCause& cause) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        cause = FileErrorCauseFromErrno(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        cause = FileErrorCause::AccessDenied;
        return -1;
    }
    return fd;
}

std::string FolderWithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

// mkdir -p: makes every missing folder along the path.
void MakeFolders(const std::string& folder) {
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        mkdir(folder.substr(0, slash).c_str(), 0700);
    }
}

}  // namespace

FileErrorCause FileErrorCauseFromErrno(int error) {
    switch (error) {
        case 0:
            return FileErrorCause::None;
        case ENOENT:
            return FileErrorCause::FileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
        case EINVAL:
            return FileErrorCause::BadPath;
        case EMFILE:
        case ENFILE:
            return FileErrorCause::TooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return FileErrorCause::AccessDenied;
        case EBADF:
            return FileErrorCause::InvalidFile;
        case ESPIPE:
            return FileErrorCause::BadSeek;
        case EIO:
            return FileErrorCause::HardIO;
        case ETXTBSY:
        case EBUSY:
            return FileErrorCause::SharingViolation;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return FileErrorCause::DiskFull;
        default:
            return FileErrorCause::Generic;
    }
}

std::string OpenErrorMessage(const std::string& path, FileErrorCause cause) {
    return "Could not open file \"" + path + "\", open error " +
           std::to_string(static_cast<int>(cause));
}

std::string PasswordHash(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        // No digest means no hash: an empty stored hash never matches any password.
        return {};
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0x0F];
    }
    return hex;
}

std::vector<std::uint8_t> SerializeSettings(const SettingsData& s) {
    std::vector<std::uint8_t> out(kSettingsHeader.begin(), kSettingsHeader.end());
    out.resize(kSettingsHeaderSize, 0);
    Append(out, s.m_windowX);
    Append(out, s.m_windowY);
    Append(out, s.m_windowWidth);
    Append(out, s.m_windowHeight);
    Append(out, s.m_windowShowState);
    Append(out, s.m_navPanelWidth);
    Append(out, s.m_startWithWindows);
    Append(out, s.m_restoreModifiedDate);
    Append(out, s.m_scanZeroSizeFiles);
    Append(out, s.m_protectWithPassword);
    Append(out, static_cast<std::int32_t>(s.m_passwordHash.size()));
    out.insert(out.end(), s.m_passwordHash.begin(), s.m_passwordHash.end());
    Append(out, s.m_reservedA);
    Append(out, s.m_reservedB);
    for (std::uint8_t flag : s.m_reservedFlags) {
        Append(out, flag);
    }
    return out;
}

bool ParseSettings(std::span<const std::uint8_t> bytes, SettingsData& s) {
    // The header is compared as a zero-terminated string taken from a zeroed 40-byte buffer:
    // a file that stops right after the 39 characters still matches.
    char header[kSettingsHeaderSize + 1] = {};
    if (!bytes.empty()) {
        std::memcpy(header, bytes.data(), std::min(bytes.size(), kSettingsHeaderSize));
    }
    if (std::string_view(header) != kSettingsHeader) {
        return false;
    }
    FieldReader in(bytes, kSettingsHeaderSize);
    in.Read(s.m_windowX);
    in.Read(s.m_windowY);
    in.Read(s.m_windowWidth);
    in.Read(s.m_windowHeight);
    in.Read(s.m_windowShowState);
    in.Read(s.m_navPanelWidth);
    if (s.m_navPanelWidth < kMinNavPanelWidth) {
        s.m_navPanelWidth = kMinNavPanelWidth;
    }
    in.Read(s.m_startWithWindows);
    in.Read(s.m_restoreModifiedDate);
    in.Read(s.m_scanZeroSizeFiles);
    // Nothing uses the restore flag; whatever a file holds, it loads as off.
    s.m_restoreModifiedDate = 0;
    in.Read(s.m_protectWithPassword);
    std::int32_t length = 0;
    if (in.Read(length)) {
        if (length < 0 || static_cast<std::size_t>(length) > in.Left()) {
            // Where the fields after the hash would start is unknown: keep their values.
            s.m_passwordHash.clear();
            in.Stop();
        } else {
            auto text = in.Take(static_cast<std::size_t>(length));
            std::size_t end = 0;
            while (end < text.size() && text[end] != 0) {
                ++end;
            }
            s.m_passwordHash.assign(reinterpret_cast<const char*>(text.data()), end);
        }
    }
    in.Read(s.m_reservedA);
    in.Read(s.m_reservedB);
    for (std::uint8_t& flag : s.m_reservedFlags) {
        in.Read(flag);
    }
    return true;
}

void SettingsData::ShowError(const std::string& text) const {
    if (m_showError) {
        m_showError(text);
    }
}

void SettingsData::SetDefaultSettings() {
    m_windowX = 20;
    m_windowY = 20;
    m_windowWidth = 720;
    m_windowHeight = 450;
    m_windowShowState = 1;
    m_navPanelWidth = kMinNavPanelWidth;
    m_startWithWindows = 0;
    m_restoreModifiedDate = 0;
    m_scanZeroSizeFiles = 0;
    m_protectWithPassword = 0;
    m_passwordHash.clear();
    m_reservedA = 0;
    m_reservedB = 12;
    for (std::uint8_t& flag : m_reservedFlags) {
        flag = 1;
    }
}

bool SettingsData::LoadSettings() {
    const std::string path = SettingsPath();
    if (Exists(path) == PathState::Missing) {
        SetDefaultSettings();
        return false;
    }
    FileErrorCause cause = FileErrorCause::None;
    int fd = OpenForReading(path, cause);
    if (fd < 0) {
        ShowError(OpenErrorMessage(path, cause));
        return false;
    }
    std::vector<std::uint8_t> bytes(kMaxSettingsRead);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t got = read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // A read error ends the data as the end of the file would.
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    close(fd);
    bytes.resize(filled);
    if (!ParseSettings(bytes, *this)) {
        ShowError("Wrong settings.dat");
        return false;
    }
    return true;
}

// Writes `bytes` beside `path` and renames the new file over it, so a crash leaves either the
// old file or the new one, never half of one, and a symbolic link or pipe planted under that
// name is replaced, never followed. mkstemp makes the file 0600. Returns 0 or the errno.
static int ReplaceFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::string temp = path + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int error = 0;
    if (!WriteAll(fd, bytes.data(), bytes.size()) || fsync(fd) != 0) {
        error = errno;
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && rename(temp.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        // A file that did not reach the disk is no success.
        unlink(temp.c_str());
    }
    return error;
}

bool SettingsData::SaveSettings() {
    const std::string path = SettingsPath();
    const int error = ReplaceFile(path, SerializeSettings(*this));
    if (error != 0) {
        ShowError(OpenErrorMessage(path, FileErrorCauseFromErrno(error)));
        return false;
    }
    return true;
}

bool SettingsData::LoadFormsMarker() {
    const std::string path = FormsPath();
    if (Exists(path) == PathState::Missing) {
        return false;
    }
    FileErrorCause cause = FileErrorCause::None;
    int fd = OpenForReading(path, cause);
    if (fd < 0) {
        ShowError(OpenErrorMessage(path, cause));
        return false;
    }
    close(fd);
    return true;
}

bool SettingsData::SaveFormsMarker() {
    const std::string path = FormsPath();
    // The marker is always empty; it is replaced as settings.dat is, so a link of that name
    // cannot make the program truncate a file it points at.
    const int error = ReplaceFile(path, {});
    if (error != 0) {
        ShowError(OpenErrorMessage(path, FileErrorCauseFromErrno(error)));
        return false;
    }
    return true;
}

void SettingsData::SetPassword(std::string_view password) {
    m_passwordHash = PasswordHash(password);
}

bool SettingsData::VerifyPassword(std::string_view password) const {
    if (m_passwordHash.empty()) {
        return false;
    }
    return PasswordHash(password) == m_passwordHash;
}

std::string SettingsFolder() {
    std::string folder;
    if (const char* own = std::getenv("VELLORA_CONFIG_DIR"); own != nullptr && *own != '\0') {
        folder = FolderWithSlash(own);
    } else {
        const char* config = std::getenv("XDG_CONFIG_HOME");
        // The base-directory rules ignore a relative XDG_CONFIG_HOME.
        if (config != nullptr && config[0] == '/') {
            folder = FolderWithSlash(config);
        } else {
            const char* home = std::getenv("HOME");
            if (home == nullptr || *home == '\0') {
                const passwd* entry = getpwuid(getuid());
                home = entry != nullptr ? entry->pw_dir : "/";
            }
            folder = FolderWithSlash(home) + ".config/";
        }
        folder += "vellora-rescue/";
    }
    MakeFolders(folder);
    return folder;
}

}  // namespace vellora
