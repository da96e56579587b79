// The command line on a desktop where a normal user reaches disks through udisks: a fake udisks
// on a private bus publishes /dev/vellora-* devices that a direct open refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "tests/support/fake_udisks.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_cli.h"

namespace vellora::cli {
namespace {

namespace fs = std::filesystem;

using test::CliResult;
using test::Drain;
using test::RunCli;

// Runs the command line against a fake disk service and compares exit status, output and error
// text, mostly word for word. The fixture starts the fake disks before each test body; its tests
// then list volumes, read one disk both as an image file and through the service, or change the
// service's answer before a scan. The empty-list test stands outside the fixture and builds its
// own bus and service. Results name the path they were given, so this helper swaps one path for
// another before two runs are compared.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // matched again: "a" to "aa" in "a" gives "aa", and the next search starts at 2 and ends the
    // loop. `from` must not be empty, as an empty string is found at every position.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

class CliDeviceAccessTest : public ::testing::Test {
  protected:
    // A skip here returns at once and GoogleTest then leaves out the test body, so the tests can
    // use m_disks without a null check.
    void SetUp() override {
        if (!fs::exists(test::FixturePath("fat32.img"))) {
            GTEST_SKIP() << "fixtures not built";
        }
        std::string why;
        m_disks = test::FakeDisks::Start(why);
        if (!m_disks) {
            GTEST_SKIP() << why;
        }
    }
    std::unique_ptr<test::FakeDisks> m_disks;
};

TEST_F(CliDeviceAccessTest, VolumesListsWhatTheServiceKnows) {
    const CliResult r = RunCli({"volumes"});
    EXPECT_EQ(r.status, kExitOk) << r.err;
    EXPECT_EQ(r.err, "");
    // The shift divides by 1048576 and drops the remainder, so 67108864 bytes would be listed as
    // 64 MB. Taking the size from the file keeps the expected line right if the fixture is rebuilt
    // larger or smaller.
    const std::string fat32Size =
        std::to_string(fs::file_size(test::FixturePath("fat32.img")) >> 20) + " MB";
    EXPECT_EQ(r.out,
              "/dev/vellora-nvme0n1p3/  (NTFS, Local disk, 76293 MB)\n"
              "/dev/vellora-sdx1/  (FAT, Local disk, 976 KB)\n"
              "/dev/vellora-sdy1/  (exFAT, Removable disk, 1 MB)\n"
              "/dev/vellora-sdz1/  (FAT32, Removable disk, " +
                  fat32Size + ")\n");
}

// A machine whose devices hold nothing the program reads: the empty list is explained.
TEST(CliVolumesTest, AnEmptyListIsExplained) {
    std::string why;
    const auto bus = test::PrivateBus::Start(why);
    if (!bus) {
        GTEST_SKIP() << why;
    }
    test::FakeUdisks service(bus->Address(), {}, {});
    if (!service.Ready()) {
        GTEST_SKIP() << "the fake udisks service could not take its name on the private bus";
    }
    // Locals are destroyed in reverse order, so this one goes before the service and the bus whose
    // address it was given.
    test::SystemBusAddress address(bus->Address());
    // With --json an empty list is still a valid array, and the explanation stays on the error
    // stream in both forms, so it never mixes with parsed output.
    for (const bool json : {false, true}) {
        const CliResult r = json ? RunCli({"volumes", "--json"}) : RunCli({"volumes"});
        EXPECT_EQ(r.status, kExitOk);
        EXPECT_EQ(r.out, json ? "[]\n" : "");
        EXPECT_EQ(r.err,
                  "vellora-cli: no volume to list: no block device holds an NTFS, FAT32, FAT16 "
                  "or exFAT volume (name a disk image with --image)\n");
    }
}

// Scan and recovery read the device through the descriptor the service hands over, and find
// what a scan of the same bytes as an image finds.
TEST_F(CliDeviceAccessTest, ScanAndRecoverGoThroughTheServiceDescriptor) {
    const std::string image = test::FixturePath("fat32.img");
    const std::string device = "/dev/vellora-sdz1";
    const CliResult direct = RunCli({"scan", "-q", image, "--format", "csv"});
    ASSERT_EQ(direct.status, kExitOk) << direct.err;
    const CliResult viaService = RunCli({"scan", "-q", device, "--format", "csv"});
    EXPECT_EQ(viaService.status, kExitOk) << viaService.err;
    EXPECT_EQ(viaService.err, "");
    // Without this, two equally empty listings would pass the comparison below.
    EXPECT_GT(std::count(direct.out.begin(), direct.out.end(), '\n'), 2);
    EXPECT_EQ(viaService.out, Replaced(direct.out, image, device));

    const std::string toImage = test::ScratchDir("udisks-from-image");
    const std::string toDevice = test::ScratchDir("udisks-from-device");
    const CliResult fromImage = RunCli({"recover", "-q", image, "--all", "--to", toImage});
    const CliResult fromDevice = RunCli({"recover", "-q", device, "--all", "--to", toDevice});
    ASSERT_EQ(fromImage.status, kExitOk) << fromImage.err;
    EXPECT_NE(fromImage.out.find("recovered  "), std::string::npos) << fromImage.out;
    EXPECT_EQ(fromDevice.status, kExitOk) << fromDevice.err;
    // The two runs write to separate folders, so the device run's folder is renamed to the image
    // run's before comparing.
    EXPECT_EQ(Replaced(fromDevice.out, toDevice, toImage), fromImage.out);
    // at(0) also needs a request to have been recorded, which a run that bypassed the service
    // would not leave.
    EXPECT_EQ(m_disks->Service().Requests().at(0).mode, "r");
}

TEST_F(CliDeviceAccessTest, ARefusalIsReportedAndWithoutAnAgentSudoIsSuggested) {
    // No line end here: the first case adds only that, the second puts a reason in brackets before
    // it.
    const std::string cannotOpen =
        "vellora-cli: cannot open /dev/vellora-sdz1: not authorized to read /dev/vellora-sdz1";
    const std::string sudo =
        "vellora-cli: no authorization prompt could ask for the right to read /dev/vellora-sdz1 "
        "here; run the same command with sudo\n";

    // The exact match also proves that a dismissed prompt brings no sudo advice.
    m_disks->Service().SetAnswer(test::FakeAnswer::Dismissed);
    const CliResult dismissed = RunCli({"scan", "/dev/vellora-sdz1"});
    EXPECT_EQ(dismissed.status, kExitOpenFailed);
    EXPECT_EQ(dismissed.err, cannotOpen + "\n");

    m_disks->Service().SetAnswer(test::FakeAnswer::CanObtain);
    const CliResult noAgent = RunCli({"scan", "/dev/vellora-sdz1"});
    EXPECT_EQ(noAgent.status, kExitOpenFailed);
    EXPECT_EQ(noAgent.err,
              cannotOpen + " (no authentication agent is running to ask for the right)\n" + sudo);
}

}  // namespace
}  // namespace vellora::cli
