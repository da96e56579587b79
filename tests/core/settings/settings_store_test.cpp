/*
 * Checks how settings are parsed, saved and reported, often by comparing whole files byte for
 * byte. Record builds its bytes without the code under test, so a mistake shared by loading and
 * saving cannot hide. Store supplies a scratch folder and collects the messages SettingsData
 * shows; a test prepares files there, loads or saves, then compares the fields, the messages and
 * what is left on disk. Tests of the format alone hand bytes in memory to ParseSettings. The last
 * test changes environment variables of the whole process and restores them at its end.
 */
#include "core/settings/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "tests/support/fixtures.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

// The SHA-256 of "abc" in upper-case hex, 64 characters long, which is the length Record states by
// default.
const std::string kAbcHash = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";

// Appends the value low byte first: -5 becomes FB FF FF FF. The cast to unsigned comes before the
// shift so that negative values are moved as plain bits.
void Put32(Bytes& bytes, std::int32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i)));
    }
}

// A record laid out by hand, field by field, as the file format describes it.
struct Record {
    // These are 39 characters; Build pads them to 40, which leaves one zero byte as terminator.
    std::string header = "VelloraRescueToolSuite settings.dat 1.1";
    std::int32_t x = -5, y = 33, width = 800, height = 600, show = 3, nav = 250;
    std::uint8_t start = 1, restore = 0, zero = 1, protect = 1;
    // Kept apart from `hash` and written as it stands, so a test can state a length that the hash
    // does not have.
    std::int32_t length = 64;
    std::string hash = kAbcHash;
    std::int32_t reservedA = 7, reservedB = -3;
    Bytes flags = {0, 2, 0, 9};

    // The order of the writes fixes the offsets: six numbers from 40, four single bytes from 64,
    // the hash length at 68 and the hash at 72. With a 64-character hash the reserved numbers
    // follow at 136 and 140 and the flags at 144, 148 bytes in all. A shorter hash moves
    // everything behind it forward.
    Bytes Build() const {
        Bytes bytes(header.begin(), header.end());
        bytes.resize(40, 0);
        for (std::int32_t v : {x, y, width, height, show, nav}) {
            Put32(bytes, v);
        }
        bytes.insert(bytes.end(), {start, restore, zero, protect});
        Put32(bytes, length);
        bytes.insert(bytes.end(), hash.begin(), hash.end());
        Put32(bytes, reservedA);
        Put32(bytes, reservedB);
        bytes.insert(bytes.end(), flags.begin(), flags.end());
        return bytes;
    }
};

