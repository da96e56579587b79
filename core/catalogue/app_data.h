#pragma once
// The scan half of the application's data: which work runs, which volume was scanned, its
// geometry, and the catalogue of deleted files the last scan found, kept as parallel columns.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/catalogue/folder_tree.h"
#include "core/catalogue/modified_time.h"
#include "core/common/file_system.h"
#include "core/settings/settings_store.h"

namespace vellora {

enum class RequestedWork : std::int32_t { None = 0, Scan = 1, Recovery = 2 };

// One contiguous piece of the MFT on the volume.
struct MftExtent {
    std::uint64_t lcn = 0;
    std::uint64_t length = 0;           // clusters
    std::uint64_t firstRecordSlot = 0;  // lcn * clusterSize / recordSize
    std::uint64_t recordCount = 0;      // length * clusterSize / recordSize
    bool operator==(const MftExtent&) const = default;
};

// The start offset of a FAT row whose first cluster is no data cluster (0 for an empty file,
// or a damaged entry): its data cannot be found, and no other bytes stand in for it.
inline constexpr std::uint64_t kNoFatStartOffset = ~std::uint64_t{0};

// Where a row's clusters lie when the file system that wrote its metadata numbered them
// otherwise than the volume's own does (a deep scan's row from before a format with another
// cluster size): that file system's cluster size, and the byte position of its cluster 0. A
// cluster size of 0 means the volume's own geometry.
inline constexpr std::uint64_t kUnknownClusterOrigin = ~std::uint64_t{0};
struct RowClusters {
    std::uint32_t clusterSize = 0;
    // kUnknownClusterOrigin: where those clusters lie could not be worked out, and the row's
    // data is not read.
    std::uint64_t origin = 0;
    bool OwnGeometry() const { return clusterSize != 0; }
    bool operator==(const RowClusters&) const = default;
};

// Where a carved row's bytes lie: a file found by its contents rather than by an entry, in one
// piece of the volume, or two where another file's blocks lay between its parts. In file order;
// the second piece has a length of 0 when there is none.
struct CarvedPiece {
    std::uint64_t offset = 0;  // byte position on the volume
    std::uint64_t length = 0;  // bytes
    bool operator==(const CarvedPiece&) const = default;
};
struct CarvedPlace {
    std::array<CarvedPiece, 2> pieces{};
    std::uint64_t Length() const { return pieces[0].length + pieces[1].length; }
    bool operator==(const CarvedPlace&) const = default;
};

// One row as an engine hands it over; the catalogue stores it spread over its columns.
struct FoundRow {
    std::string name;  // the name the file is restored under: a FAT file's long name, if it has one
    std::string type;
    ModifiedTime modified;
    // The folder it stands in, a node of the catalogue's m_folderTree: a row that makes up its
    // own folders takes them from there, e.g. m_folderTree.Path(kVolumeRoot, {"Docs", "Old"}).
    FolderId folder = kVolumeRoot;
    std::int32_t chance = 1;
    std::uint64_t size = 0;
    std::uint64_t fatStartOffset = 0;   // FAT rows only
    std::uint32_t recordNumber = 0;     // NTFS rows only
    std::uint32_t attributeOffset = 0;  // NTFS rows only
    std::uint64_t validLength = 0;      // exFAT rows only: bytes written; the rest reads as 0
    std::uint8_t streamFlags = 0;       // exFAT rows only: the stream entry's flags
    std::uint64_t recordOffset = 0;     // NTFS rows only: see m_recordOffsets
    std::string shortName = {};         // FAT rows with a long name: their 8.3 name; else empty
};

// What an NTFS row's MFT record says about its data, as a saved scan keeps it, so that a
// recovery from the saved scan reads no MFT record. The runs are the data reader's: in VCN
// order, none overlapping; a sparse run's lcn means nothing.
struct NtfsRowData {
    struct Run {
        std::uint64_t vcn = 0;
        std::uint64_t lcn = 0;
        std::uint64_t length = 0;
        bool sparse = false;
        bool operator==(const Run&) const = default;
    };
    std::string error;           // not empty: the data could not be found, and why
    std::string streamName;      // a named data stream's name; empty for the file's own data
    std::uint64_t modified = 0;  // $STANDARD_INFORMATION modification time (FILETIME), 0: none
    bool resident = false;
    std::vector<std::byte> residentData;
    std::vector<Run> runs;
    std::uint64_t initialized = 0;   // bytes past this read as zeros
    std::uint32_t unitClusters = 0;  // clusters per compression unit; 0: stored as is
    bool operator==(const NtfsRowData&) const = default;
};

// The settings half (window placement, options, password hash, folder) comes from SettingsData.
struct AppData : SettingsData {
    std::atomic<RequestedWork> m_requestedWork{RequestedWork::None};
    std::atomic<RequestedWork> m_activeWorker{RequestedWork::None};
    std::string m_diskRoot;
    FileSystem m_fileSystem = FileSystem::Unknown;
    std::uint32_t m_clusterSize = 0;
    std::uint32_t m_recordSize = 0;
    std::uint64_t m_bitmapBits = 0;
    std::vector<MftExtent> m_mftExtents;
    std::uint64_t m_foundCount = 0;
    // The scan page's "Deep scan" choice, for the next scan; not kept between runs.
    bool m_deepScan = false;
    // Beside it: the deep scan's carved files smaller than this many bytes are left out.
    std::uint64_t m_minCarvedSize = 0;

