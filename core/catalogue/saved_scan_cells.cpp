/*
 * Turns catalogue values into the JSON values of a saved scan and back, checking what is read on
 * the way in. The lookups by key throw a Refusal whose text names the place, while the readers of
 * a single cell return nothing when the value does not fit. NTFS row data, modified times and the
 * folder tree each have a writer and a reader that agree on element order alone, so a change to
 * one needs the same change in the other. Nothing is shared between calls.
 */
#include "core/catalogue/saved_scan_cells.h"

#include <array>
#include <limits>

namespace vellora::saved_scan {

// An NTFS row's data as one flat list, which takes far less memory to read than a map per row:
// [error, stream name, modified, resident, resident bytes, initialized, unit clusters], then
// each run as vcn, lcn, length, sparse (0 or 1).
constexpr std::size_t kNtfsDataFields = 7;

// A power of two has a single bit set, so clearing its lowest bit leaves 0: 4096 & 4095 is 0, but
// 4608 & 4607 is 4096. Zero passes that test as well, so `low` must be at least 1 to keep it out.
bool IsPowerOfTwoIn(std::uint64_t value, std::uint64_t low, std::uint64_t high) {
    return value >= low && value <= high && (value & (value - 1)) == 0;
}

// The result refers into `object` and lives only as long as the document does.
const Json& Field(const Json& object, const char* key, const std::string& where) {
    if (!object.is_object()) {
        throw Refusal{where + " is not a map"};
    }
    const auto it = object.find(key);
    if (it == object.end()) {
        throw Refusal{where + " has no '" + key + "'"};
    }
    return *it;
}

// Negative numbers and fractions are refused by their type. The limit is compared in 64 bits, so a
// caller who passes the highest value of a narrower type can cast the result without losing bits.
std::uint64_t Unsigned(const Json& object, const char* key, const std::string& where,
                       std::uint64_t highest) {
    const Json& value = Field(object, key, where);
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > highest) {
        throw Refusal{where + "'s '" + key + "' is not a number from 0 to " +
                      std::to_string(highest)};
    }
    return value.get<std::uint64_t>();
}

std::string Text(const Json& object, const char* key, const std::string& where) {
    const Json& value = Field(object, key, where);
    if (!value.is_string() || value.get_ref<const std::string&>().size() > kLongestText) {
        throw Refusal{where + "'s '" + key + "' is not a text"};
    }
    return value.get<std::string>();
}

bool Flag(const Json& object, const char* key, const std::string& where) {
    const Json& value = Field(object, key, where);
    if (!value.is_boolean()) {
        throw Refusal{where + "'s '" + key + "' is not true or false"};
    }
    return value.get<bool>();
}

const Json& List(const Json& object, const char* key, const std::string& where) {
    const Json& value = Field(object, key, where);
    if (!value.is_array()) {
        throw Refusal{where + "'s '" + key + "' is not a list"};
    }
    return value;
}

// The same rule as Text, but without a throw: a cell knows neither its row nor its column, so it
// cannot say where the bad value stood.
std::optional<std::string> TextCell(const Json& v) {
    if (!v.is_string() || v.get_ref<const std::string&>().size() > kLongestText) {
        return std::nullopt;
    }
    return v.get<std::string>();
}

