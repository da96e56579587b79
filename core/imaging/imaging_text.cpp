/*
 * Puts sizes, durations and an ImagingStatus into short English text. ImagingProgressText builds
 * the whole line from the other three functions and leaves out figures that are not known or are
 * zero; nothing here keeps state.
 */
#include "core/imaging/imaging_text.h"

#include <cstdio>

namespace vellora {

std::string ImagingSizeText(std::uint64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    // The first division is done here, so unit 0 is KiB: 1536 bytes give 1.5 and "1.50 KiB".
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    // Fewer decimals as the value grows keep about three digits: 3.72, 64.0, 512.
    std::snprintf(text, sizeof text,
                  value < 10    ? "%.2f %s"
                  : value < 100 ? "%.1f %s"
                                : "%.0f %s",
                  value, kUnits[unit]);
    return text;
}

std::string DurationText(std::chrono::seconds duration) {
    // A negative duration is shown as "0 s".
    const long long total = duration.count() < 0 ? 0 : duration.count();
    char text[48];
    if (total < 60) {
        std::snprintf(text, sizeof text, "%lld s", total);
    } else if (total < 3600) {
        std::snprintf(text, sizeof text, "%lld min %02lld s", total / 60, total % 60);
    } else {
        // From an hour on the seconds are dropped, not rounded: 3659 s gives "1 h 00 min".
        std::snprintf(text, sizeof text, "%lld h %02lld min", total / 3600, total / 60 % 60);
    }
    return text;
}

std::string PhaseName(const ImagingStatus& status) {
    switch (status.phase) {
        case RescuePhase::Copying:
            return status.backwards ? "copying (backwards)" : "copying";
        case RescuePhase::Trimming:
            return "trimming";
        case RescuePhase::Scraping:
            return "scraping";
        case RescuePhase::Retrying:
            return "retrying bad sectors";
        // The imaging shows no wording of its own for these phases, so they share the text below.
        case RescuePhase::Filling:
        case RescuePhase::Generating:
        case RescuePhase::Finished:
            break;
    }
    return "finished";
}

std::string ImagingProgressText(const ImagingStatus& status) {
    std::string text = ImagingSizeText(status.copied) + " of " + ImagingSizeText(status.total) +
                       " copied, " + ImagingSizeText(status.failed) + " bad";
    // With no bad areas the text stops at "0 B bad".
    if (status.badAreas > 0) {
        text +=
            " in " + std::to_string(status.badAreas) + (status.badAreas == 1 ? " area" : " areas");
    }
    if (status.bytesPerSecond > 0) {
        text += ", " + ImagingSizeText(static_cast<std::uint64_t>(status.bytesPerSecond)) + "/s";
    }
    if (status.timeLeft) {
        text += ", " + DurationText(*status.timeLeft) + " left";
    }
    return text + " (" + PhaseName(status) + ")";
}

}  // namespace vellora
