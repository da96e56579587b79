#include "core/catalogue/saved_scan.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/catalogue/saved_scan_cells.h"
#include "core/volume/raw_volume.h"

namespace vellora {
namespace {

using namespace saved_scan;

constexpr const char* kFormatName = "vellora-saved-scan";
// The file ends with its checksum: the text key "sha256" and the SHA-256 of every byte before
// the digest as a byte string of 32, the last entry of the document's map. It is checked before
// the document is read, so that a changed byte anywhere is refused, not taken as a value.
constexpr std::string_view kSealKey = "\x66sha256\x58\x20";
constexpr std::size_t kDigestBytes = 32;

std::array<char, kDigestBytes> Sha256Of(std::string_view bytes) {
    std::array<char, kDigestBytes> digest{};
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), md.data(), &length, EVP_sha256(), nullptr) == 1 &&
        length == kDigestBytes) {
        std::copy(md.begin(), md.begin() + kDigestBytes, digest.begin());
    }
    return digest;
}

enum class Seal {
    Missing,  // the file does not end with a checksum
    Broken,   // it does, and its bytes do not match it
    Holds,
};

Seal SealOf(std::string_view bytes) {
    if (bytes.size() < 1 + kSealKey.size() + kDigestBytes ||
        bytes.substr(bytes.size() - kDigestBytes - kSealKey.size(), kSealKey.size()) != kSealKey) {
        return Seal::Missing;
    }
    const std::string_view sealed = bytes.substr(0, bytes.size() - kDigestBytes);
    const std::array<char, kDigestBytes> digest = Sha256Of(sealed);
    return bytes.substr(sealed.size()) == std::string_view(digest.data(), digest.size())
               ? Seal::Holds
               : Seal::Broken;
}

// The deepest list of a saved scan is an NTFS row's data, in the list of those, in the map of
// rows, in the document: 4 levels. The CBOR reader goes one call deeper per level, so that a
// crafted file of nested lists would run it out of stack; it is stopped well above the format's
// depth and far below that.
constexpr std::size_t kDeepestNesting = 16;

// The library's own document builder, stopped at a list or map deeper than that.
class NestingBoundReader : public nlohmann::detail::json_sax_dom_parser<Json> {
    using Builder = nlohmann::detail::json_sax_dom_parser<Json>;

  public:
    explicit NestingBoundReader(Json& doc) : Builder(doc) {}

    bool start_object(std::size_t elements) { return Enter() && Builder::start_object(elements); }
    bool end_object() {
        --m_depth;
        return Builder::end_object();
    }
    bool start_array(std::size_t elements) { return Enter() && Builder::start_array(elements); }
    bool end_array() {
        --m_depth;
        return Builder::end_array();
    }
    bool TooDeep() const { return m_tooDeep; }

  private:
    bool Enter() {
        m_tooDeep = ++m_depth > kDeepestNesting;
        return !m_tooDeep;
    }

    std::size_t m_depth = 0;
    bool m_tooDeep = false;
};

// The carved rows' places: [row, offset, length, offset, length] in row order, the first piece
// not empty, both within `farthest`, a second piece only after the first's end.
std::vector<CarvedPlace> CarvedColumn(const Json& rows, std::size_t n, std::uint64_t farthest) {
    std::vector<CarvedPlace> column;
    const Json& list = List(rows, "carvedPlaces", "the rows");
    std::size_t next = 0;
    for (const Json& e : list) {
        const bool shaped =
            e.is_array() && e.size() == 5 &&
            std::all_of(e.begin(), e.end(), [](const Json& v) { return v.is_number_unsigned(); });
        if (!shaped) {
            throw Refusal{"an entry of 'carvedPlaces' is out of range"};
        }
        const std::uint64_t row = e[0].get<std::uint64_t>();
        CarvedPlace place;
        for (std::size_t k = 0; k < 2; ++k) {
            place.pieces[k] = {e[1 + 2 * k].get<std::uint64_t>(),
                               e[2 + 2 * k].get<std::uint64_t>()};
        }
        const auto within = [farthest](const CarvedPiece& p) {
            return p.offset <= farthest && p.length <= farthest - p.offset;
        };
        const CarvedPiece& a = place.pieces[0];
        const CarvedPiece& b = place.pieces[1];
        if (row < next || row >= n || a.length == 0 || !within(a) || !within(b) ||
            (b.length != 0 && b.offset < a.offset + a.length)) {
            throw Refusal{"an entry of 'carvedPlaces' is out of range"};
        }
        column.resize(static_cast<std::size_t>(row));
        column.push_back(place);
        next = static_cast<std::size_t>(row) + 1;
    }
    return column;
}

