#include <array>

#include "core/carving/carve_type.h"
#include "core/carving/media_document_walks.h"

namespace vellora::carving {

namespace {

// Types with a longer or stricter signature come first, so that a place is given to the type
// that knows it best.
constexpr std::array kTypes{
    CarveType{"zip", ZipStarts, ZipWalk},
    CarveType{"pdf", PdfStarts, PdfWalk},
    CarveType{"iso-media", IsoMediaStarts, IsoMediaWalk},
    CarveType{"riff", RiffStarts, RiffWalk},
    CarveType{"ole2", Ole2Starts, Ole2Walk},
    CarveType{"flac", FlacStarts, FlacWalk},
    CarveType{"ogg", OggStarts, OggWalk},
    CarveType{"matroska", MatroskaStarts, MatroskaWalk},
    CarveType{"sqlite", SqliteStarts, SqliteWalk},
    CarveType{"rtf", RtfStarts, RtfWalk},
    CarveType{"mp3", Mp3Starts, Mp3Walk},
    CarveType{"mpeg-audio", MpegStarts, MpegWalk},
};

}  // namespace

std::span<const CarveType> MediaAndDocumentCarveTypes() {
    return kTypes;
}

}  // namespace vellora::carving
