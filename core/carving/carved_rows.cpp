/*
 * Turns the finds of a carving pass into rows of the result list. AppendCarvedRows takes the finds
 * in order, drops those that listed rows already account for or the options leave out, and stops
 * at the row limit. For the rest, CarvedNameOf builds a folder and a name from the metadata, by
 * way of the extension's family, and Unclashed keeps names within a folder apart. ChanceOf ties
 * the parts together: its numbers are shown in the rows and also decide which listed rows outweigh
 * a find.
 */
#include "core/carving/carved_rows.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

namespace vellora::carving {
namespace {

enum class Family { Pictures, Videos, Music, Documents, Other };

// The match is exact, so the extension has to be lower case, as CarvedFile promises: "JPG" would
// land in Other. The keys are views of string literals, which outlive the static table.
Family FamilyOf(std::string_view extension) {
    static const std::unordered_map<std::string_view, Family> kFamilies = {
        {"jpg", Family::Pictures},   {"jpeg", Family::Pictures},  {"png", Family::Pictures},
        {"gif", Family::Pictures},   {"bmp", Family::Pictures},   {"tif", Family::Pictures},
        {"tiff", Family::Pictures},  {"cr2", Family::Pictures},   {"nef", Family::Pictures},
        {"arw", Family::Pictures},   {"dng", Family::Pictures},   {"orf", Family::Pictures},
        {"rw2", Family::Pictures},   {"heic", Family::Pictures},  {"webp", Family::Pictures},
        {"mp4", Family::Videos},     {"mov", Family::Videos},     {"3gp", Family::Videos},
        {"m4v", Family::Videos},     {"avi", Family::Videos},     {"mkv", Family::Videos},
        {"webm", Family::Videos},    {"mp3", Family::Music},      {"flac", Family::Music},
        {"ogg", Family::Music},      {"oga", Family::Music},      {"opus", Family::Music},
        {"wav", Family::Music},      {"m4a", Family::Music},      {"pdf", Family::Documents},
        {"docx", Family::Documents}, {"xlsx", Family::Documents}, {"pptx", Family::Documents},
        {"odt", Family::Documents},  {"ods", Family::Documents},  {"odp", Family::Documents},
        {"epub", Family::Documents}, {"doc", Family::Documents},  {"xls", Family::Documents},
        {"ppt", Family::Documents},  {"msg", Family::Documents},  {"rtf", Family::Documents},
    };
    const auto it = kFamilies.find(extension);
    return it == kFamilies.end() ? Family::Other : it->second;
}

std::string_view FolderOf(Family family) {
    switch (family) {
        case Family::Pictures:
            return "Pictures";
        case Family::Videos:
            return "Videos";
        case Family::Music:
            return "Music";
        case Family::Documents:
            return "Documents";
        case Family::Other:
            break;
    }
    return "Other";
}

// The date a photo or clip was taken, as a calendar that makes sense; nothing otherwise.
std::optional<CalendarFields> TakenFields(const ModifiedTime& taken) {
    // Checking each field also keeps the names built from them at fixed widths. Second 60 passes,
    // for a leap second. A year of 1904, say, gives nothing, and the file is then named by its
    // sector.
    const auto f = ShownCalendarFields(taken);
    if (!f || f->year < 1970 || f->month < 1 || f->month > 12 || f->day < 1 || f->day > 31 ||
        f->hour > 23 || f->minute > 59 || f->second > 60) {
        return std::nullopt;
    }
    return f;
}

// Seconds east of UTC at this moment, daylight saving included: two hours ahead gives 7200. Falls
// back to 0, which is UTC, when the local time cannot be had.
std::int32_t LocalOffsetNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    return localtime_r(&now, &local) != nullptr ? static_cast<std::int32_t>(local.tm_gmtoff) : 0;
}

// These numbers are also the floors ListedCover compares listed rows with, so changing one changes
// which finds are dropped, not just what the list shows.
std::int32_t ChanceOf(CarveCheck check) {
    switch (check) {
        case CarveCheck::Whole:
            return 99;
        case CarveCheck::Unchecked:
            return 50;
        case CarveCheck::Broken:
            break;
    }
    return 10;
}

// "name.ext" in a folder where it is taken already becomes "name (2).ext", "name (3).ext", ...
std::string Unclashed(std::unordered_set<std::string>& taken, const std::string& folder,
                      const std::string& stem, const std::string& extension) {
    const std::string dot = extension.empty() ? "" : "." + extension;
    std::string name = stem + dot;
    // The insert both tests and claims a name, so the loop ends with the returned name recorded. A
    // third "a.jpg" fails as "a.jpg" and "a (2).jpg" and becomes "a (3).jpg". Stems hold no '/',
    // so folder and name cannot run together into another pair's key.
    for (std::uint64_t n = 2; !taken.insert(folder + '/' + name).second; ++n) {
        name = stem + " (" + std::to_string(n) + ")" + dot;
    }
    return name;
}

// The stretches of listed rows at or above each chance a find can have, sorted and joined, so
// that whether a find begins inside one is a binary search.
class ListedCover {
  public:
    // Builds one list of spans for each floor. A listed row of chance 60 goes into the lists for
    // 50 and 10 but not the one for 99, so it can cover an Unchecked or Broken find, never a Whole
    // one.
    explicit ListedCover(const std::vector<ListedBytes>& listed) {
        for (const CarveCheck check :
             {CarveCheck::Whole, CarveCheck::Unchecked, CarveCheck::Broken}) {
            const std::int32_t floor = ChanceOf(check);
            std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
            for (const ListedBytes& bytes : listed) {
                if (bytes.chance >= floor && bytes.length != 0) {
                    // An end past the largest 64-bit value is held at that value; a wrapped sum
                    // would put the end before the start.
                    const std::uint64_t end = bytes.length > ~std::uint64_t{0} - bytes.offset
                                                  ? ~std::uint64_t{0}
                                                  : bytes.offset + bytes.length;
                    spans.emplace_back(bytes.offset, end);
                }
            }
            std::sort(spans.begin(), spans.end());
            // Joins in place, with the first `kept` spans finished and apart. Sorted spans 0-100,
            // 50-80 and 100-120 become 0-120: touching spans join, and the max keeps 50-80 from
            // pulling the end back.
            std::size_t kept = 0;
            for (const auto& span : spans) {
                if (kept != 0 && span.first <= spans[kept - 1].second) {
                    spans[kept - 1].second = std::max(spans[kept - 1].second, span.second);
                } else {
                    spans[kept++] = span;
                }
            }
            spans.resize(kept);
            m_spans.emplace(floor, std::move(spans));
        }
    }

