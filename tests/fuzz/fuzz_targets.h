#pragma once
// The bodies of the fuzz targets, shared with the test that replays the inputs of past findings
// (tests/fixtures/fuzz/<target>/). Each takes one input as libFuzzer hands it over.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalogue/saved_scan.h"
#include "core/codec/codec_image.h"
#include "core/common/cluster_bitmap.h"
#include "core/ntfs/attribute_list.h"
#include "core/ntfs/lznt1.h"
#include "core/ntfs/mft_record.h"
#include "core/ntfs/ntfs_data_reader.h"
#include "core/ntfs/recovery_chance.h"
#include "core/ntfs/run_list.h"
#include "core/recovery/entries_thread.h"
#include "core/recovery/safe_path.h"
#include "core/scan/engine_check.h"
#include "core/scan/scan_entries_thread.h"
#include "core/settings/settings_store.h"
#include "core/signature/signature_table.h"
#include "core/volume/partition_search.h"
#include "core/volume/raw_volume.h"
#include "tests/fuzz/fuzz_volume.h"

namespace vellora::fuzz {

// Flags of the scan targets: bit 0 lists zero-size files, bit 1 sets a row limit of 3, bit 7
// asks for a deep scan.
inline ScanOptions ScanOptionsOf(std::uint8_t flags) {
    ScanOptions options;
    options.scanZeroSizeFiles = (flags & 1) != 0;
    options.rowLimit = (flags & 2) != 0 ? 3 : kDefaultRowLimit;
    options.deepScan = (flags & 128) != 0;
    return options;
}

// The NTFS scan, through the scan driver.
inline void NtfsScan(InMemoryVolume& volume) {
    AppData appData;
    appData.m_diskRoot = volume.Name() + "/";
    appData.m_fileSystem = FileSystem::Ntfs;
    QuietHost host;
    CScanEntriesThread scan(appData, host, ScanOptionsOf(volume.Flags()));
    scan.InitInstance();
}

// The FAT scan, through the scan driver; flag bit 2 asks for FAT32 instead of FAT.
inline void FatScan(InMemoryVolume& volume) {
    AppData appData;
    appData.m_diskRoot = volume.Name() + "/";
    appData.m_fileSystem = (volume.Flags() & 4) != 0 ? FileSystem::Fat32 : FileSystem::Fat16;
    QuietHost host;
    CScanEntriesThread scan(appData, host, ScanOptionsOf(volume.Flags()));
    scan.InitInstance();
}

// The exFAT scan, through the scan driver.
inline void ExfatScan(InMemoryVolume& volume) {
    AppData appData;
    appData.m_diskRoot = volume.Name() + "/";
    appData.m_fileSystem = FileSystem::Exfat;
    QuietHost host;
    CScanEntriesThread scan(appData, host, ScanOptionsOf(volume.Flags()));
    scan.InitInstance();
}

// The search for lost partitions over the input taken as a whole disk. It must end with a
// bounded list of volumes that lie inside the disk, each opened again by its name; flag bit 0
// also scans the first two found, as a user would.
inline void PartitionSearchOf(InMemoryVolume& disk) {
    RawVolume whole;
    if (!whole.OpenName(disk.Name())) {
        return;
    }
    const PartitionSearch found = SearchPartitions(whole, disk.Name(), EngineAccepts);
    if (found.volumes.size() > kMaxFoundVolumes) {
        std::abort();
    }
    std::size_t scanned = 0;
    for (const FoundVolume& v : found.volumes) {
        const std::uint64_t start = v.firstSector * kNameSectorBytes;
        RawVolume volume;
        if (start >= whole.Size() || v.sizeBytes > whole.Size() - start ||
            !volume.OpenName(v.name) || volume.StartInFile() != start ||
            volume.Size() > whole.Size() - start) {
            std::abort();
        }
        if ((disk.Flags() & 1) != 0 && scanned++ < 2) {
            AppData appData;
            appData.m_diskRoot = v.name + "/";
            appData.m_fileSystem = v.fileSystem;
            QuietHost host;
            CScanEntriesThread scan(appData, host, ScanOptionsOf(disk.Flags() & ~1));
            scan.InitInstance();
        }
    }
}

// A deep scan of a volume of no file system known: carved whole, through the scan driver. Every
// carved row's bytes lie on the volume. Returns what went wrong, or nothing.
inline std::string CarveWhole(InMemoryVolume& volume) {
    AppData appData;
    appData.m_diskRoot = volume.Name() + "/";
    appData.m_fileSystem = FileSystem::Unknown;
    QuietHost host;
    ScanOptions options = ScanOptionsOf(volume.Flags());
    options.deepScan = true;
    CScanEntriesThread scan(appData, host, options);
    scan.InitInstance();
    for (std::size_t row = 0; row < appData.RowCount(); ++row) {
        for (const CarvedPiece& piece : appData.m_carved[row].pieces) {
            if (piece.offset > volume.Size() || piece.length > volume.Size() - piece.offset) {
                return "row " + std::to_string(row + 1) + " points outside the volume";
            }
        }
    }
    return {};
}

// The NTFS record parsers, run-list decoders and chance of recovery on one record.
// Input: byte 0 picks the cluster size (512 << (b % 13)) and the type, bytes 1..4 give the
// bitmap's length in bits, bytes 5..6 the attribute offset for the direct decoder calls; the
// rest is the record, which is also the start of a small volume the chance reads clusters of,
// and whose bytes double as the cluster bitmap.
inline int RunList(const std::uint8_t* data, std::size_t size) {
    if (size < 7 || size > 16384) {
        return -1;
    }
    static const SignatureTable signatures;
    static constexpr std::array<std::string_view, 5> kTypes{"jpg", "doc", "zip", "txt", ""};
    const std::uint32_t clusterSize = 512u << (data[0] % 13);
    const std::string_view type = kTypes[(data[0] >> 4) % kTypes.size()];
    const std::uint64_t bitmapBits =
        data[1] | data[2] << 8 | data[3] << 16 | static_cast<std::uint64_t>(data[4]) << 24;
    const std::size_t attributeOffset = data[5] | data[6] << 8;
    std::vector<std::byte> record(size - 7);
    for (std::size_t i = 0; i < record.size(); ++i) {
        record[i] = static_cast<std::byte>(data[7 + i]);
    }

    std::vector<std::byte> unit(65536);
    DecompressLznt1(record, unit);
    ParseAttributeList(record);

    NtfsRunList list = DecodeRunList(record, attributeOffset);
    list.Clear();
    DecodeDataRuns(record, attributeOffset, clusterSize, bitmapBits, list);

    // The same record as the scan sees it: update sequence undone, then every data attribute.
    static InMemoryVolume volumeBytes;
    std::vector<std::uint8_t> image(5 + 6 + record.size());
    image[1] = 64;  // 32 KiB
    image[9] = static_cast<std::uint8_t>(record.size());
    image[10] = static_cast<std::uint8_t>(record.size() >> 8);
    std::copy(data + 7, data + size, image.begin() + 11);
    if (!volumeBytes.Build(image.data(), image.size())) {
        return -1;
    }
    RawVolume volume;
    if (!volume.OpenName(volumeBytes.Name())) {
        return -1;
    }
    const ClusterBitmap bitmap(std::vector<std::uint8_t>(data + 7, data + size));
    NtfsChance chance(volume, bitmap, signatures, clusterSize);
    std::vector<std::byte> fixed = record;
    ApplyUpdateSequence(fixed);
    HasFileSignature(fixed);
    WalkFileRecordAttributes(fixed, [&](const AttributeView& attribute) {
        if (const auto name = ReadFileName(attribute)) {
            FileNameText(*name);
        }
        if (attribute.type == ntfs::kAttrData) {
            NtfsRunList runs;
            const std::uint64_t bytes =
                attribute.nonResident ? attribute.realSize : attribute.valueLength;
            chance.Chance(fixed, attribute, type, bytes, runs);
        }
        if (attribute.type == ntfs::kAttrData && attribute.nonResident) {
            // The data reader over the attribute's runs (sparse, compressed or not), on the
            // record's own bytes as the volume.
            NtfsDataLayout layout = GatherDataRuns(fixed, attribute, {}, clusterSize, bitmapBits);
            layout.size = std::min<std::uint64_t>(layout.size, 1 << 18);
            NtfsDataReader reader(volume, std::move(layout));
            std::vector<std::byte> out(40000);
            for (std::uint64_t at = 0;;) {
                reader.ZerosAt(at);
                const NtfsDataReader::Result r = reader.Read(at, out);
                if (r.count == 0 || !r.error.empty()) {
                    break;
                }
                at += r.count;
            }
        }
        return true;
    });
    WalkSystemRecordAttributes(fixed, [&](const AttributeView& attribute) {
        if (attribute.nonResident) {
            DecodeRunList(fixed, attribute.offset);
        }
        return true;
    });
    return 0;
}

// Rows recovered per input and bytes per row: enough to walk every path of the copy, few
// enough to keep an execution short.
inline constexpr std::size_t kMaxRecoveredRows = 8;
inline constexpr std::uint64_t kMaxRecoveredBytes = 1 << 20;
// The largest volume the recovery target builds.
inline constexpr std::uint32_t kMaxRecoverySectors = 40u * 2048u;

// What a recovery into `dest`, inside the folder `work`, left where it must not: anything beside
// `dest`, or a link inside it. Empties `dest` for the next input.
inline std::string Escapes(const std::filesystem::path& work, const std::filesystem::path& dest) {
    namespace fs = std::filesystem;
    std::string escaped;
    for (const auto& entry : fs::directory_iterator(work)) {
        if (entry.path() != dest) {
            escaped += "written outside the destination: " + entry.path().string() + "\n";
        }
    }
    for (const auto& entry : fs::recursive_directory_iterator(dest)) {
        if (entry.is_symlink()) {
            escaped += "link in the destination: " + entry.path().string() + "\n";
        }
    }
    fs::remove_all(dest);
    return escaped;
}

// Scans the volume and recovers the rows it found into `work`/dest, which must not exist yet.
// Flags: bit 0 scans as NTFS (else FAT), bit 1 asks for FAT32, bit 2 restores original paths,
// bits 3..5 pick the answer to overwrite questions, bit 6 scans as exFAT (before bits 0 and 1),
// bit 7 asks for a deep scan.
// Returns what was written outside the destination folder, or a link inside it; empty when nothing
// was.
inline std::string Recovery(InMemoryVolume& volume, const std::filesystem::path& work) {
    namespace fs = std::filesystem;
    const std::uint8_t flags = volume.Flags();
    AppData appData;
    appData.m_diskRoot = volume.Name() + "/";
    appData.m_fileSystem = (flags & 64) != 0  ? FileSystem::Exfat
                           : (flags & 1) != 0 ? FileSystem::Ntfs
                           : (flags & 2) != 0 ? FileSystem::Fat32
                                              : FileSystem::Fat16;
    ScanOptions options;
    options.scanZeroSizeFiles = true;
    options.rowLimit = 1000;
    options.deepScan = (flags & 128) != 0;
    QuietHost host(static_cast<ConflictAnswer>((flags >> 3) % 6));
    CScanEntriesThread scan(appData, host, options);
    scan.InitInstance();
    if (appData.RowCount() == 0) {
        return {};
    }

    const fs::path dest = work / "dest";
    fs::create_directory(dest);
    appData.m_destinationFolder = dest.string() + "/";
    const auto rows = LeadingRows(appData, kMaxRecoveredRows);
    for (std::size_t i : rows) {
        appData.m_sizes[i] = std::min(appData.m_sizes[i], kMaxRecoveredBytes);
    }
    const RecoverySelection selection = SelectRows(
        appData, rows, (flags & 4) != 0 ? FolderLayout::OriginalPath : FolderLayout::Flat);
    CEntriesThread recovery(appData, host, selection);
    recovery.InitInstance();

    return Escapes(work, dest);
}

// The image decoders on one file. Byte 0 picks the format code (1 BMP, 2 GIF, 3 JPEG) the way
// the preview passes it, also for a file of another format; the rest is the file. The limits
// are smaller than the preview's so that each execution stays short.
inline int Codec(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return -1;
    }
    CodecLimits limits;
    limits.maxSide = 8192;
    limits.maxPixels = 1u << 22;
    const auto format = static_cast<ImageFormat>(1 + data[0] % 3);
    // A copy of exactly the file's bytes, so a read past them is caught.
    const std::vector<std::byte> file(reinterpret_cast<const std::byte*>(data) + 1,
                                      reinterpret_cast<const std::byte*>(data) + size);
    const CodecImage image(file.data(), file.size(), format, limits);
    if (image.HasPixels() != (image.Width() > 0) ||
        (image.HasPixels() && !FitsLimits(image.Width(), image.Height(), limits))) {
        std::abort();
    }
    std::uint32_t mix = 0;
    const std::size_t pixels = static_cast<std::size_t>(image.Width()) * image.Height();
    for (std::size_t i = 0; i < pixels; i += 97) {
        mix ^= image.Pixels()[i];
    }
    CodecImage copy;
    copy.Copy(image);
    copy.Free();
    return mix == 1 ? 0 : 0;
}