std::optional<std::int32_t> ChanceCell(const Json& v) {
    if (!v.is_number_integer() ||
        v.get<std::int64_t>() < std::numeric_limits<std::int32_t>::min() ||
        v.get<std::int64_t>() > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(v.get<std::int64_t>());
}

// The resident bytes go out as a binary value, not as a list of numbers, because NtfsDataCell
// accepts only a binary value there.
Json NtfsDataJson(const NtfsRowData& d) {
    std::vector<std::uint8_t> bytes(d.residentData.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(d.residentData[i]);
    }
    Json row = Json::array({d.error, d.streamName, d.modified, d.resident,
                            Json::binary(std::move(bytes)), d.initialized, d.unitClusters});
    for (const NtfsRowData::Run& run : d.runs) {
        row.push_back(run.vcn);
        row.push_back(run.lcn);
        row.push_back(run.length);
        row.push_back(run.sparse ? 1u : 0u);
    }
    return row;
}

// Checks one row's data as the NTFS data reader needs it: runs in VCN order without overlap,
// every cluster number and every sum of them within 64 bits, resident bytes no longer than a
// record holds, a compression unit of a size NTFS writes.
std::optional<NtfsRowData> NtfsDataCell(const Json& v, std::uint64_t clusters,
                                        std::uint32_t recordSize) {
    // The size is compared first because the subtraction is unsigned and would wrap on a short
    // list. A row with two runs holds 7 + 2 * 4 = 15 values; one of 16 is refused.
    if (!v.is_array() || v.size() < kNtfsDataFields || (v.size() - kNtfsDataFields) % 4 != 0) {
        return std::nullopt;
    }
    const auto text = [](const Json& t) {
        return t.is_string() && t.get_ref<const std::string&>().size() <= kLongestText;
    };
    // All seven types are checked before a value is taken, since the library throws its own
    // exception when asked for a type the value does not have.
    if (!text(v[0]) || !text(v[1]) || !v[2].is_number_unsigned() || !v[3].is_boolean() ||
        !v[4].is_binary() || v[4].get_binary().size() > recordSize || !v[5].is_number_unsigned() ||
        !v[6].is_number_unsigned()) {
        return std::nullopt;
    }
    NtfsRowData d;
    d.error = v[0].get<std::string>();
    d.streamName = v[1].get<std::string>();
    d.modified = v[2].get<std::uint64_t>();
    d.resident = v[3].get<bool>();
    for (const std::uint8_t b : v[4].get_binary()) {
        d.residentData.push_back(static_cast<std::byte>(b));
    }
    d.initialized = v[5].get<std::uint64_t>();
    const std::uint64_t unit = v[6].get<std::uint64_t>();
    // Zero passes, as do powers of two up to 32768: 16 & 15 is 0, while 24 & 23 is 16 and is
    // refused.
    if (unit > (1u << 15) || (unit & (unit - 1)) != 0) {
        return std::nullopt;
    }
    d.unitClusters = static_cast<std::uint32_t>(unit);
    // The lowest VCN the next run may start at. After a run at VCN 0 of length 8 it is 8, so a run
    // at 5 is refused as an overlap, while one at 10 is accepted and leaves a gap.
    std::uint64_t nextVcn = 0;
    for (std::size_t i = kNtfsDataFields; i < v.size(); i += 4) {
        for (std::size_t k = 0; k < 4; ++k) {
            if (!v[i + k].is_number_unsigned()) {
                return std::nullopt;
            }
        }
        const NtfsRowData::Run r{v[i].get<std::uint64_t>(), v[i + 1].get<std::uint64_t>(),
                                 v[i + 2].get<std::uint64_t>(), v[i + 3].get<std::uint64_t>() != 0};
        // Each start is compared with `clusters` before it is subtracted from it, so neither the
        // subtraction nor the later sum of start and length can wrap. A sparse run has no place on
        // the volume, so its LCN is kept unchecked.
        if (v[i + 3].get<std::uint64_t>() > 1 || r.length == 0 || r.vcn < nextVcn ||
            r.vcn > clusters || r.length > clusters - r.vcn ||
            (!r.sparse && (r.lcn > clusters || r.length > clusters - r.lcn))) {
            return std::nullopt;
        }
        nextVcn = r.vcn + r.length;
        d.runs.push_back(r);
    }
    return d;
}

// A row's modified time as a flat list: its kind, then for a local time the calendar fields
// (year, month, day, hour, minute, second, centiseconds), for a FILETIME the FILETIME and the
// offset it is listed in, and for a time with an offset the calendar fields, their offset in
// minutes and the offset they are listed in.
Json ModifiedJson(const ModifiedTime& t) {
    // The enum's number itself is stored, so renumbering TimeKind would change the meaning of
    // files already saved.
    Json row = Json::array({static_cast<unsigned>(t.kind)});
    const auto fields = [&row, &t] {
        const CalendarFields& f = t.fields;
        for (const unsigned v :
             {unsigned{f.year}, unsigned{f.month}, unsigned{f.day}, unsigned{f.hour},
              unsigned{f.minute}, unsigned{f.second}, unsigned{f.centiseconds}}) {
            row.push_back(v);
        }
    };
    switch (t.kind) {
        case TimeKind::None:
            break;
        case TimeKind::Local:
            fields();
            break;
        case TimeKind::FileTime:
            row.push_back(t.fileTime);
            row.push_back(t.listOffsetSeconds);
            break;
        case TimeKind::WithOffset:
            fields();
            row.push_back(t.offsetMinutes);
            row.push_back(t.listOffsetSeconds);
            break;
    }
    return row;
}

std::optional<ModifiedTime> ModifiedCell(const Json& v) {
    if (!v.is_array() || v.empty() || !v[0].is_number_unsigned()) {
        return std::nullopt;
    }
    // An offset from UTC, in seconds, that some zone has or could have.
    constexpr std::int64_t kLargestOffset = 24 * 60 * 60;
    // The caller must have checked that the list reaches `at`, and `high` must not be negative,
    // since it is also compared as an unsigned number.
    const auto integer = [&v](std::size_t at, std::int64_t low, std::int64_t high) {
        // An unsigned number past the signed range would wrap into it.
        return v[at].is_number_integer() &&
               (!v[at].is_number_unsigned() ||
                v[at].get<std::uint64_t>() <= static_cast<std::uint64_t>(high)) &&
               v[at].get<std::int64_t>() >= low && v[at].get<std::int64_t>() <= high;
    };
    // Fills the calendar fields from elements 1 to 7, and leaves `t` untouched if one is out of
    // range.
    const auto fields = [&](ModifiedTime& t) {
        static constexpr std::array<std::int64_t, 7> kHighest = {9999, 12, 31, 23, 59, 59, 99};
        static constexpr std::array<std::int64_t, 7> kLowest = {1, 1, 1, 0, 0, 0, 0};
        for (std::size_t k = 0; k < kHighest.size(); ++k) {
            if (!integer(1 + k, kLowest[k], kHighest[k])) {
                return false;
            }
        }
        const auto at = [&v](std::size_t k) { return v[k].get<std::int64_t>(); };
        t.fields = {static_cast<std::uint16_t>(at(1)), static_cast<std::uint8_t>(at(2)),
                    static_cast<std::uint8_t>(at(3)),  static_cast<std::uint8_t>(at(4)),
                    static_cast<std::uint8_t>(at(5)),  static_cast<std::uint8_t>(at(6)),
                    static_cast<std::uint8_t>(at(7))};
        return true;
    };
    ModifiedTime t;
    const std::uint64_t kind = v[0].get<std::uint64_t>();
    // The kind fixes the exact length: 1 for none, 1 + 7 = 8 for a local time, 1 + 2 = 3 for a
    // FILETIME, 1 + 7 + 2 = 10 for a time with an offset. The length is tested before the elements
    // are read, because indexing a constant list past its end is undefined.
    if (kind == static_cast<unsigned>(TimeKind::None) && v.size() == 1) {
        return t;
    }
    if (kind == static_cast<unsigned>(TimeKind::Local) && v.size() == 8 && fields(t)) {
        t.kind = TimeKind::Local;
        return t;
    }
    if (kind == static_cast<unsigned>(TimeKind::FileTime) && v.size() == 3 &&
        v[1].is_number_unsigned() && integer(2, -kLargestOffset, kLargestOffset)) {
        t.kind = TimeKind::FileTime;
        t.fileTime = v[1].get<std::uint64_t>();
        t.listOffsetSeconds = static_cast<std::int32_t>(v[2].get<std::int64_t>());
        return t;
    }
    // exFAT keeps an offset as a signed count of 15-minute steps, -64 to 63.
    if (kind == static_cast<unsigned>(TimeKind::WithOffset) && v.size() == 10 && fields(t) &&
        integer(8, -64 * 15, 63 * 15) && integer(9, -kLargestOffset, kLargestOffset)) {
        t.kind = TimeKind::WithOffset;
        t.offsetMinutes = static_cast<std::int16_t>(v[8].get<std::int64_t>());
        t.listOffsetSeconds = static_cast<std::int32_t>(v[9].get<std::int64_t>());
        return t;
    }
    // An unknown kind, a wrong length and a field out of range all end here.
    return std::nullopt;
}

Json ModifiedColumnJson(const std::vector<ModifiedTime>& column) {
    Json list = Json::array();
    for (const ModifiedTime& t : column) {
        list.push_back(ModifiedJson(t));
    }
    return list;
}

// Writes only the folders that rows use, with their ancestors, and closes the gaps in the
// numbering. One pass marks them, a second numbers them and writes pairs of parent and name, and a
// third translates each row's folder.
FolderTreeJson FolderTreeColumns(const AppData& data) {
    const FolderTree& tree = data.m_folderTree;
    constexpr FolderId kUnused = ~FolderId{0};
    std::vector<FolderId> renumbered(tree.Count(), kUnused);
    renumbered[kVolumeRoot] = kVolumeRoot;
    renumbered[kDetachedTop] = kDetachedTop;
    for (std::size_t row = 0; row < data.m_folders.size(); ++row) {
        // The climb stops at a folder already marked, because whoever marked it went on to its
        // ancestors. The two fixed folders are marked beforehand and end it too.
        for (FolderId at = data.m_folders[row]; tree.Contains(at) && renumbered[at] == kUnused;
             at = tree.ParentOf(at)) {
            renumbered[at] = 0;  // used; numbered below
        }
    }
    FolderTreeJson out{Json::array(), Json::array()};
    FolderId next = kDetachedTop + 1;
    // Ascending order matters: a parent has to be renumbered before its child writes the parent's
    // number. With A, B and C in this order, C inside A and B unused, A keeps its number and C
    // takes B's.
    for (FolderId at = kDetachedTop + 1; at < tree.Count(); ++at) {
        if (renumbered[at] == kUnused) {
            continue;
        }
        renumbered[at] = next++;
        out.tree.push_back(renumbered[tree.ParentOf(at)]);
        out.tree.push_back(tree.NameOf(at));
    }
    // One entry for each row, in row order; a folder number the tree does not hold becomes the
    // volume's root.
    for (const FolderId folder : data.m_folders) {
        out.rows.push_back(tree.Contains(folder) ? renumbered[folder] : kVolumeRoot);
    }
    return out;
}

// Folder numbers are not stored: a pair's position gives its number, counted on from the folders a
// new tree starts with. An empty list gives just those.
FolderTree FolderTreeCell(const Json& list) {
    if (list.size() % 2 != 0) {
        throw Refusal{"the rows' 'folderTree' does not hold pairs of a parent and a name"};
    }
    FolderTree tree;
    // The length of each folder's location text, bounded as a location text was.
    std::vector<std::size_t> lengths(2, 0);
    for (std::size_t k = 0; k < list.size(); k += 2) {
        const auto folder = static_cast<FolderId>(tree.Count());
        const std::string where = "the rows' 'folderTree' at folder " + std::to_string(folder);
        const Json& parent = list[k];
        const Json& name = list[k + 1];
        // A parent must come before its child, which rules out cycles and guarantees that
        // `lengths` already has the parent's entry.
        if (!parent.is_number_unsigned() || parent.get<std::uint64_t>() >= folder ||
            !name.is_string()) {
            throw Refusal{where + " is out of range"};
        }
        const auto above = static_cast<FolderId>(parent.get<std::uint64_t>());
        const std::string& text = name.get_ref<const std::string&>();
        // The added 1 counts a separator: "Music" at the top gives 0 + 5 + 1 = 6, and "Live"
        // inside it 6 + 4 + 1 = 11.
        const std::size_t length = lengths[above] + text.size() + 1;
        if (length > kLongestText) {
            throw Refusal{where + " is too deep"};
        }
        // A repeated name under the same parent yields the earlier folder's number. Accepting it
        // would shift the numbers of all later pairs away from those the rows refer to.
        if (tree.Child(above, text) != folder) {
            throw Refusal{where + " is there twice"};
        }
        lengths.push_back(length);
    }
    return tree;
}

}  // namespace vellora::saved_scan
