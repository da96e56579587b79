#pragma once
// Plain-words reasons for volumes that cannot be scanned, or not whole: the system's own
// messages ("BAD MFT!!!!") name no volume and no cause, so the front ends add one line.

#include <cstdint>
#include <string>

#include "core/common/file_system.h"
#include "core/scan/scan_entries_thread.h"

namespace vellora {

struct VolumeShortfall;

// "400 KiB", "36 MiB", "7.5 GiB": to the nearest tenth of the largest unit that fits.
std::string SizeInWords(std::uint64_t bytes);

// The line (without the program's prefix) that says the boot sector of the volume claims more
// bytes than its image, partition or device holds; empty when it does not, or has no NTFS or
// FAT boot sector.
std::string ShortVolumeText(const std::string& volumeName);
// The same line for a shortfall already found.
std::string ShortVolumeText(const VolumeShortfall& shortfall);

// The likely cause, after the scan of a volume of this file system ended with `failure`
// (the unsupported FAT type, "BAD MFT!!!!", the failed seek): one line without the program's
// prefix, or empty for a scan that met none of them.
std::string FailureText(const std::string& volumeName, FileSystem fileSystem, ScanFailure failure);

}  // namespace vellora
