#pragma once
// Byte ranges of a device or image file that the whole run takes as unreadable wherever the file
// is opened: the unfinished ranges of the rescue map given with an image of a failing disk. The
// scan, the recovery, the preview and the mount each open their own volume; each volume opened
// on that file takes the part of the ranges that lies in it.

#include <cstdint>
#include <string>
#include <vector>

#include "core/volume/unreadable_ranges.h"

namespace vellora {

class RawVolume;

// Ranges in bytes from the start of the file `path` (a device or an image), replacing what was
// known of that file. False when the file cannot be looked at.
bool SetKnownUnreadable(const std::string& path, const std::vector<ByteRange>& rangesInFile);
void ClearKnownUnreadable();

// Marks on an open volume the known ranges of its file, moved to the volume's own offsets and
// cut to its size.
void ApplyKnownUnreadable(RawVolume& volume);

}  // namespace vellora