// A file that cannot be opened gives an empty vector, not an error, so a comparison with a built
// record fails in that case.
Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const Bytes& bytes) {
    test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// A store in a scratch folder that records the messages it shows.
struct Store {
    explicit Store(const std::string& name) : dir(test::ScratchDir(name) + "/") {
        // The name ends in a slash because file names are joined to it directly.
        data.m_installDir = dir;
        // The sink holds this object's address, so a Store must stay where it was built; a copy
        // would still add its messages to the first one.
        data.m_showError = [this](const std::string& text) { messages.push_back(text); };
    }
    std::string dir;
    SettingsData data;
    std::vector<std::string> messages;
};

// Fields, as a tuple for comparisons (the folder and the message sink aside).
auto Fields(const SettingsData& s) {
    // The flags are listed one by one because make_tuple would turn the array into a pointer, and
    // the comparison would then look at addresses instead of values.
    return std::make_tuple(s.m_windowX, s.m_windowY, s.m_windowWidth, s.m_windowHeight,
                           s.m_windowShowState, s.m_navPanelWidth, s.m_startWithWindows,
                           s.m_restoreModifiedDate, s.m_scanZeroSizeFiles, s.m_protectWithPassword,
                           s.m_passwordHash, s.m_reservedA, s.m_reservedB, s.m_reservedFlags[0],
                           s.m_reservedFlags[1], s.m_reservedFlags[2], s.m_reservedFlags[3]);
}

TEST(SettingsStoreTest, NoFileGivesTheDefaultsAndTheNextSaveWritesThemIn84Bytes) {
    Store store("settings no file");
    // A missing file makes the load return false without a message, unlike a file that is there
    // but is wrong or cannot be opened.
    EXPECT_FALSE(store.data.LoadSettings());
    EXPECT_TRUE(store.messages.empty());
    EXPECT_FALSE(store.data.LoadFormsMarker());
    EXPECT_TRUE(store.messages.empty());

    ASSERT_TRUE(store.data.SaveSettings());
    ASSERT_TRUE(store.data.SaveFormsMarker());
    // Record's sample values are replaced by the defaults, apart from `restore`, which is 0
    // already. Without a hash the record shrinks to 148 - 64 = 84 bytes.
    Record defaults;
    defaults.x = 20, defaults.y = 20, defaults.width = 720, defaults.height = 450;
    defaults.show = 1, defaults.nav = 180;
    defaults.start = defaults.zero = defaults.protect = 0;
    defaults.length = 0, defaults.hash = "";
    defaults.reservedA = 0, defaults.reservedB = 12, defaults.flags = {1, 1, 1, 1};
    EXPECT_EQ(ReadAll(store.dir + "settings.dat"), defaults.Build());
    EXPECT_EQ(ReadAll(store.dir + "settings.dat").size(), 84u);

    struct stat st {};
    ASSERT_EQ(stat((store.dir + "settings.dat").c_str(), &st), 0);
    // The mask leaves only the permission bits. With 0600 the owner alone can read the file, which
    // may hold a password hash.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fs::file_size(store.dir + "forms.dat"), 0u);
    // Nothing but the two files is left behind by the save.
    EXPECT_EQ(std::distance(fs::directory_iterator(store.dir), fs::directory_iterator()), 2);
    EXPECT_TRUE(store.messages.empty());
}

TEST(SettingsStoreTest, A148ByteRecordLoadsAndSavesBackWithItsReservedValues) {
    Store store("settings full record");
    Record record;
    record.nav = 50;     // below the panel's minimum
    record.restore = 1;  // never loads as on
    WriteAll(store.dir + "settings.dat", record.Build());

    ASSERT_TRUE(store.data.LoadSettings());
    EXPECT_TRUE(store.messages.empty());
    const SettingsData& s = store.data;
    EXPECT_EQ(std::make_tuple(s.m_windowX, s.m_windowY, s.m_windowWidth, s.m_windowHeight,
                              s.m_windowShowState),
              std::make_tuple(-5, 33, 800, 600, 3));
    // The stored 50 is raised to 180, the same width that the defaults use.
    EXPECT_EQ(s.m_navPanelWidth, 180);
    EXPECT_EQ(s.m_restoreModifiedDate, 0);
    EXPECT_EQ(std::make_tuple(s.m_startWithWindows, s.m_scanZeroSizeFiles, s.m_protectWithPassword),
              std::make_tuple(1, 1, 1));
    EXPECT_EQ(s.m_passwordHash, kAbcHash);
    EXPECT_EQ(std::make_tuple(s.m_reservedA, s.m_reservedB), std::make_tuple(7, -3));
    // The 2 and the 9 come back unchanged, so the flags are kept as bytes and not reduced to 0 or
    // 1.
    EXPECT_EQ(Bytes(s.m_reservedFlags, s.m_reservedFlags + 4), (Bytes{0, 2, 0, 9}));

    ASSERT_TRUE(store.data.SaveSettings());
    // Only the two corrected fields may differ after a load and a save; every other byte, reserved
    // ones included, must return as it was.
    Record expected = record;
    expected.nav = 180;
    expected.restore = 0;
    const Bytes saved = ReadAll(store.dir + "settings.dat");
    EXPECT_EQ(saved, expected.Build());
    ASSERT_EQ(saved.size(), 148u);
    // The hash length follows 40 header bytes, six 4-byte numbers and four single bytes: 40 + 24 +
    // 4 = 68.
    EXPECT_EQ(Bytes(saved.begin() + 68, saved.begin() + 72), (Bytes{64, 0, 0, 0}));
}

TEST(SettingsStoreTest, AWrongHeaderLeavesEveryFieldAndTheFileUntilTheNextSave) {
    const std::string header = Record().header;
    // The header must match as a whole: one letter or the version digit is enough to refuse the
    // file. The 45 bytes of 'V' are long enough and fail by content, while the last case is one
    // character short at 38 bytes.
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"one character changed",
         [] {
             Record r;
             r.header[0] = 'v';
             return r.Build();
         }()},
        {"older version",
         [] {
             Record r;
             r.header = "VelloraRescueToolSuite settings.dat 1.0";
             return r.Build();
         }()},
        {"no terminator", Bytes(45, 'V')},
        {"empty file", Bytes{}},
        {"header cut short", Bytes(header.begin(), header.end() - 1)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        Store store("settings wrong header");
        WriteAll(store.dir + "settings.dat", bytes);
        EXPECT_FALSE(store.data.LoadSettings());
        EXPECT_EQ(store.messages, std::vector<std::string>{"Wrong settings.dat"});
        // A fresh SettingsData has m_reservedB at 0 where the defaults have 12, so this also shows
        // that a refused file does not bring in the defaults as a missing one does.
        EXPECT_EQ(Fields(store.data), Fields(SettingsData{}));
        // The load neither repairs nor removes the file it refused.
        EXPECT_EQ(ReadAll(store.dir + "settings.dat"), bytes);
        // The next save replaces it with a valid record of what memory holds.
        ASSERT_TRUE(store.data.SaveSettings());
        SettingsData again;
        // Parsing the new file proves that its header is accepted again; the 84 bytes below match
        // a record with an empty hash.
        ASSERT_TRUE(ParseSettings(ReadAll(store.dir + "settings.dat"), again));
        EXPECT_EQ(ReadAll(store.dir + "settings.dat").size(), 84u);
    }
}

