/*
 * Runs one FAT scan over an image and flattens the catalogue's parallel columns into rows that
 * tests can compare. The caller's run owns the catalogue, host and rows, so the lookups work only
 * after a scan has filled them. Rows keep catalogue order.
 */
#include "tests/core/fat/fat_scan_harness.h"

#include "core/fat/fat_scan.h"

namespace vellora::test {

std::vector<FatRow> FatScanRun::In(const std::string& location) const {
    std::vector<FatRow> out;
    for (const FatRow& r : rows) {
        // Whole-path match: rows in subfolders of the location are left out.
        if (r.location == location) {
            out.push_back(r);
        }
    }
    return out;
}

const FatRow* FatScanRun::Named(const std::string& part) const {
    for (const FatRow& r : rows) {
        if (r.name.find(part) != std::string::npos) {
            // Points into rows, so the next scan into this run invalidates it.
            return &r;
        }
    }
    return nullptr;
}

void RunFatScan(const std::string& name, const ScanOptions& options, FatScanRun& run,
                bool stopFirst) {
    RawVolume volume;
    if (!volume.OpenName(name)) {
        run.result = ScanResult::ScanFailed;
        return;
    }
    run.data.m_diskRoot = name + "/";
    // Set for FAT16 images too.
    run.data.m_fileSystem = FileSystem::Fat32;
    WorkerControl control;
    WorkerProgress progress;
    if (stopFirst) {
        control.RequestStop();
    }
    ScanContext context{volume, run.data, run.host, control, progress, options};
    run.result = ScanFat(context);
    run.seekFailed = context.m_fatSeekFailed;
    run.scanned = progress.m_scannedCount;
    const AppData& d = run.data;
    run.rows.clear();
    // A failed scan leaves the columns as they were, which need not be rows.
    for (std::size_t i = 0; i < d.m_startOffsets.size() && i < d.m_names.size(); ++i) {
        // Only names and start offsets bound the index; the other columns must be as long. One
        // preset name with no offsets gives no rows.
        run.rows.push_back({ListedNameOf(d, i), d.m_types[i], LocationText(d, i), d.m_sizes[i],
                            ModifiedTimeText(d.m_modified[i]), d.m_chances[i],
                            d.m_startOffsets[i]});
    }
}

}  // namespace vellora::test
