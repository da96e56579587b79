#pragma once
// The walks of the media and document types, each in a file of its own; the list of them is in
// media_document_types.cpp.

#include <cstdint>
#include <optional>

#include "core/carving/carve_type.h"

namespace vellora::carving {

#define VELLORA_CARVE_WALK(Name)                                                   \
    bool Name##Starts(ByteSpan head);                                              \
    std::optional<CarvedFile> Name##Walk(CarveSource& source, std::uint64_t start, \
                                         std::uint64_t limit)

VELLORA_CARVE_WALK(Zip);       // zip_carver.cpp: ZIP, DOCX, XLSX, PPTX, ODT, ODS, ODP, EPUB
VELLORA_CARVE_WALK(Pdf);       // pdf_carver.cpp
VELLORA_CARVE_WALK(IsoMedia);  // iso_media_carver.cpp: MP4, MOV, 3GP, M4A, HEIC, AVIF
VELLORA_CARVE_WALK(Riff);      // riff_carver.cpp: AVI, WAV, WEBP
VELLORA_CARVE_WALK(Mp3);       // mp3_carver.cpp: with an ID3v2 tag
VELLORA_CARVE_WALK(Mpeg);      // mp3_carver.cpp: MPEG audio frames without a tag
VELLORA_CARVE_WALK(Ole2);      // ole2_carver.cpp: DOC, XLS, PPT, MSG
VELLORA_CARVE_WALK(Flac);      // flac_carver.cpp
VELLORA_CARVE_WALK(Ogg);       // ogg_carver.cpp
VELLORA_CARVE_WALK(Matroska);  // matroska_carver.cpp: MKV, WebM
VELLORA_CARVE_WALK(Rtf);       // rtf_carver.cpp
VELLORA_CARVE_WALK(Sqlite);    // sqlite_carver.cpp

#undef VELLORA_CARVE_WALK

}  // namespace vellora::carving