// A file that ends early still loads: each field whose bytes all lie before the end is read,
// every other one keeps its value. Cut the full record at every length and check each field.
TEST(SettingsStoreTest, AShortFileChangesOnlyTheFieldsItHolds) {
    Record record;
    // The field is preset to 1 below, so the record needs 0 here for a successful read to show.
    record.zero = 0;
    const Bytes full = record.Build();
    // Starts at 39, the header without its zero terminator, which is still accepted, and ends at
    // 148, the whole record.
    for (std::size_t cut = 39; cut <= full.size(); ++cut) {
        SCOPED_TRACE(cut);
        // Every field holds a value the record does not.
        SettingsData s;
        s.m_windowX = 1, s.m_windowY = 2, s.m_windowWidth = 3, s.m_windowHeight = 4;
        s.m_windowShowState = 2, s.m_navPanelWidth = 300;
        s.m_startWithWindows = 0, s.m_scanZeroSizeFiles = 1, s.m_protectWithPassword = 0;
        s.m_restoreModifiedDate = 1;
        s.m_passwordHash = "KEEP";
        s.m_reservedA = 100, s.m_reservedB = 200;
        std::fill(std::begin(s.m_reservedFlags), std::end(s.m_reservedFlags), 5);
        ASSERT_TRUE(ParseSettings(Bytes(full.begin(), full.begin() + cut), s));

        // A field counts as present only when its last byte is. For a cut at 70, holds(67, 1) is
        // true because 68 <= 70, but holds(68, 4) is false because 72 > 70.
        auto holds = [&](std::size_t offset, std::size_t size) { return offset + size <= cut; };
        EXPECT_EQ(s.m_windowX, holds(40, 4) ? -5 : 1);
        EXPECT_EQ(s.m_windowY, holds(44, 4) ? 33 : 2);
        EXPECT_EQ(s.m_windowWidth, holds(48, 4) ? 800 : 3);
        EXPECT_EQ(s.m_windowHeight, holds(52, 4) ? 600 : 4);
        EXPECT_EQ(s.m_windowShowState, holds(56, 4) ? 3 : 2);
        EXPECT_EQ(s.m_navPanelWidth, holds(60, 4) ? 250 : 300);
        EXPECT_EQ(s.m_startWithWindows, holds(64, 1) ? 1 : 0);
        EXPECT_EQ(s.m_restoreModifiedDate, 0);  // forced off by every load that matched
        EXPECT_EQ(s.m_scanZeroSizeFiles, holds(66, 1) ? 0 : 1);
        EXPECT_EQ(s.m_protectWithPassword, holds(67, 1) ? 1 : 0);
        // A length that runs past the end gives an empty hash.
        EXPECT_EQ(s.m_passwordHash, !holds(68, 4) ? "KEEP" : holds(72, 64) ? kAbcHash : "");
        EXPECT_EQ(s.m_reservedA, holds(136, 4) ? 7 : 100);
        EXPECT_EQ(s.m_reservedB, holds(140, 4) ? -3 : 200);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(s.m_reservedFlags[i], holds(144 + i, 1) ? record.flags[i] : 5);
        }
    }
}

