#pragma once
// The found-files list as text: an aligned table, CSV, or one JSON object.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalogue/app_data.h"
#include "core/common/file_system.h"

namespace vellora {

enum class OutputFormat { Table, Csv, Json };

struct ScanSummary {
    std::string volume;
    FileSystem fileSystem = FileSystem::Unknown;
    std::string result;                 // Completed, Stopped, ... OpenFailed
    std::vector<std::string> messages;  // the system's own texts, in the order shown
    std::uint64_t scannedRecords = 0;
};

// The text with each control character shown as '?', as the table shows names: a name from a
// damaged volume must not drive the terminal or break a line in two.
std::string PrintableText(std::string_view text);

// Appends one CSV field, quoted when it holds a comma, a quote or a line break.
void AppendCsvField(std::string& line, std::string_view text);

void PrintRows(const AppData& data, OutputFormat format, const ScanSummary& summary,
               std::FILE* out);

}  // namespace vellora