void ParseChecked(const Json& doc, Seal seal, AppData& data, SavedScan& saved) {
    const std::string top = "the file";
    if (!doc.is_object() || !doc.contains("format") || doc["format"] != kFormatName) {
        throw Refusal{"it is not a saved scan of vellora-cli"};
    }
    const std::uint64_t version = Unsigned(doc, "version", top);
    if (version < kOldestReadSavedScanVersion || version > kSavedScanVersion) {
        throw Refusal{"it was written in format version " + std::to_string(version) +
                      ", and this program reads versions " +
                      std::to_string(kOldestReadSavedScanVersion) + " to " +
                      std::to_string(kSavedScanVersion) +
                      " only; scan the volume again with --save"};
    }
    // Checked after the version, so that a file of an earlier one, which holds no checksum, is
    // refused with a reason that says what to do.
    if (seal != Seal::Holds) {
        throw Refusal{"it is damaged (it does not end with the checksum of its contents)"};
    }

    const Json& volume = Field(doc, "volume", top);
    saved.identity.pathHint = Text(volume, "path", "the volume");
    saved.identity.size = Unsigned(volume, "size", "the volume");
    saved.identity.bootSha256 = Text(volume, "bootSha256", "the volume");
    saved.identity.mftRecordSha256 = Text(volume, "mftRecordSha256", "the volume");
    saved.identity.tableSha256 = Text(volume, "tableSha256", "the volume");
    saved.identity.bitmapSha256 = Text(volume, "bitmapSha256", "the volume");
    saved.identity.rootSha256 = Text(volume, "rootSha256", "the volume");

    const Json& options = Field(doc, "options", top);
    saved.options.extensionFilter = Text(options, "type", "the options");
    saved.options.scanZeroSizeFiles = Flag(options, "zeroSize", "the options");
    saved.options.rowLimit = Unsigned(options, "limit", "the options");
    // Scans saved before the deep pass existed hold no such flag: they were not deep.
    saved.options.deepScan = options.contains("deep") && Flag(options, "deep", "the options");
    saved.options.minCarvedSize =
        options.contains("minSize") ? Unsigned(options, "minSize", "the options") : 0;
    // Nor a code page: their short names were decoded in the default one.
    saved.options.codePage = kDefaultOemCodePage;
    if (options.contains("codePage")) {
        const std::uint64_t number = Unsigned(options, "codePage", "the options", 65535);
        const auto page = OemCodePageOf(static_cast<unsigned>(number));
        if (!page) {
            throw Refusal{"its code page " + std::to_string(number) +
                          " is not one this program knows"};
        }
        saved.options.codePage = *page;
    }

    AppData loaded;
    const Json& geometry = Field(doc, "geometry", top);
    const std::string fileSystem = Text(geometry, "fileSystem", "the geometry");
    // No file system at all: a volume a deep scan carved whole, whose rows are all carved.
    const auto system =
        fileSystem.empty() ? std::optional(FileSystem::Unknown) : FileSystemOfText(fileSystem);
    if (!system) {
        throw Refusal{"its file system '" + fileSystem + "' is not one this program reads"};
    }
    loaded.m_fileSystem = *system;
    const std::uint64_t clusterSize = Unsigned(geometry, "clusterSize", "the geometry");
    // 512-byte sectors to exFAT's 32 MiB clusters.
    if (!IsPowerOfTwoIn(clusterSize, 512, std::uint64_t{1} << 25)) {
        throw Refusal{"its cluster size " + std::to_string(clusterSize) + " is not possible"};
    }
    loaded.m_clusterSize = static_cast<std::uint32_t>(clusterSize);
    // Places past the volume's end are allowed (a live scan of an image cut short gives them,
    // and the volume's reads stop at its end); places whose byte offset overflows are not.
    const std::uint64_t clusters = kFarthest / clusterSize;
    loaded.m_recordSize = static_cast<std::uint32_t>(Unsigned(
        geometry, "recordSize", "the geometry", std::numeric_limits<std::uint32_t>::max()));
    loaded.m_bitmapBits = Unsigned(geometry, "bitmapBits", "the geometry", kFarthest);
    loaded.m_foundCount = Unsigned(geometry, "foundCount", "the geometry");

    std::uint64_t mftRecords = 0;
    if (loaded.IsNtfs()) {
        if (!IsPowerOfTwoIn(loaded.m_recordSize, 256, 65536)) {
            throw Refusal{"its MFT record size " + std::to_string(loaded.m_recordSize) +
                          " is not possible"};
        }
        const Json& extents = List(geometry, "mftExtents", "the geometry");
        if (extents.empty() || extents.size() > 65536) {
            throw Refusal{"it holds " + std::to_string(extents.size()) + " pieces of the MFT"};
        }
        for (const Json& e : extents) {
            MftExtent extent;
            extent.lcn = Unsigned(e, "lcn", "a piece of the MFT", clusters);
            extent.length = Unsigned(e, "length", "a piece of the MFT", clusters - extent.lcn);
            extent.firstRecordSlot = extent.lcn * clusterSize / loaded.m_recordSize;
            extent.recordCount = extent.length * clusterSize / loaded.m_recordSize;
            if (Unsigned(e, "firstRecordSlot", "a piece of the MFT") != extent.firstRecordSlot ||
                Unsigned(e, "recordCount", "a piece of the MFT") != extent.recordCount) {
                throw Refusal{"a piece of the MFT does not hold the records it says"};
            }
            mftRecords += extent.recordCount;
            loaded.m_mftExtents.push_back(extent);
        }
    } else if (!List(geometry, "mftExtents", "the geometry").empty()) {
        throw Refusal{"it gives pieces of an MFT for a " + fileSystem + " volume"};
    }

    const Json& rows = Field(doc, "rows", top);
    const std::size_t n = List(rows, "names", "the rows").size();
    loaded.m_names = Column<std::string>(rows, "names", n, TextCell);
    loaded.m_shortNames = Column<std::string>(rows, "shortNames", n, TextCell);
    loaded.m_types = Column<std::string>(rows, "types", n, TextCell);
    loaded.m_modified = Column<ModifiedTime>(rows, "modified", n, ModifiedCell);
    if (version == kOldestReadSavedScanVersion) {
        // Each row's location text began with the volume's name as it was typed at the save.
        const std::string root = TrimVolumeName(saved.identity.pathHint) + "/";
        for (const std::string& text : Column<std::string>(rows, "locations", n, TextCell)) {
            loaded.m_folders.push_back(
                FolderOfSavedText(loaded.m_folderTree, text, root, loaded.Style()));
        }
    } else {
        loaded.m_folderTree = FolderTreeCell(List(rows, "folderTree", "the rows"));
        const std::uint64_t lastFolder = loaded.m_folderTree.Count() - 1;
        loaded.m_folders = Column<FolderId>(rows, "folders", n, UnsignedUpTo(lastFolder));
    }
    loaded.m_chances = Column<std::int32_t>(rows, "chances", n, ChanceCell);
    loaded.m_sizes = Column<std::uint64_t>(rows, "sizes", n, UnsignedUpTo(~std::uint64_t{0}));
    const std::size_t ntfsRows = loaded.IsNtfs() ? n : 0;
    const std::size_t fatRows = loaded.IsNtfs() ? 0 : n;
    const std::size_t exfatRows = loaded.IsExfat() ? n : 0;
    const std::uint64_t lastRecord = mftRecords == 0 ? 0 : mftRecords - 1;
    // Where a deep scan found a row's record (0: through $MFT by number). Files written before
    // deep scans have no such column: all their rows are read through $MFT.
    if (rows.contains("recordOffsets")) {
        loaded.m_recordOffsets =
            Column<std::uint64_t>(rows, "recordOffsets", ntfsRows, [](const Json& v) {
                const auto offset = UnsignedUpTo(kFarthest)(v);
                return offset && *offset % 512 == 0 ? offset : std::nullopt;
            });
    } else {
        loaded.m_recordOffsets.assign(ntfsRows, 0);
    }
    loaded.m_recordNumbers = Column<std::uint32_t>(
        rows, "recordNumbers", ntfsRows, UnsignedUpTo(std::numeric_limits<std::uint32_t>::max()));
    // A record read through $MFT lies in it; one found elsewhere keeps the number it had.
    for (std::size_t i = 0; i < ntfsRows; ++i) {
        if (loaded.m_recordOffsets[i] == 0 && loaded.m_recordNumbers[i] > lastRecord) {
            throw Refusal{"row " + std::to_string(i + 1) + "'s 'recordNumbers' is out of range"};
        }
    }
    loaded.m_attributeOffsets =
        Column<std::uint32_t>(rows, "attributeOffsets", ntfsRows,
                              UnsignedUpTo(loaded.m_recordSize == 0 ? 0 : loaded.m_recordSize - 1));
    loaded.m_startOffsets =
        Column<std::uint64_t>(rows, "fatStartOffsets", fatRows, [&](const Json& v) {
            const auto offset = UnsignedUpTo(~std::uint64_t{0})(v);
            return offset && (*offset < kFarthest || *offset == kNoFatStartOffset) ? offset
                                                                                   : std::nullopt;
        });
    loaded.m_validLengths =
        Column<std::uint64_t>(rows, "validLengths", exfatRows, UnsignedUpTo(~std::uint64_t{0}));
    loaded.m_streamFlags = Column<std::uint8_t>(rows, "streamFlags", exfatRows, UnsignedUpTo(255));
    loaded.m_ntfsData = Column<NtfsRowData>(rows, "ntfsData", ntfsRows, [&](const Json& v) {
        return NtfsDataCell(v, clusters, loaded.m_recordSize);
    });
    // The rows whose clusters an earlier format numbered, as [row, cluster size, origin], in
    // row order. Files written before such rows were kept have none.
    loaded.m_rowClusters.assign(ntfsRows, RowClusters{});
    if (rows.contains("rowClusters")) {
        const Json& own = List(rows, "rowClusters", "the rows");
        std::size_t next = 0;
        for (const Json& e : own) {
            if (!e.is_array() || e.size() != 3 || !e[0].is_number_unsigned() ||
                !e[1].is_number_unsigned() || !e[2].is_number_unsigned() ||
                e[0].get<std::uint64_t>() < next || e[0].get<std::uint64_t>() >= ntfsRows ||
                !IsPowerOfTwoIn(e[1].get<std::uint64_t>(), 512, std::uint64_t{1} << 21) ||
                (e[2].get<std::uint64_t>() > kFarthest &&
                 e[2].get<std::uint64_t>() != kUnknownClusterOrigin)) {
                throw Refusal{"an entry of 'rowClusters' is out of range"};
            }
            const auto row = static_cast<std::size_t>(e[0].get<std::uint64_t>());
            loaded.m_rowClusters[row] = {static_cast<std::uint32_t>(e[1].get<std::uint64_t>()),
                                         e[2].get<std::uint64_t>()};
            next = row + 1;
        }
    }

    // Version 4 knew no carved rows.
    if (version > kOldestReadSavedScanVersion) {
        loaded.m_carved = CarvedColumn(rows, n, kFarthest);
    }
    if (loaded.m_fileSystem == FileSystem::Unknown) {
        for (std::size_t i = 0; i < n; ++i) {
            if (!loaded.IsCarved(i)) {
                throw Refusal{"row " + std::to_string(i + 1) +
                              " is of no file system and was not carved"};
            }
        }
    }

    data.TakeCatalogue(std::move(loaded));
}

}  // namespace

