// Scans a volume built in memory from the input and recovers the rows it found into a folder of
// its own; anything that appears beside that folder, or any link inside it, is a finding.
// Flags: bit 0 scans as NTFS (else FAT), bit 1 asks for FAT32, bit 2 restores original paths,
// bits 3..5 pick the answer to overwrite questions.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/recovery/entries_thread.h"
#include "core/recovery/ntfs_layout.h"
#include "core/recovery/safe_path.h"
#include "core/scan/scan_entries_thread.h"
#include "tests/fuzz/fuzz_volume.h"

namespace {

namespace fs = std::filesystem;

// Rows recovered per input and bytes per row: enough to walk every path of the copy, few
// enough to keep an execution short.
constexpr std::size_t kMaxRows = 8;
constexpr std::uint64_t kMaxRowBytes = 1 << 20;

const fs::path& WorkFolder() {
    static const fs::path folder = [] {
        // tools/fuzz.sh points TMPDIR at a folder it removes afterwards.
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/recovery-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        return fs::path(pattern);
    }();
    return folder;
}

void CheckNothingEscaped(const fs::path& work, const fs::path& dest) {
    for (const auto& entry : fs::directory_iterator(work)) {
        if (entry.path() != dest) {
            std::fprintf(stderr, "written outside the destination: %s\n", entry.path().c_str());
            std::abort();
        }
    }
    if (!fs::exists(dest)) {
        return;
    }
    for (const auto& entry : fs::recursive_directory_iterator(dest)) {
        if (entry.is_symlink()) {
            std::fprintf(stderr, "link in the destination: %s\n", entry.path().c_str());
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellora;
    static fuzz::InMemoryVolume volume;
    if (!volume.Build(data, size, 40u * 2048u)) {
        return -1;
    }
    const std::uint8_t flags = volume.Flags();
    AppData appData;
    appData.m_diskRoot = volume.Name() + "/";
    appData.m_fileSystemName = (flags & 1) != 0 ? "NTFS" : (flags & 2) != 0 ? "FAT32" : "FAT";
    ScanOptions options;
    options.scanZeroSizeFiles = true;
    options.rowLimit = 1000;
    fuzz::QuietHost host(static_cast<ConflictAnswer>((flags >> 3) % 5));
    CScanEntriesThread scan(appData, host, options);
    scan.InitInstance();
    if (appData.RowCount() == 0) {
        return 0;
    }

    const fs::path& work = WorkFolder();
    const fs::path dest = work / "dest";
    fs::create_directory(dest);
    appData.m_destinationFolder = dest.string() + "/";
    RecoverySelection selection;
    selection.m_withOriginalPath = (flags & 4) != 0;
    for (std::size_t i = 0; i < std::min(appData.RowCount(), kMaxRows); ++i) {
        appData.m_sizes[i] = std::min(appData.m_sizes[i], kMaxRowBytes);
        selection.m_selectedNames.push_back(OutputNameOf(appData.m_names[i]));
        selection.m_selectedLocations.push_back(appData.m_locations[i]);
        selection.m_selectedIndices.push_back(i);
    }
    CEntriesThread recovery(appData, host, selection, &NtfsFileLayout);
    recovery.InitInstance();
    CheckNothingEscaped(work, dest);
    fs::remove_all(dest);
    return 0;
}