    // The name each row's file is restored under (a FAT row's long name where it has one), and
    // a FAT row's 8.3 name beside its long name, empty where there is none: the list shows the
    // two joined (see ListedNameOf).
    std::vector<std::string> m_names;
    std::vector<std::string> m_shortNames;
    std::vector<std::string> m_types;
    std::vector<ModifiedTime> m_modified;
    // The folder each row stands in, a node of m_folderTree (see LocationText).
    std::vector<FolderId> m_folders;
    std::vector<std::int32_t> m_chances;
    std::vector<std::uint64_t> m_sizes;
    std::string m_destinationFolder;
    // The folders of the rows, below the volume m_diskRoot names; emptied with the rows.
    FolderTree m_folderTree;
    // FAT and exFAT rows: where on the volume the first cluster of the data lies, or
    // kNoFatStartOffset. (A saved scan names the column "fatStartOffsets".)
    std::vector<std::uint64_t> m_startOffsets;
    std::vector<std::uint32_t> m_recordNumbers;
    std::vector<std::uint32_t> m_attributeOffsets;
    // Where on the volume a deep scan found the row's MFT record, outside the current $MFT; 0
    // for a record read through $MFT by its number. (Byte 0 holds the boot sector, never a
    // record.)
    std::vector<std::uint64_t> m_recordOffsets;
    // The cluster geometry each NTFS row's data is read with; a row past its end, or with a
    // cluster size of 0, has the volume's own.
    std::vector<RowClusters> m_rowClusters;
    // exFAT rows keep their first cluster's offset in m_startOffsets, and these two.
    std::vector<std::uint64_t> m_validLengths;
    std::vector<std::uint8_t> m_streamFlags;
    // NTFS rows read from a saved scan, one for each; empty after a scan, whose rows' records
    // are read again.
    std::vector<NtfsRowData> m_ntfsData;
    // Rows a deep scan carved, found by their contents: where their bytes lie. A row past the
    // column's end, or whose first piece is empty, was found through its entry. The columns of
    // the volume's file system hold values of no meaning for a carved row.
    std::vector<CarvedPlace> m_carved;

    // Number of rows: the length of the name column.
    std::size_t RowCount() const { return m_names.size(); }

    // Empties every column (the NTFS engine) ...
    void ClearCatalogue();
    // ... or all but the NTFS ones and the two exFAT ones, which a FAT scan leaves
    // alone ...
    void ClearFatColumns();
    // ... or all but the NTFS ones (the exFAT engine).
    void ClearExfatColumns();

    // Takes over `other`'s whole catalogue and the geometry it was found with (file-system
    // name, sizes, MFT pieces); the disk root and everything else stay as they are.
    void TakeCatalogue(AppData&& other);

    // Appends one row in one step, so no column is ever longer than another between rows.
    void AppendNtfsRow(const FoundRow& row);
    void AppendFatRow(const FoundRow& row);
    void AppendExfatRow(const FoundRow& row);

    // Appends a row carved from `place`; the file system's own columns get empty values.
    void AppendCarvedRow(const FoundRow& row, const CarvedPlace& place);
    bool IsCarved(std::size_t row) const {
        return row < m_carved.size() && m_carved[row].pieces[0].length != 0;
    }

    bool IsNtfs() const { return m_fileSystem == FileSystem::Ntfs; }
    bool IsFat() const { return IsFatFamily(m_fileSystem); }
    bool IsExfat() const { return m_fileSystem == FileSystem::Exfat; }
    LocationStyle Style() const {
        return IsFat() || IsExfat() ? LocationStyle::SlashBeforeEach
                                    : LocationStyle::SlashAfterEach;
    }
};

// A row's "File Location" as every list shows it: the volume's name and the row's folders, in
// the way its file system writes them (see LocationStyle).
std::string LocationText(const AppData& data, std::size_t row);
// The same for a folder of the catalogue's tree.
std::string FolderText(const AppData& data, FolderId folder);

// A row's name as every list shows it: a FAT file's long name followed by ", " and its 8.3 name,
// or the one name a row has.
std::string ListedNameOf(const AppData& data, std::size_t row);

}  // namespace vellora