    // Whether `offset` lies inside the bytes of a listed row at least as sure as `check`.
    bool Covers(std::uint64_t offset, CarveCheck check) const {
        // The constructor adds a list for every CarveCheck, even an empty one, so at() finds its
        // key. A new enumerator with a chance of its own has to be added there too.
        const auto& spans = m_spans.at(ChanceOf(check));
        // The joined spans do not overlap, so only the last one starting at or before `offset` can
        // hold it. Ends are exclusive: 0-120 covers 119 but not 120.
        const auto after =
            std::upper_bound(spans.begin(), spans.end(), offset,
                             [](std::uint64_t at, const auto& span) { return at < span.first; });
        return after != spans.begin() && offset < std::prev(after)->second;
    }

  private:
    std::unordered_map<std::int32_t, std::vector<std::pair<std::uint64_t, std::uint64_t>>> m_spans;
};

}  // namespace

// Makes text from a file's contents fit to be part of a name: " a/b. " becomes "a b". The result
// may be empty, as it is for "..", and callers have to allow for that. Trimming comes after the
// cut, because the cut can leave a blank or a dot at the end.
std::string SafeNamePiece(std::string_view text, std::size_t maxBytes) {
    std::string out;
    out.reserve(std::min(text.size(), maxBytes));
    for (const char c : text) {
        // Where char is signed, the bytes of a UTF-8 character are negative and would count as
        // control characters without this.
        const auto u = static_cast<unsigned char>(c);
        const bool bad = u < 0x20 || u == 0x7F || c == '/' || c == '\\';
        // Runs of blanks and bad characters become one blank.
        if (bad || c == ' ') {
            if (!out.empty() && out.back() != ' ') {
                out += ' ';
            }
            continue;
        }
        out += c;
    }
    // Cut at a whole UTF-8 character.
    if (out.size() > maxBytes) {
        // out[cut] is the first byte to go. If it continues a character, the cut moves back to
        // that character's lead byte: for a two-byte character at 59 and 60 with a limit of 60,
        // the cut becomes 59 and both bytes go.
        std::size_t cut = maxBytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        out.resize(cut);
    }
    const auto edge = [](char c) { return c == ' ' || c == '.'; };
    while (!out.empty() && edge(out.back())) {
        out.pop_back();
    }
    std::size_t lead = 0;
    while (lead < out.size() && edge(out[lead])) {
        ++lead;
    }
    return out.substr(lead);
}