std::string IdentityDifference(const VolumeIdentity& saved, const VolumeIdentity& actual) {
    std::vector<std::string> differences;
    if (saved.size != actual.size) {
        differences.push_back("its size is " + std::to_string(actual.size) +
                              " bytes, the scanned volume's was " + std::to_string(saved.size));
    }
    if (saved.bootSha256 != actual.bootSha256) {
        differences.push_back("its boot sector differs");
    }
    // What a write changes, named together: copying one file changes several.
    std::vector<std::string> written;
    if (saved.mftRecordSha256 != actual.mftRecordSha256) {
        written.push_back("$MFT record");
    }
    if (saved.tableSha256 != actual.tableSha256) {
        written.push_back("allocation table");
    }
    if (saved.bitmapSha256 != actual.bitmapSha256) {
        written.push_back("cluster bitmap");
    }
    if (saved.rootSha256 != actual.rootSha256) {
        written.push_back("root folder");
    }
    if (!written.empty()) {
        std::string names;
        for (std::size_t i = 0; i < written.size(); ++i) {
            names += (i == 0 ? "" : i + 1 == written.size() ? " and " : ", ") + written[i];
        }
        differences.push_back("its " + names + (written.size() == 1 ? " differs" : " differ") +
                              " (files were written or deleted since)");
    }
    std::string text;
    for (const std::string& d : differences) {
        text += (text.empty() ? "" : "; ") + d;
    }
    return text;
}

