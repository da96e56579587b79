#pragma once
// The texts the recovery shows: its total line and the boxes about a file or the destination.

#include <cstdint>
#include <string>

#include "core/recovery/file_report.h"

namespace vellora::recovery_text {

inline constexpr const char* kTotalPrefix = "Total number of files for recovering :";
std::string OverwriteQuestion(const std::string& path);
std::string CannotOpen(const std::string& path);
std::string CannotRead(const std::string& path, const std::string& reason,
                       const std::string& partialPath);
std::string CannotName(const std::string& path, const std::string& reason,
                       const std::string& keptPath);
std::string Lost(const std::string& path, const std::string& reason);
// `written`: the bytes this run wrote; `needed`: what the files not yet written still need.
std::string DestinationEnded(DestinationEnd why, std::uint64_t written, std::uint64_t needed);

}  // namespace vellora::recovery_text
