/*
 * Puts together the sentences shown to the user from the paths, reasons and byte counts passed in.
 * Paths and reasons are inserted as they come, and nothing is read from the disk or kept between
 * calls.
 */
#include "core/recovery/recovery_text.h"

#include <cstdio>
#include <iterator>

namespace vellora {

std::string recovery_text::OverwriteQuestion(const std::string& path) {
    return "File " + path + " alredy exists, do you realy want to overwrite this file?";
}

std::string recovery_text::CannotOpen(const std::string& path) {
    return "File \"" + path + "\"couldn't open.";
}

std::string recovery_text::CannotRead(const std::string& path, const std::string& reason,
                                      const std::string& partialPath) {
    // The full stop after the reason is added here, so `reason` should come without one.
    return "File \"" + path + "\" couldn't be recovered completely: " + reason +
           ". What could be read is kept as \"" + partialPath + "\".";
}

std::string recovery_text::CannotName(const std::string& path, const std::string& reason,
                                      const std::string& keptPath) {
    return "File \"" + path +
           "\" was recovered completely but couldn't be given its name: " + reason +
           ". It is kept as \"" + keptPath + "\".";
}

std::string recovery_text::Lost(const std::string& path, const std::string& reason) {
    return "File \"" + path + "\" couldn't be recovered: " + reason + ".";
}

namespace {

// "1048576 bytes (1.0 MiB)": exact, and readable at a glance.
std::string BytesText(std::uint64_t bytes) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    std::string text = std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    // Below 1 KiB the exact count is short enough to stand alone.
    if (bytes < 1024) {
        return text;
    }
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // 1572864 bytes start as 1536 KiB and become 1.5 MiB after one more division. The second
    // condition keeps `unit` inside the table.
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char figure[32];
    // Rounding comes after the unit is chosen, so 1048575 bytes read as "1024.0 KiB".
    std::snprintf(figure, sizeof figure, " (%.1f %s)", value, kUnits[unit]);
    return text + figure;
}

}  // namespace

std::string recovery_text::DestinationEnded(DestinationEnd why, std::uint64_t written,
                                            std::uint64_t needed) {
    // Any end other than ReadOnly gets the wording for a full destination, here and in the advice
    // that closes the text.
    const bool full = why != DestinationEnd::ReadOnly;
    return std::string(full ? "The destination is full" : "The destination is read-only") +
           ": the recovery stopped there. " + BytesText(written) +
           " were written; the files not yet recovered need " + BytesText(needed) +
           (full ? " more. Free some space there or choose another destination, then recover "
                   "the rest."
                 : ". Choose a destination that can be written to, then recover the rest.");
}

}  // namespace vellora