std::string SavedScanBytes(const AppData& data, const ScanOptions& options,
                           const VolumeIdentity& identity) {
    Json extents = Json::array();
    for (const MftExtent& e : data.m_mftExtents) {
        extents.push_back({{"lcn", e.lcn},
                           {"length", e.length},
                           {"firstRecordSlot", e.firstRecordSlot},
                           {"recordCount", e.recordCount}});
    }
    Json ntfsData = Json::array();
    for (const NtfsRowData& d : data.m_ntfsData) {
        ntfsData.push_back(NtfsDataJson(d));
    }
    Json rowClusters = Json::array();
    for (std::size_t i = 0; i < data.m_rowClusters.size(); ++i) {
        const RowClusters& own = data.m_rowClusters[i];
        if (own.OwnGeometry()) {
            rowClusters.push_back(Json::array({i, own.clusterSize, own.origin}));
        }
    }
    FolderTreeJson folders = FolderTreeColumns(data);
    // The carved rows, as [row, offset, length, offset, length], in row order.
    Json carvedPlaces = Json::array();
    for (std::size_t i = 0; i < data.m_carved.size(); ++i) {
        if (data.IsCarved(i)) {
            const auto& p = data.m_carved[i].pieces;
            carvedPlaces.push_back(
                Json::array({i, p[0].offset, p[0].length, p[1].offset, p[1].length}));
        }
    }
    // One short name for every row, so that the file's columns are all of one length.
    std::vector<std::string> shortNames = data.m_shortNames;
    shortNames.resize(data.RowCount());
    const Json doc = {
        {"format", kFormatName},
        {"version", kSavedScanVersion},
        {"volume",
         {{"path", identity.pathHint},
          {"size", identity.size},
          {"bootSha256", identity.bootSha256},
          {"mftRecordSha256", identity.mftRecordSha256},
          {"tableSha256", identity.tableSha256},
          {"bitmapSha256", identity.bitmapSha256},
          {"rootSha256", identity.rootSha256}}},
        {"options",
         {{"type", options.extensionFilter},
          {"zeroSize", options.scanZeroSizeFiles},
          {"limit", options.rowLimit},
          {"deep", options.deepScan},
          {"minSize", options.minCarvedSize},
          {"codePage", static_cast<unsigned>(options.codePage)}}},
        {"geometry",
         {{"fileSystem", FileSystemText(data.m_fileSystem)},
          {"clusterSize", data.m_clusterSize},
          {"recordSize", data.m_recordSize},
          {"bitmapBits", data.m_bitmapBits},
          {"foundCount", data.m_foundCount},
          {"mftExtents", extents}}},
        {"rows",
         {{"names", ColumnJson(data.m_names)},
          {"shortNames", ColumnJson(shortNames)},
          {"types", ColumnJson(data.m_types)},
          {"modified", ModifiedColumnJson(data.m_modified)},
          {"folderTree", std::move(folders.tree)},
          {"folders", std::move(folders.rows)},
          {"chances", ColumnJson(data.m_chances)},
          {"sizes", ColumnJson(data.m_sizes)},
          {"fatStartOffsets", ColumnJson(data.m_startOffsets)},
          {"recordNumbers", ColumnJson(data.m_recordNumbers)},
          {"attributeOffsets", ColumnJson(data.m_attributeOffsets)},
          {"recordOffsets", ColumnJson(data.m_recordOffsets)},
          {"validLengths", ColumnJson(data.m_validLengths)},
          {"streamFlags", ColumnJson(data.m_streamFlags)},
          {"ntfsData", ntfsData},
          {"rowClusters", rowClusters},
          {"carvedPlaces", carvedPlaces}}},
    };
    const std::vector<std::uint8_t> bytes = Json::to_cbor(doc);
    return SealSavedScan(std::string(bytes.begin(), bytes.end()));
}

