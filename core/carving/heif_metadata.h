#pragma once
// The date a HEIF/AVIF photo was taken and the camera that took it: the Exif item that the
// top-level `meta` box lists (iinf) and locates (iloc), read as the TIFF structure it holds.

#include <vector>

#include "core/carving/carve_type.h"
#include "core/carving/media_reader.h"

namespace vellora::carving {

// `meta` holds the whole top-level meta box, header included; the item's bytes are read
// through `reader`, by their offset from the file's start.
void ReadHeifMetadata(media::WalkReader& reader, const std::vector<std::byte>& meta,
                      CarveMetadata& out);

// DateTimeOriginal (with OffsetTimeOriginal where given), Make and Model of a TIFF structure.
void ReadTiffMetadata(ByteSpan tiff, CarveMetadata& out);

}  // namespace vellora::carving