TEST(SettingsStoreTest, AHashLengthThatCannotBeTrustedGivesAnEmptyHash) {
    struct Case {
        const char* name;
        std::int32_t length;
        std::string hash;
        std::string expected;
    };
    // The extremes catch careless bounds checks: INT32_MAX added to the offset 72 overflows 32-bit
    // signed arithmetic, and a negative length turned into an unsigned size becomes huge. The last
    // case passes its length to the string constructor because the literal would otherwise end at
    // its zero byte.
    const std::vector<Case> cases = {
        {"negative", -1, kAbcHash, ""},
        {"most negative", INT32_MIN, kAbcHash, ""},
        {"past the end", 1000, kAbcHash, ""},
        {"largest", INT32_MAX, kAbcHash, ""},
        {"ends at a zero byte", 8, std::string("ABCD\0EFG", 8), "ABCD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Record record;
        record.length = c.length;
        record.hash = c.hash;
        SettingsData s;
        s.m_passwordHash = "OLD";
        ASSERT_TRUE(ParseSettings(record.Build(), s));
        EXPECT_EQ(s.m_passwordHash, c.expected);
        // The protect byte lies before the length, so it is read however bad the length is.
        // Protection then stays on with an empty hash, which the password test below shows no
        // password matches.
        EXPECT_EQ(s.m_protectWithPassword, 1);
        if (c.expected.empty()) {
            // Where the later fields would start is unknown; they keep their values.
            EXPECT_EQ(s.m_reservedB, 0);
        } else {
            // The stated length, not the zero byte, decides where the next field starts. Four
            // characters are kept, but the reserved numbers are read from 72 + 8 = 80 and from 84.
            EXPECT_EQ(s.m_reservedB, -3);
        }
    }
}

TEST(SettingsStoreTest, FormsMarkerIsCreatedAndEmptiedBySaves) {
    Store store("settings forms marker");
    test::WriteFile(store.dir + "forms.dat", "left over");
    // The marker counts by being there: a file with the 9 bytes of "left over" loads as well as
    // the empty one that a save leaves.
    EXPECT_TRUE(store.data.LoadFormsMarker());
    EXPECT_EQ(fs::file_size(store.dir + "forms.dat"), 9u);  // loading reads nothing
    ASSERT_TRUE(store.data.SaveFormsMarker());
    EXPECT_EQ(fs::file_size(store.dir + "forms.dat"), 0u);
    EXPECT_TRUE(store.data.LoadFormsMarker());
    EXPECT_TRUE(store.messages.empty());
}

// A link planted under either name is replaced by the file; what it points at is untouched.
TEST(SettingsStoreTest, SavesReplaceSymbolicLinksInsteadOfFollowingThem) {
    Store store("settings planted links");
    const std::string victim = store.dir + "victim.txt";
    test::WriteFile(victim, "precious");
    fs::create_symlink(victim, store.dir + "forms.dat");
    fs::create_symlink(victim, store.dir + "settings.dat");
    store.data.SetDefaultSettings();
    ASSERT_TRUE(store.data.SaveFormsMarker());
    ASSERT_TRUE(store.data.SaveSettings());
    // Still the 8 bytes of "precious". Writing through a link would have left the victim with 0
    // bytes or 84.
    EXPECT_EQ(fs::file_size(victim), 8u);
    // symlink_status describes the entry itself. Checking the path directly would follow a
    // remaining link to the victim and also report a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(store.dir + "forms.dat")));
    EXPECT_EQ(fs::file_size(store.dir + "forms.dat"), 0u);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(store.dir + "settings.dat")));
    EXPECT_EQ(fs::file_size(store.dir + "settings.dat"), 84u);
    EXPECT_TRUE(store.messages.empty());
}

