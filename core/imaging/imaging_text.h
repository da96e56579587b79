#pragma once
// The figures of an imaging in words, the same in both front ends.

#include <chrono>
#include <cstdint>
#include <string>

#include "core/imaging/disk_imager.h"

namespace vellora {

// "0 B", "512 B", "64.0 KiB", "3.72 GiB".
std::string ImagingSizeText(std::uint64_t bytes);
// "45 s", "12 min 05 s", "3 h 20 min".
std::string DurationText(std::chrono::seconds duration);
// "copying", "copying (backwards)", "trimming", "scraping", "retrying bad sectors", "finished".
std::string PhaseName(const ImagingStatus& status);
// "1.2 GiB of 4.0 GiB copied, 12.0 KiB bad in 3 areas, 85.3 MiB/s, 1 min 10 s left
// (copying)".
std::string ImagingProgressText(const ImagingStatus& status);

}  // namespace vellora
