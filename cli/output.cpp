/*
 * Writes the catalogue's rows to the caller's stream as a table, CSV or JSON. PrintRows picks the
 * printer for the format. Table and CSV share the headers and the cell texts of CellTexts, so
 * their columns agree, while JSON reads the AppData columns itself and adds the scan summary.
 */
#include "cli/output.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/common/text.h"

namespace vellora::cli {
namespace {

// CellTexts must return its cells in this order and no more of them than there are headers, since
// PrintTable sizes its widths from this list.
const std::vector<std::string> kHeaders = {
    "Number", "File Name", "Type", "File Location", "Size", "Modified", "Chance of Recovery"};

// Quotes a field only when it holds a comma, quote or line break, and doubles the quotes inside:
// a"b,c becomes "a""b,c".
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

// Control characters in names from a damaged volume must not drive the terminal.
std::string Printable(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Without the cast, a signed char would make UTF-8 bytes from 0x80 up negative, and they
        // would all turn into question marks.
        const auto u = static_cast<unsigned char>(c);
        out += (u < 0x20 || u == 0x7F) ? '?' : c;
    }
    return out;
}

void PrintTable(const AppData& data, std::FILE* out) {
    // Every line is kept until the widths are known, because the last row may hold the widest
    // cell.
    std::vector<std::vector<std::string>> lines = {kHeaders};
    for (std::size_t i = 0; i < data.RowCount(); ++i) {
        auto cells = CellTexts(data, i);
        for (auto& cell : cells) {
            cell = Printable(cell);
        }
        lines.push_back(std::move(cells));
    }
    std::vector<std::size_t> widths(kHeaders.size(), 0);
    for (const auto& line : lines) {
        for (std::size_t c = 0; c < line.size(); ++c) {
            // Counted in code points, since bytes would leave names with accented letters short of
            // padding.
            widths[c] = std::max(widths[c], CodePointCount(line[c]));
        }
    }
    for (const auto& line : lines) {
        std::string text;
        for (std::size_t c = 0; c < line.size(); ++c) {
            text += line[c];
            // The last column gets no padding, so lines carry no trailing fill. Elsewhere a
            // 5-letter cell in a column 9 wide gets 9 - 5 + 2 = 6 spaces.
            if (c + 1 < line.size()) {
                text += std::string(widths[c] - CodePointCount(line[c]) + 2, ' ');
            }
        }
        std::fprintf(out, "%s\n", text.c_str());
    }
}

void PrintCsv(const AppData& data, std::FILE* out) {
    auto printLine = [out](const std::vector<std::string>& cells) {
        std::string text;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            text += (c > 0 ? "," : "") + CsvField(cells[c]);
        }
        std::fprintf(out, "%s\r\n", text.c_str());
    };
    printLine(kHeaders);
    for (std::size_t i = 0; i < data.RowCount(); ++i) {
        printLine(CellTexts(data, i));
    }
}

void PrintJson(const AppData& data, const ScanSummary& summary, std::FILE* out) {
    using json = nlohmann::ordered_json;
    json rows = json::array();
    const bool ntfs = data.IsNtfs();
    for (std::size_t i = 0; i < data.RowCount(); ++i) {
        // Counts from 1 as CellTexts does, so a row has the same number in every format.
        json row = {{"number", i + 1},
                    {"name", data.m_names[i]},
                    {"type", data.m_types[i]},
                    {"location", data.m_locations[i]},
                    {"size", data.m_sizes[i]},
                    {"modified", data.m_modified[i]},
                    {"chance", data.m_chances[i]}};
        // The file system decides which position keys a row carries, so a consumer must expect
        // either pair or startOffset.
        if (ntfs) {
            row["mftRecord"] = data.m_recordNumbers[i];
            row["attributeOffset"] = data.m_attributeOffsets[i];
        } else {
            // A row without a data cluster has no start offset.
            row["startOffset"] = data.m_fatStartOffsets[i] == kNoFatStartOffset
                                     ? json(nullptr)
                                     : json(data.m_fatStartOffsets[i]);
        }
        rows.push_back(std::move(row));
    }
    json doc = {{"volume", summary.volume},
                {"diskRoot", data.m_diskRoot},
                {"fileSystem", summary.fileSystem},
                {"result", summary.result}};
    // The key is left out when there are no messages; several become one string with a line break
    // between them.
    if (!summary.messages.empty()) {
        std::string message;
        for (const auto& m : summary.messages) {
            message += (message.empty() ? "" : "\n") + m;
        }
        doc["message"] = message;
    }
    doc["scannedRecords"] = summary.scannedRecords;
    doc["foundCount"] = data.m_foundCount;
    doc["rows"] = std::move(rows);
    // Names from a damaged volume may hold invalid UTF-8; replace rather than fail.
    const std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace);
    std::fprintf(out, "%s\n", text.c_str());
}

}  // namespace

// Takes a zero-based row below RowCount(): row 0 with a chance of 85 starts with "1" and ends with
// "85%".
std::vector<std::string> CellTexts(const AppData& data, std::size_t i) {
    return {std::to_string(i + 1),
            data.m_names[i],
            data.m_types[i],
            data.m_locations[i],
            std::to_string(data.m_sizes[i]),
            data.m_modified[i],
            std::to_string(data.m_chances[i]) + "%"};
}

void PrintRows(const AppData& data, OutputFormat format, const ScanSummary& summary,
               std::FILE* out) {
    // There is no default, so a new format prints nothing until it gets a case here.
    switch (format) {
        case OutputFormat::Table:
            PrintTable(data, out);
            break;
        case OutputFormat::Csv:
            PrintCsv(data, out);
            break;
        case OutputFormat::Json:
            PrintJson(data, summary, out);
            break;
    }
}

}  // namespace vellora::cli
