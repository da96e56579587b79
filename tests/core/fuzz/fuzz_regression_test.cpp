// Replays kept fuzz inputs (tests/fixtures/fuzz/<target>/): past findings and a few damaged
// volumes from the corpora. Each must run to its end, under the sanitizers without a report,
// and the recovery must write nowhere but its destination.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/fuzz/fuzz_targets.h"
#include "tests/fuzz/media_carve_fuzz.h"
#include "tests/support/fixtures.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// Walks two levels, target directories and then their files, and uses the directory's name to pick
// the fuzz entry point that gets the file's bytes. Targets that return nothing are checked only by
// running to their end; those that return a text have it compared as well.
TEST(FuzzRegressionTest, PastFindingsRunToTheirEnd) {
    const fs::path root = fs::path(VELLORA_FIXTURE_SOURCE_DIR) / "fuzz";
    // One scratch directory serves every recovery and saved-scan input of the run; it is not
    // renewed between files.
    const std::string work = test::ScratchDir("fuzz-regression");
    int replayed = 0;
    // Must come before the walk, since directory_iterator throws on a missing path.
    if (!fs::exists(root)) {
        GTEST_SKIP() << "no findings kept";
    }
    for (const auto& target : fs::directory_iterator(root)) {
        // Throws if the entry is a plain file, so the root may hold directories only.
        for (const auto& file : fs::directory_iterator(target.path())) {
            const std::string name = target.path().filename().string();
            SCOPED_TRACE(name + "/" + file.path().filename().string());
            std::ifstream in(file.path(), std::ios::binary);
            const std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(in), {}};
            fuzz::InMemoryVolume volume;
            // Counted before the dispatch, so a file under an unknown name counts too.
            ++replayed;
            if (name == "ntfs_scan_fuzzer") {
                // A failed ASSERT leaves the whole test and the remaining files go unreplayed,
                // while a failed EXPECT lets the loop go on.
                ASSERT_TRUE(volume.Build(input.data(), input.size()));
                fuzz::NtfsScan(volume);
            } else if (name == "fat_scan_fuzzer") {
                ASSERT_TRUE(volume.Build(input.data(), input.size()));
                fuzz::FatScan(volume);
            } else if (name == "exfat_scan_fuzzer") {
                ASSERT_TRUE(volume.Build(input.data(), input.size()));
                fuzz::ExfatScan(volume);
            } else if (name == "partition_search_fuzzer") {
                ASSERT_TRUE(volume.Build(input.data(), input.size()));
                fuzz::PartitionSearchOf(volume);
            } else if (name == "carving_fuzzer") {
                ASSERT_TRUE(volume.Build(input.data(), input.size()));
                EXPECT_EQ(fuzz::CarveWhole(volume), "");
            } else if (name == "run_list_fuzzer") {
                fuzz::RunList(input.data(), input.size());
            } else if (name == "recovery_fuzzer") {
                ASSERT_TRUE(volume.Build(input.data(), input.size(), fuzz::kMaxRecoverySectors));
                EXPECT_EQ(fuzz::Recovery(volume, work), "");
            } else if (name == "codec_fuzzer") {
                fuzz::Codec(input.data(), input.size());
            } else if (name == "saved_scan_fuzzer") {
                // No Build in this branch: the target takes the raw bytes along with a volume not
                // yet built.
                EXPECT_EQ(fuzz::SavedScanRecovery(input.data(), input.size(), volume, work), "");
            } else if (name == "media_carve_fuzzer") {
                fuzz::MediaCarve(input.data(), input.size());
            } else if (name == "settings_fuzzer") {
                fuzz::Settings(input.data(), input.size());
            } else {
                // A new fixture directory needs its own branch above, or each of its files fails
                // here.
                ADD_FAILURE() << "no target of this name";
            }
        }
    }
    // A root that exists but holds no inputs fails, whereas a missing root is skipped.
    EXPECT_GT(replayed, 0);
}

}  // namespace
}  // namespace vellora