TEST(SettingsStoreTest, PasswordHashIsUpperCaseSha256AndComparedExactly) {
    SettingsData s;
    s.SetPassword("abc");
    EXPECT_EQ(s.m_passwordHash, kAbcHash);
    EXPECT_TRUE(s.VerifyPassword("abc"));
    // Text is hashed exactly as typed, so a change of case or a trailing space gives a different
    // digest.
    EXPECT_FALSE(s.VerifyPassword("ABC"));
    EXPECT_FALSE(s.VerifyPassword("abc "));
    EXPECT_FALSE(s.VerifyPassword(""));

    // Empty text is allowed and hashed like any other.
    s.SetPassword("");
    EXPECT_EQ(s.m_passwordHash, "E3B2C5CD9BE92FA1984B0B6918EE88DB17C7F0CD1CFD3D4BF3F873A0200E62BC");

    // A hash stored in lower case, or none at all, never opens.
    s.m_passwordHash = "ba7636373b41d9e2f21ad155e806639ad2ece9a3b7841b1c721466f4d865d212";
    EXPECT_FALSE(s.VerifyPassword("abc"));
    s.m_passwordHash.clear();
    EXPECT_FALSE(s.VerifyPassword(""));
    EXPECT_FALSE(s.VerifyPassword("abc"));
}

TEST(SettingsStoreTest, AFolderThatCannotHoldTheFilesGivesTheOpenErrorMessage) {
    Store store("settings unwritable");
    // A file where the folder should be: nothing can be created below it.
    test::WriteFile(store.dir + "plain", "x");
    // The messages below carry error 3 because the path to the folder cannot be followed. The
    // later cases, where the folder is reached but the file cannot be opened or replaced, carry 5.
    store.data.m_installDir = store.dir + "plain/";
    store.data.SetDefaultSettings();
    EXPECT_FALSE(store.data.SaveSettings());
    EXPECT_FALSE(store.data.SaveFormsMarker());
    EXPECT_EQ(store.messages,
              (std::vector<std::string>{
                  "Could not open file \"" + store.dir + "plain/settings.dat\", open error 3",
                  "Could not open file \"" + store.dir + "plain/forms.dat\", open error 3"}));

    // Folders standing where the files should be: they exist, so no defaults, but cannot be
    // opened as files; a save cannot replace them and leaves no temporary file behind.
    Store folders("settings folders in the way");
    // The inner folder keeps settings.dat from being empty, so a plain removal of the directory
    // could not make room for the file either.
    fs::create_directories(folders.dir + "settings.dat/inside");
    fs::create_directories(folders.dir + "forms.dat");
    EXPECT_FALSE(folders.data.LoadSettings());
    EXPECT_FALSE(folders.data.LoadFormsMarker());
    EXPECT_EQ(Fields(folders.data), Fields(SettingsData{}));
    EXPECT_FALSE(folders.data.SaveSettings());
    const std::string open = "Could not open file \"" + folders.dir;
    // One message for each failed call, in call order: the two loads, then the save.
    EXPECT_EQ(folders.messages, (std::vector<std::string>{open + "settings.dat\", open error 5",
                                                          open + "forms.dat\", open error 5",
                                                          open + "settings.dat\", open error 5"}));
    // The iterator does not descend, so `inside` is not counted; a temporary file left behind
    // would make this 3.
    EXPECT_EQ(std::distance(fs::directory_iterator(folders.dir), fs::directory_iterator()), 2);

    // A pipe of that name would block a load for good; it is refused like a folder.
    Store pipe("settings pipe");
    // Nobody writes to the pipe, so an ordinary open for reading would wait forever and the test
    // would hang instead of failing.
    ASSERT_EQ(mkfifo((pipe.dir + "settings.dat").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((pipe.dir + "forms.dat").c_str(), 0600), 0);
    EXPECT_FALSE(pipe.data.LoadSettings());
    EXPECT_EQ(pipe.messages, (std::vector<std::string>{"Could not open file \"" + pipe.dir +
                                                       "settings.dat\", open error 5"}));
    // A save replaces the pipe with the marker, without opening it.
    EXPECT_TRUE(pipe.data.SaveFormsMarker());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(pipe.dir + "forms.dat")));

    if (geteuid() != 0) {  // root may read and write anywhere
        Store locked("settings locked");
        // Without write permission on the folder no new file can be created in it, whatever its
        // name.
        fs::permissions(locked.dir, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(locked.data.SaveSettings());
        // Write access comes back before the message is checked, so the scratch folder can be
        // cleaned up even when that check fails.
        fs::permissions(locked.dir, fs::perms::owner_all);
        EXPECT_EQ(locked.messages.back(),
                  "Could not open file \"" + locked.dir + "settings.dat\", open error 5");
    }
}

