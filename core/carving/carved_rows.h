#pragma once
// Carved files as rows of the catalogue: named by what their contents say, in folders of their
// own below the volume ("Carved files/Pictures/2020-08-27", ".../Documents", ".../Videos",
// ".../Music", ".../Other"), so a user sees at a glance what was named from an entry and what
// was carved.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/carving/carving_pass.h"
#include "core/catalogue/app_data.h"
#include "core/catalogue/scan_context.h"

namespace vellora::carving {

// The top folder of every carved row, below the volume.
inline constexpr std::string_view kCarvedFolder = "Carved files";
// The longest name a carved row gets, in bytes, before its extension.
inline constexpr std::size_t kMaxCarvedNameBytes = 120;

// The folder below kCarvedFolder and the file name a carved file is listed under:
//   photos and clips with a date: "Pictures/2020-08-27", "2020-08-27 23.16.12 Canon EOS 80D.jpg";
//   documents with a title: "Documents", "Holiday plans.pdf";
//   songs: "Music", "Artist - Title.mp3";
//   else the type and the sector it began at: "Pictures", "jpg 0012224.jpg".
struct CarvedName {
    std::string folder;
    std::string name;
};
CarvedName CarvedNameOf(const CarvedFile& file, std::uint64_t offset);

// `text` as a piece of a file name: no '/', '\', NUL or other control characters, no leading or
// trailing blanks or dots, at most `maxBytes` bytes (cut at a whole UTF-8 character).
std::string SafeNamePiece(std::string_view text, std::size_t maxBytes = kMaxCarvedNameBytes);

// Where a row listed already begins on the volume, and its size.
struct ListedStart {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// A stretch of the volume that holds a listed row's bytes, and that row's chance.
struct ListedBytes {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::int32_t chance = 0;
};

// Appends `finds` to the catalogue, in the order they were found: a find that begins where a
// listed row begins and has its size is that row, and is not listed twice; a find that begins
// inside the bytes of a listed row at least as sure as the find is a piece of that row (its
// head, a picture inside it) and is left out; the options' type filter applies; clashing names in
// one folder are numbered ("name (2).jpg"). The chance is 99 for a file walked whole, 50 for one
// whose type has no checks, 10 for one cut short or broken. LimitReached when the row limit ends
// it, else Completed.
ScanResult AppendCarvedRows(ScanContext& context, const std::vector<CarveFind>& finds,
                            std::vector<ListedStart> listed,
                            std::vector<ListedBytes> listedBytes = {});

}  // namespace vellora::carving