// The name comes without its extension, which Unclashed adds after any number. A dated photo gets
// the folder "Pictures/2021-05-03" and the name "2021-05-03 14.07.09 Canon EOS 80D".
CarvedName CarvedNameOf(const CarvedFile& file, std::uint64_t offset) {
    const Family family = FamilyOf(file.extension);
    CarvedName name;
    name.folder = FolderOf(family);
    const CarveMetadata& meta = file.meta;
    std::string stem;
    if (family == Family::Pictures || family == Family::Videos) {
        // Without a usable date the camera is left out as well, and the name falls through to the
        // sector below.
        if (const auto f = TakenFields(meta.taken)) {
            char day[16];
            char time[16];
            std::snprintf(day, sizeof day, "%04u-%02u-%02u", unsigned{f->year}, unsigned{f->month},
                          unsigned{f->day});
            std::snprintf(time, sizeof time, "%02u.%02u.%02u", unsigned{f->hour},
                          unsigned{f->minute}, unsigned{f->second});
            name.folder += '/';
            name.folder += day;
            stem = std::string(day) + ' ' + time;
            const std::string camera = SafeNamePiece(meta.camera, 60);
            if (!camera.empty()) {
                stem += ' ' + camera;
            }
        }
    } else if (family == Family::Music) {
        const std::string artist = SafeNamePiece(meta.artist, 60);
        const std::string title = SafeNamePiece(meta.title, 60);
        // Either one stands alone when the other is missing; with both missing the stem stays
        // empty and the sector names the file.
        stem = artist.empty() ? title : title.empty() ? artist : artist + " - " + title;
    } else {
        stem = SafeNamePiece(meta.title);
    }
    // The place on the volume names a file whose contents say nothing: a jpg at sector 2048
    // becomes "jpg 0002048". Zeros pad to seven digits so that such names sort by place; longer
    // numbers are written whole.
    if (stem.empty()) {
        char sector[24];
        std::snprintf(sector, sizeof sector, "%07llu",
                      static_cast<unsigned long long>(offset / CarvingPass::kSector));
        stem = SafeNamePiece(file.extension, 16);
        stem += (stem.empty() ? "" : " ") + std::string(sector);
    }
    name.name = stem;
    return name;
}

// Each find needs at least one piece in its place, since the first gives its start. On
// LimitReached the rows added so far stay in the list and the remaining finds are not looked at.
ScanResult AppendCarvedRows(ScanContext& context, const std::vector<CarveFind>& finds,
                            std::vector<ListedStart> listed, std::vector<ListedBytes> listedBytes) {
    AppData& data = context.appData;
    const ListedCover cover(listedBytes);
    // Has to be the same order as in the lower_bound below, or that search misses rows.
    std::sort(listed.begin(), listed.end(), [](const ListedStart& a, const ListedStart& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.size < b.size;
    });
    const std::int32_t listOffset = LocalOffsetNow();
    // New for each call, so names are kept apart among these finds, not from rows listed earlier.
    std::unordered_set<std::string> taken;
    // Below the volume, as the engine's own rows stand: NTFS folders end with a separator.
    for (const CarveFind& find : finds) {
        const std::uint64_t start = find.place.pieces[0].offset;
        const std::uint64_t size = find.place.Length();
        const auto same = std::lower_bound(listed.begin(), listed.end(), ListedStart{start, size},
                                           [](const ListedStart& a, const ListedStart& b) {
                                               return a.offset != b.offset ? a.offset < b.offset
                                                                           : a.size < b.size;
                                           });
        // lower_bound may stop at the end or at the next larger entry, so both values are compared
        // again. The same start with another size is not the same file and goes on to the cover
        // test.
        if (same != listed.end() && same->offset == start && same->size == size) {
            continue;  // the listed row is this file, under its own name
        }
        // Rows of a deep scan are found in the same pass as the carved files, so their bytes
        // claimed nothing while the pass looked at them: a find that begins inside one is the
        // head of that file, or a picture inside it, not a file of its own.
        if (cover.Covers(start, find.file.check)) {
            // A Broken find gives way most easily, as rows of chance 10 and up cover it; a Whole
            // one gives way only to rows of 99 or more.
            continue;
        }
        if (!context.options.Lists(find.file.extension, size)) {
            continue;
        }
        // Tested after the filters, so finds that would add no row cannot end the run: a full list
        // followed only by dropped finds still returns Completed.
        if (data.RowCount() >= context.RowLimit()) {
            return ScanResult::LimitReached;
        }
        // An instant (a clip's creation time) is named and listed in the zone the list shows.
        CarvedFile file = find.file;
        // A Local time names no zone and stays as written. The offset is set before the name is
        // built and the time goes into the row, so both agree: 23:30 UTC on the 3rd, two hours
        // ahead, is filed under the 4th.
        if (file.meta.taken.kind == TimeKind::FileTime ||
            file.meta.taken.kind == TimeKind::WithOffset) {
            file.meta.taken.listOffsetSeconds = listOffset;
        }
        const CarvedName name = CarvedNameOf(file, start);
        const std::string extension = SafeNamePiece(file.extension, 16);
        FoundRow row;
        row.name = Unclashed(taken, name.folder, name.name, extension);
        row.type = extension;
        row.modified = file.meta.taken;
        std::vector<std::string> levels{std::string(kCarvedFolder)};
        for (std::size_t from = 0; from <= name.folder.size();) {
            // After the last '/' find gives npos, which the min turns into the end of the text, so
            // `from` steps past it and the loop ends. "Pictures/2021-05-03" adds two levels below
            // kCarvedFolder; an empty piece adds none.
            const std::size_t slash = std::min(name.folder.find('/', from), name.folder.size());
            if (slash > from) levels.push_back(name.folder.substr(from, slash - from));
            from = slash + 1;
        }
        row.folder = data.m_folderTree.Path(kVolumeRoot, levels);
        row.chance = ChanceOf(find.file.check);
        row.size = size;
        data.AppendCarvedRow(row, find.place);
        ++data.m_foundCount;
    }
    return ScanResult::Completed;
}

}  // namespace vellora::carving
