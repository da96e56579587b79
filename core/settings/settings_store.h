#pragma once
// The settings the program keeps between runs: the main window's placement, the navigation
// panel's width, the four options of the settings page and the lock password's hash. They are
// stored as one small binary record, settings.dat, beside an always-empty marker file,
// forms.dat, both in the per-user settings folder.
//
// settings.dat, little-endian, no padding, 84 bytes plus the hash's length:
//    0  40  "VelloraRescueToolSuite settings.dat 1.1" and one zero byte
//   40   4  window x          44  4  window y
//   48   4  window width      52  4  window height
//   56   4  show state (0 hidden, 1 normal, 2 minimized, 3 maximized)
//   60   4  navigation panel width
//   64   1  start with the session   65  1  restore modified date (always 0)
//   66   1  scan zero-size files     67  1  protect with password
//   68   4  N, the hash's length (0 or 64)
//   72   N  the hash text, no terminator
//   72+N 4  reserved A   76+N 4  reserved B   80+N 4  four reserved flags, one byte each

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

inline constexpr std::string_view kSettingsHeader = "VelloraRescueToolSuite settings.dat 1.1";
inline constexpr std::size_t kSettingsHeaderSize = 40;
inline constexpr std::int32_t kMinNavPanelWidth = 180;
inline constexpr const char* kSettingsFileName = "settings.dat";
inline constexpr const char* kFormsFileName = "forms.dat";

// The number at the end of an open-error message.
enum class FileErrorCause : std::int32_t {
    None = 0,
    Generic = 1,
    FileNotFound = 2,
    BadPath = 3,
    TooManyOpenFiles = 4,
    AccessDenied = 5,
    InvalidFile = 6,
    RemoveCurrentDir = 7,
    DirectoryFull = 8,
    BadSeek = 9,
    HardIO = 10,
    SharingViolation = 11,
    LockViolation = 12,
    DiskFull = 13,
    EndOfFile = 14,
};

// The cause a failed system call's errno stands for.
FileErrorCause FileErrorCauseFromErrno(int error);

// "Could not open file "<path>", open error <cause>"
std::string OpenErrorMessage(const std::string& path, FileErrorCause cause);

// Receives the text of every message the store shows. The desktop program shows it in a box
// with caption "Error", an empty label and the exclamation icon, with no owner window.
using SettingsMessageSink = std::function<void(const std::string& text)>;

// The settings half of the application's data. Every field is zero or empty until a load;
// the defaults come only from SetDefaultSettings, which a load runs when there is no file.
struct SettingsData {
    // The folder of settings.dat and forms.dat, always ending in '/'. Never stored.
    std::string m_installDir;

    std::int32_t m_windowX = 0;
    std::int32_t m_windowY = 0;
    std::int32_t m_windowWidth = 0;
    std::int32_t m_windowHeight = 0;
    std::int32_t m_windowShowState = 0;  // 0 hidden, 1 normal, 2 minimized, 3 maximized
    std::int32_t m_navPanelWidth = 0;
    std::uint8_t m_startWithWindows = 0;
    std::uint8_t m_restoreModifiedDate = 0;  // every load sets it to 0
    std::uint8_t m_scanZeroSizeFiles = 0;
    std::uint8_t m_protectWithPassword = 0;
    // Empty, or the password's SHA-256 as 64 upper-case hexadecimal digits.
    std::string m_passwordHash;
    // Kept as read and written back; never interpreted.
    std::int32_t m_reservedA = 0;
    std::int32_t m_reservedB = 0;
    std::uint8_t m_reservedFlags[4] = {0, 0, 0, 0};

    // Where the store's error messages go; unset, they are dropped.
    SettingsMessageSink m_showError;

    // Reads settings.dat. True when the file was opened and its header matched, even when it
    // ends early (fields past its end keep their values). No file: the defaults, false, and no
    // message. Cannot open it, or a wrong header: a message, false, and no field changes.
    bool LoadSettings();
    // Writes every field to settings.dat (mode 0600, through a temporary file renamed over
    // the old one). False, after a message, when it could not be written.
    bool SaveSettings();
    // Window 20, 20, 720 × 450, shown normally, panel 180, options off, no password,
    // reserved values 0, 12 and 1, 1, 1, 1. The folder is left alone.
    void SetDefaultSettings();
    // True when forms.dat exists and can be opened; a message only when it exists and cannot.
    bool LoadFormsMarker();
    // Creates forms.dat or truncates it to zero bytes.
    bool SaveFormsMarker();
    // Replaces the hash with that of `password` (its bytes as held; empty is allowed).
    void SetPassword(std::string_view password);
    // True when the hash of `password` equals the stored hash exactly (case-sensitive);
    // an empty stored hash never matches.
    bool VerifyPassword(std::string_view password) const;

    std::string SettingsPath() const { return m_installDir + kSettingsFileName; }
    std::string FormsPath() const { return m_installDir + kFormsFileName; }

  private:
    void ShowError(const std::string& text) const;
};

// The 64-digit upper-case hexadecimal SHA-256 of the bytes of `text`.
std::string PasswordHash(std::string_view text);

// The settings record as bytes, exactly as SaveSettings writes it.
std::vector<std::uint8_t> SerializeSettings(const SettingsData& settings);

// Reads a settings record from bytes into `settings`, as LoadSettings does after opening the
// file. False, with no field changed, when the header does not match. A hash length that is
// negative or runs past the end gives an empty hash, and the fields after it keep their values.
bool ParseSettings(std::span<const std::uint8_t> bytes, SettingsData& settings);

// The per-user settings folder, ending in '/': $VELLORA_CONFIG_DIR when set, else
// $XDG_CONFIG_HOME/vellora-rescue/, else ~/.config/vellora-rescue/. It is created (mode 0700)
// when missing; a failure to create it surfaces later as the open-error message of a save.
std::string SettingsFolder();

}  // namespace vellora
