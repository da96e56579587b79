#pragma once
// What a photo's EXIF block says about it: when it was taken and by which camera. The block is
// a TIFF structure (in a JPEG's APP1 segment after "Exif\0\0", a PNG's eXIf chunk, or the
// whole header of a TIFF-based raw); its IFD0 names the camera and its EXIF IFD the time.
// Our own reader rather than libexif: it reads through a carve source, so a raw's IFDs need not
// be in memory, and it reads only the handful of tags below, each bounded.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/carving/carve_type.h"
#include "core/carving/tiff_structure.h"

namespace vellora::carving {

// The date and camera of the TIFF structure at `base`, reading at most `limit` bytes from
// there. Fills only what it finds; leaves the rest of `meta` as it is.
void ReadExif(CarveSource& source, std::uint64_t base, std::uint64_t limit, CarveMetadata& meta);
// The same for a structure already opened.
void ReadExif(TiffBytes& tiff, CarveMetadata& meta);

// "YYYY:MM:DD HH:MM:SS" as EXIF writes it; nothing for a blank or impossible date.
std::optional<CalendarFields> ParseExifDateTime(std::string_view text);
// "+HH:MM" / "-HH:MM" as minutes east of UTC; nothing when it is not that.
std::optional<std::int16_t> ParseExifOffset(std::string_view text);
// Make and model as a name shows them: trimmed, the make left out when the model already
// starts with it ("NIKON CORPORATION" and "NIKON D750" give "NIKON D750").
std::string CameraName(std::string_view make, std::string_view model);

}  // namespace vellora::carving
