#pragma once
// A kind of file for the carving's own tests, until real types are at hand: a 512-byte header
// ("CARVTEST", its length, an id, a date as EXIF writes it, a camera, an extension, a stretch
// the walk does not check), then blocks
// of 512 bytes that each begin with the id and their number, so a walk sees where another file's
// blocks begin, as a real walk's checks would.

#include <cstdint>
#include <string>

#include "core/carving/carve_type.h"

namespace vellora::test {

// The type; its files carry the extension their header names.
carving::CarveType CarveTestType();

struct CarveTestFile {
    std::uint32_t length = 4096;  // bytes, at least 512
    std::uint32_t id = 1;
    std::string date;    // "2020:08:27 23:16:12", or empty
    std::string camera;  // "Canon EOS 80D", or empty
    std::string extension = "jpg";
    // Bytes [opaqueFrom, opaqueTo) are not checked, as a photo's walk passes over the segment
    // that holds its thumbnail.
    std::uint32_t opaqueFrom = 0;
    std::uint32_t opaqueTo = 0;
};
// A file of `length` bytes with no date, camera or unchecked stretch.
inline CarveTestFile CarveFile(std::uint32_t length, std::uint32_t id) {
    CarveTestFile f;
    f.length = length;
    f.id = id;
    return f;
}
// The bytes of such a file.
std::string CarveTestBytes(const CarveTestFile& file);

}  // namespace vellora::test