TEST(SettingsStoreTest, SettingsFolderFollowsTheEnvironmentAndIsCreated) {
    const std::string dir = test::ScratchDir("settings folder");
    struct Case {
        const char* own;
        const char* config;
        const char* home;
        std::string expected;
    };
    // The program's own variable wins and is used as it stands. Next comes XDG_CONFIG_HOME, but
    // only as an absolute path, then .config below HOME, and both of these gain a subfolder. An
    // empty own variable counts as unset, and the result ends in a single slash whether or not the
    // value had one.
    const std::vector<Case> cases = {
        {"/own/a b", "/cfg", "/home", "/own/a b/"},
        {"/own/", nullptr, "/home", "/own/"},
        {nullptr, "/cfg", "/home", "/cfg/vellora-rescue/"},
        {nullptr, "relative", "/home", "/home/.config/vellora-rescue/"},
        {nullptr, nullptr, "/home", "/home/.config/vellora-rescue/"},
        {"", nullptr, "/home/", "/home/.config/vellora-rescue/"},
    };
    // Null removes the variable. A value that starts with a slash is moved below the scratch
    // folder, so no folder is created in the real home. The values "relative" and "" are set
    // unchanged, since a prefix would make them absolute paths and defeat their cases.
    auto set = [&](const char* name, const char* value) {
        if (value == nullptr) {
            unsetenv(name);
        } else if (value[0] == '/') {
            setenv(name, (dir + value).c_str(), 1);
        } else {
            setenv(name, value, 1);
        }
    };
    const char* savedOwn = std::getenv("VELLORA_CONFIG_DIR");
    // The text is copied because a later setenv or unsetenv may invalidate what getenv returned;
    // afterwards savedOwn is only tested for null.
    const std::string keptOwn = savedOwn ? savedOwn : "";
    // Optional, so that a variable that was unset is told apart from one set to an empty text and
    // can be removed again.
    std::optional<std::string> keptConfig;
    if (const char* config = std::getenv("XDG_CONFIG_HOME")) {
        keptConfig = config;
    }
    const std::string keptHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        set("VELLORA_CONFIG_DIR", c.own);
        set("XDG_CONFIG_HOME", c.config);
        set("HOME", c.home);
        const std::string folder = SettingsFolder();
        EXPECT_EQ(folder, dir + c.expected);
        EXPECT_TRUE(fs::is_directory(folder));
    }
    // The environment belongs to the whole process, so values left over from the last case would
    // reach tests that run later.
    if (keptConfig.has_value()) {
        setenv("XDG_CONFIG_HOME", keptConfig->c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
    setenv("HOME", keptHome.c_str(), 1);
    if (savedOwn != nullptr) {
        setenv("VELLORA_CONFIG_DIR", keptOwn.c_str(), 1);
    } else {
        unsetenv("VELLORA_CONFIG_DIR");
    }
}

}  // namespace
}  // namespace vellora
