#include "core/catalogue/found_list_output.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/catalogue/modified_time.h"
#include "core/common/text.h"

namespace vellora {
namespace {

const std::vector<std::string> kHeaders = {
    "Number", "File Name", "Type", "File Location", "Size", "Modified", "Chance of Recovery"};

// Control characters in names from a damaged volume must not drive the terminal: each becomes
// '?', one character for one, so a cell's width is the same before and after.
void AppendPrintable(std::string& line, std::string_view text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        line += (u < 0x20 || u == 0x7F) ? '?' : c;
    }
}

// A row's folder as the table shows it, below the volume named above the table: "/" for its
// root, "/Docs/Old" below it, without a final "/" whichever file system the row comes from. A
// location not below the volume is shown as it is.
std::string_view TableLocation(std::string_view location, std::string_view diskRoot) {
    if (!diskRoot.empty() && diskRoot.back() == '/') {
        diskRoot.remove_suffix(1);
    }
    if (diskRoot.empty() || location.substr(0, diskRoot.size()) != diskRoot ||
        (location.size() > diskRoot.size() && location[diskRoot.size()] != '/')) {
        return location;
    }
    std::string_view rest = location.substr(diskRoot.size());
    while (rest.size() > 1 && rest.back() == '/') {
        rest.remove_suffix(1);
    }
    return rest.empty() ? std::string_view("/") : rest;
}

// A header wider than every cell of its column goes on two lines, split at the space that
// leaves the column narrowest, so that "File Location" over folders such as "/" or "/Docs" and
// "Chance of Recovery" over "99%" do not widen the table past a terminal's 80 columns.
struct HeaderCell {
    std::string_view top;  // the first line's part; empty when the header takes one line
    std::string_view bottom;
    std::size_t width = 0;  // the column's width
};

HeaderCell LayOutHeader(std::string_view header, std::size_t cellWidth) {
    HeaderCell cell{{}, header, std::max(CodePointCount(header), cellWidth)};
    for (std::size_t space = header.find(' '); space != std::string_view::npos;
         space = header.find(' ', space + 1)) {
        const std::string_view top = header.substr(0, space);
        const std::string_view bottom = header.substr(space + 1);
        const std::size_t width =
            std::max({CodePointCount(top), CodePointCount(bottom), cellWidth});
        if (width < cell.width) {
            cell = {top, bottom, width};
        }
    }
    return cell;
}

// Hundreds of thousands of rows: the column widths are taken in one pass over the catalogue and
// each line is then built in one reused text, rather than holding every cell of the table.
void PrintTable(const AppData& data, const ScanSummary& summary, std::FILE* out) {
    char number[24];
    auto numberText = [&number](auto value) {
        return std::string_view(number, std::to_chars(number, number + sizeof number, value).ptr);
    };
    std::string listed;
    std::string modified;
    std::string location;
    auto cell = [&](std::size_t i, std::size_t column) -> std::string_view {
        switch (column) {
            case 0:
                return numberText(i + 1);
            case 1:
                listed = ListedNameOf(data, i);
                return listed;
            case 2:
                return data.m_types[i];
            case 3:
                location = LocationText(data, i);
                return TableLocation(location, data.m_diskRoot);
            case 4:
                return numberText(data.m_sizes[i]);
            case 5:
                ModifiedTimeText(data.m_modified[i], modified);
                return modified;
            default: {
                char* end =
                    std::to_chars(number, number + sizeof number - 1, data.m_chances[i]).ptr;
                *end++ = '%';
                return std::string_view(number, static_cast<std::size_t>(end - number));
            }
        }
    };
    const std::size_t columns = kHeaders.size();
    std::vector<std::size_t> cellWidths(columns, 0);
    for (std::size_t i = 0; i < data.RowCount(); ++i) {
        for (std::size_t c = 0; c < columns; ++c) {
            cellWidths[c] = std::max(cellWidths[c], CodePointCount(cell(i, c)));
        }
    }
    std::vector<HeaderCell> headers;
    std::vector<std::size_t> widths;
    bool twoLines = false;
    for (std::size_t c = 0; c < columns; ++c) {
        headers.push_back(LayOutHeader(kHeaders[c], cellWidths[c]));
        widths.push_back(headers.back().width);
        twoLines = twoLines || !headers.back().top.empty();
    }
    std::string line;
    auto printLine = [&](auto&& text) {
        line.clear();
        for (std::size_t c = 0; c < columns; ++c) {
            const std::string_view value = text(c);
            AppendPrintable(line, value);
            if (c + 1 < columns) {
                line.append(widths[c] - CodePointCount(value) + 2, ' ');
            }
        }
        // Only a header's first line can end in blanks.
        line.erase(line.find_last_not_of(' ') + 1);
        line += '\n';
        std::fputs(line.c_str(), out);
    };
    // The volume once, rather than in front of every row's folder.
    line = "Volume: ";
    AppendPrintable(line, summary.volume);
    // A volume carved whole has no file system to name.
    line += summary.fileSystem == FileSystem::Unknown
                ? std::string(" (no file system known)\n")
                : " (" + FileSystemText(summary.fileSystem) + ")\n";
    std::fputs(line.c_str(), out);
    if (twoLines) {
        printLine([&](std::size_t c) { return headers[c].top; });
    }
    printLine([&](std::size_t c) { return headers[c].bottom; });
    for (std::size_t i = 0; i < data.RowCount(); ++i) {
        printLine([&](std::size_t c) { return cell(i, c); });
    }
}

// Hundreds of thousands of rows: each line is built in one reused text, without the cell list
// the other formats use. Lines are written as C strings, as they always have been.
void PrintCsv(const AppData& data, std::FILE* out) {
    std::string line;
    auto printLine = [out, &line] {
        std::fputs(line.c_str(), out);
        std::fputs("\r\n", out);
    };
    for (std::size_t c = 0; c < kHeaders.size(); ++c) {
        if (c > 0) {
            line += ',';
        }
        AppendCsvField(line, kHeaders[c]);
    }
    printLine();
    char number[24];
    std::string modified;
    for (std::size_t i = 0; i < data.RowCount(); ++i) {
        line.clear();
        line.append(number, std::to_chars(number, number + sizeof number, i + 1).ptr);
        line += ',';
        AppendCsvField(line, ListedNameOf(data, i));
        line += ',';
        AppendCsvField(line, data.m_types[i]);
        line += ',';
        AppendCsvField(line, LocationText(data, i));
        line += ',';
        line.append(number, std::to_chars(number, number + sizeof number, data.m_sizes[i]).ptr);
        line += ',';
        ModifiedTimeText(data.m_modified[i], modified);
        AppendCsvField(line, modified);
        line += ',';
        line.append(number, std::to_chars(number, number + sizeof number, data.m_chances[i]).ptr);
        line += '%';
        printLine();
    }
}

using Json = nlohmann::ordered_json;

// One value as the document's two-space layout shows it. Names from a damaged volume may hold
// invalid UTF-8; replace rather than fail.
std::string JsonText(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The document is written member by member and row by row, so a list of hundreds of thousands
// of rows never stands in memory twice. Its bytes are those of the whole document dumped with
// an indent of two.
class JsonWriter {
  public:
    explicit JsonWriter(std::FILE* out) : m_out(out) {}

    // `"key": value` at the given depth, after the comma that ends the previous member.
    void Member(int depth, const char* key, const Json& value) {
        Key(depth, key);
        std::fputs(JsonText(value).c_str(), m_out);
    }
    void Key(int depth, const char* key) {
        Separate(depth);
        std::fprintf(m_out, "%s: ", JsonText(key).c_str());
    }
    void Open(int depth, char bracket) {
        Separate(depth);
        std::fputc(bracket, m_out);
        m_first = true;
    }
    void OpenValue(char bracket) {
        std::fputc(bracket, m_out);
        m_first = true;
    }
    // Closes the object or array opened at `depth` (an empty one closes on the same line).
    void Close(int depth, char bracket) {
        if (!m_first) {
            std::fprintf(m_out, "\n%*s", depth * 2, "");
        }
        std::fputc(bracket, m_out);
        m_first = false;
    }

  private:
    void Separate(int depth) {
        std::fputs(m_first ? "\n" : ",\n", m_out);
        std::fprintf(m_out, "%*s", depth * 2, "");
        m_first = false;
    }

    std::FILE* m_out;
    bool m_first = true;
};

void PrintJson(const AppData& data, const ScanSummary& summary, std::FILE* out) {
    JsonWriter json(out);
    json.OpenValue('{');
    json.Member(1, "volume", summary.volume);
    json.Member(1, "diskRoot", data.m_diskRoot);
    json.Member(1, "fileSystem", FileSystemText(summary.fileSystem));
    json.Member(1, "result", summary.result);
    if (!summary.messages.empty()) {
        std::string message;
        for (const auto& m : summary.messages) {
            message += (message.empty() ? "" : "\n") + m;
        }
        json.Member(1, "message", message);
    }
    json.Member(1, "scannedRecords", summary.scannedRecords);
    json.Member(1, "foundCount", data.m_foundCount);
    json.Key(1, "rows");
    json.OpenValue('[');
    const bool ntfs = data.IsNtfs();
    for (std::size_t i = 0; i < data.RowCount(); ++i) {
        json.Open(2, '{');
        json.Member(3, "number", i + 1);
        json.Member(3, "name", ListedNameOf(data, i));
        json.Member(3, "type", data.m_types[i]);
        json.Member(3, "location", LocationText(data, i));
        json.Member(3, "size", data.m_sizes[i]);
        json.Member(3, "modified", ModifiedTimeText(data.m_modified[i]));
        json.Member(3, "chance", data.m_chances[i]);
        if (data.IsCarved(i)) {
            // Found by its contents: where it begins on the volume.
            json.Member(3, "carvedAt", data.m_carved[i].pieces[0].offset);
        } else if (ntfs) {
            json.Member(3, "mftRecord", data.m_recordNumbers[i]);
            json.Member(3, "attributeOffset", data.m_attributeOffsets[i]);
            if (i < data.m_recordOffsets.size() && data.m_recordOffsets[i] != 0) {
                json.Member(3, "recordOffset", data.m_recordOffsets[i]);
            }
        } else {
            // A row without a data cluster has no start offset.
            json.Member(3, "startOffset",
                        data.m_startOffsets[i] == kNoFatStartOffset ? Json(nullptr)
                                                                    : Json(data.m_startOffsets[i]));
        }
        json.Close(2, '}');
    }
    json.Close(1, ']');
    json.Close(0, '}');
    std::fputc('\n', out);
}

}  // namespace

std::string PrintableText(std::string_view text) {
    std::string shown;
    AppendPrintable(shown, text);
    return shown;
}

void AppendCsvField(std::string& line, std::string_view text) {
    const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
        return c == ',' || c == '"' || c == '\r' || c == '\n';
    });
    if (plain) {
        line += text;
        return;
    }
    line += '"';
    for (char c : text) {
        line += c;
        if (c == '"') {
            line += '"';
        }
    }
    line += '"';
}

void PrintRows(const AppData& data, OutputFormat format, const ScanSummary& summary,
               std::FILE* out) {
    switch (format) {
        case OutputFormat::Table:
            PrintTable(data, summary, out);
            break;
        case OutputFormat::Csv:
            PrintCsv(data, out);
            break;
        case OutputFormat::Json:
            PrintJson(data, summary, out);
            break;
    }
}

}  // namespace vellora