// The settings file reader on one file's bytes (a user may copy settings.dat from anywhere).
// Whatever loads must keep the reader's promises and come back unchanged through a save.
inline int Settings(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the file's bytes, so a read past them is caught.
    const std::vector<std::uint8_t> file(data, data + size);
    SettingsData loaded;
    if (!ParseSettings(file, loaded)) {
        return 0;
    }
    if (loaded.m_navPanelWidth < kMinNavPanelWidth || loaded.m_restoreModifiedDate != 0 ||
        loaded.m_passwordHash.size() > size ||
        loaded.m_passwordHash.find('\0') != std::string::npos) {
        std::abort();
    }
    const std::vector<std::uint8_t> saved = SerializeSettings(loaded);
    SettingsData again;
    if (saved.size() != 84 + loaded.m_passwordHash.size() || !ParseSettings(saved, again) ||
        SerializeSettings(again) != saved) {
        std::abort();
    }
    return 0;
}

// Reads one fuzzed saved scan; a file it takes is recovered (its leading rows, cut short) from
// `volume`, a small volume of zeros, into `work`/dest, which must not exist yet. Returns what
// was written outside the destination folder, or a link inside it; empty when nothing was.
// The input is read as it is, and, when refused, sealed with its checksum: a changed byte
// hardly ever leaves the checksum true, and the checks behind it must hold for a crafted file.
inline std::string SavedScanRecovery(const std::uint8_t* data, std::size_t size,
                                     InMemoryVolume& volume, const std::filesystem::path& work) {
    namespace fs = std::filesystem;
    AppData appData;
    SavedScan saved;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (ParseSavedScan(input, appData, saved) &&
        ParseSavedScan(SealSavedScan(input), appData, saved)) {
        return {};
    }
    // What the reader promises: every column the file system uses is as long as the names.
    const std::size_t n = appData.RowCount();
    const bool ntfs = appData.IsNtfs();
    if (appData.m_sizes.size() != n || appData.m_chances.size() != n ||
        appData.m_folders.size() != n || appData.m_types.size() != n ||
        appData.m_modified.size() != n || appData.m_recordNumbers.size() != (ntfs ? n : 0) ||
        appData.m_startOffsets.size() != (ntfs ? 0 : n) ||
        appData.m_ntfsData.size() != (ntfs ? n : 0) || appData.m_clusterSize == 0) {
        std::abort();
    }
    for (const FolderId folder : appData.m_folders) {
        if (!appData.m_folderTree.Contains(folder)) {
            std::abort();
        }
    }
    // Every row's location is shown: its folders are no deeper than a text of the file is long.
    for (std::size_t i = 0; i < n; ++i) {
        if (LocationText(appData, i).size() > std::size_t{1} << 17) {
            std::abort();
        }
    }
    if (n == 0) {
        return {};
    }
    const std::uint8_t zeros[5] = {0, 128, 0, 0, 0};  // 64 KiB of zeros
    if (!volume.Build(zeros, sizeof zeros)) {
        std::abort();
    }
    appData.m_diskRoot = volume.Name() + "/";
    const fs::path dest = work / "dest";
    fs::create_directory(dest);
    appData.m_destinationFolder = dest.string() + "/";
    const auto rows = LeadingRows(appData, kMaxRecoveredRows);
    for (std::size_t i : rows) {
        appData.m_sizes[i] = std::min(appData.m_sizes[i], kMaxRecoveredBytes);
    }
    QuietHost host;
    const RecoverySelection selection =
        SelectRows(appData, rows, size % 2 == 0 ? FolderLayout::OriginalPath : FolderLayout::Flat);
    CEntriesThread recovery(appData, host, selection);
    recovery.InitInstance();

    return Escapes(work, dest);
}

}  // namespace vellora::fuzz