std::string SealSavedScan(std::string_view document) {
    // A map of up to 23 entries has its count in its first byte.
    if (document.empty() || (static_cast<unsigned char>(document[0]) & 0xE0) != 0xA0 ||
        (static_cast<unsigned char>(document[0]) & 0x1F) >= 23) {
        return std::string(document);
    }
    std::string sealed(document);
    ++sealed[0];
    sealed += kSealKey;
    const std::array<char, kDigestBytes> digest = Sha256Of(sealed);
    sealed.append(digest.data(), digest.size());
    return sealed;
}

std::optional<std::string> ParseSavedScan(std::string_view bytes, AppData& data, SavedScan& saved) {
    if (bytes.empty()) {
        return std::string("it is empty");
    }
    const Seal seal = SealOf(bytes);
    if (seal == Seal::Broken) {
        return std::string("it is damaged (its contents do not match their checksum)");
    }
    // The document is a CBOR map: its first byte says so, so that a text or another file given
    // by mistake is not taken for a truncated saved scan.
    if ((static_cast<unsigned char>(bytes[0]) & 0xE0) != 0xA0) {
        return std::string("it is not a saved scan of vellora-cli");
    }
    Json doc;
    try {
        NestingBoundReader reader(doc);
        if (!Json::sax_parse(bytes.begin(), bytes.end(), &reader, Json::input_format_t::cbor)) {
            if (reader.TooDeep()) {
                return "it nests lists or maps more than " + std::to_string(kDeepestNesting) +
                       " deep, which no saved scan does";
            }
            return std::string("it is not a saved scan of vellora-cli");
        }
    } catch (const Json::parse_error& e) {
        // 110: the input ended in the middle of a value.
        if (e.id == 110) {
            return std::string("it ends early (a truncated copy?)");
        }
        return std::string("it is not a saved scan of vellora-cli");
    } catch (const Json::exception&) {
        // The reader refuses some headers with other errors, such as a list longer than memory
        // could hold.
        return std::string("it is not a saved scan of vellora-cli");
    }
    try {
        SavedScan read;
        ParseChecked(doc, seal, data, read);
        saved = std::move(read);
    } catch (const Refusal& r) {
        return r.text;
    } catch (const Json::exception&) {
        return std::string("it is not a saved scan of vellora-cli");
    }
    return std::nullopt;
}

}  // namespace vellora
