// The NTFS scan, through the scan driver, on a volume built in memory from the input.
// Flags: bit 0 lists zero-size files, bit 1 sets a row limit of 3.

#include "core/scan/scan_entries_thread.h"
#include "tests/fuzz/fuzz_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellora;
    static fuzz::InMemoryVolume volume;
    if (!volume.Build(data, size)) {
        return -1;
    }
    AppData appData;
    appData.m_diskRoot = volume.Name() + "/";
    appData.m_fileSystemName = "NTFS";
    ScanOptions options;
    options.scanZeroSizeFiles = (volume.Flags() & 1) != 0;
    options.rowLimit = (volume.Flags() & 2) != 0 ? 3 : kDefaultRowLimit;
    fuzz::QuietHost host;
    CScanEntriesThread scan(appData, host, options);
    scan.InitInstance();
    return 0;
}
