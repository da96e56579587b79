/*
 * Turns manifest rows into CSV, JSON or checksum lines, and picks the format from a path's ending.
 * ManifestText passes the rows to one of three builders, which share no state and return the whole
 * text in memory; writing it out is left to the caller. CSV and JSON keep every row, while the
 * checksum text drops rows without a hash, so the hashes have to be filled in before the call.
 */
#include "core/recovery/manifest_text.h"

#include <nlohmann/json.hpp>

#include "core/catalogue/found_list_output.h"
#include "core/catalogue/modified_time.h"

namespace vellora {
namespace {

// The size test has to come first: for a text shorter than the tail the unsigned subtraction would
// wrap and substr would throw. The comparison is case-sensitive, so ".CSV" does not match ".csv".
bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string Csv(const std::vector<ManifestRow>& rows) {
    static const char* const kHeaders[] = {
        "Number",        "File Location", "File Name",          "Written To", "Size",
        "Bytes Written", "Status",        "Chance of Recovery", "Modified",   "SHA-256",
        "MFT Record",    "First Cluster", "Volume Offset"};
    std::string text;
    std::string line;
    for (const char* h : kHeaders) {
        // The line is empty only before the first header, so commas stand between the names and
        // none leads the line.
        if (!line.empty()) {
            line += ',';
        }
        line += h;
    }
    text += line + "\r\n";
    for (const ManifestRow& r : rows) {
        // Assigning rather than appending drops the text of the row before.
        line = std::to_string(r.number) + ',';
        AppendCsvField(line, r.location);
        line += ',';
        AppendCsvField(line, r.name);
        line += ',';
        AppendCsvField(line, r.path);
        line += ',' + std::to_string(r.size) + ',' + std::to_string(r.written) + ',';
        AppendCsvField(line, r.status);
        line += ',' + std::to_string(r.chance) + "%,";
        AppendCsvField(line, ModifiedTimeText(r.modified));
        line += ',' + r.sha256 + ',';
        const ManifestSource::Kind kind = r.source.kind;
        const std::string number = r.source.number ? std::to_string(*r.source.number) : "";
        // At most one of the last three columns is filled, but both commas are written regardless,
        // so each row keeps as many fields as the header. A first cluster of 5 ends the line with
        // ",5," and an MFT record of 42 with "42,,".
        line += (kind == ManifestSource::Kind::MftRecord ? number : "") + ',' +
                (kind == ManifestSource::Kind::FirstCluster ? number : "") + ',' +
                (kind == ManifestSource::Kind::VolumeOffset ? number : "");
        text += line + "\r\n";
    }
    return text;
}

// The ordered JSON type keeps keys as they are inserted, so the order of the assignments below is
// the order in the output.
std::string Json(const std::vector<ManifestRow>& rows, const ManifestHeader& header) {
    using Json = nlohmann::ordered_json;
    Json list = Json::array();
    for (const ManifestRow& r : rows) {
        Json row;
        row["number"] = r.number;
        row["name"] = r.name;
        row["location"] = r.location;
        // An empty path becomes null, so a reader can tell that there is no path without testing
        // for an empty string; the hash below is treated alike.
        row["path"] = r.path.empty() ? Json(nullptr) : Json(r.path);
        row["size"] = r.size;
        row["written"] = r.written;
        row["status"] = r.status;
        row["chance"] = r.chance;
        row["modified"] = ModifiedTimeText(r.modified);
        row["sha256"] = r.sha256.empty() ? Json(nullptr) : Json(r.sha256);
        const Json number = r.source.number ? Json(*r.source.number) : Json(nullptr);
        // The key itself depends on the kind of source, so a row carries just one of the three. A
        // source without a number still gets its key, with null as its value.
        row[r.source.kind == ManifestSource::Kind::MftRecord      ? "mftRecord"
            : r.source.kind == ManifestSource::Kind::VolumeOffset ? "volumeOffset"
                                                                  : "firstCluster"] = number;
        list.push_back(std::move(row));
    }
    Json doc;
    doc["volume"] = header.volume;
    doc["fileSystem"] = FileSystemText(header.fileSystem);
    doc["destination"] = header.destination;
    doc["rows"] = std::move(list);
    // Names from a damaged volume may hold invalid UTF-8; replace rather than fail.
    return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// sha256sum marks a line whose name holds a backslash or a line break with a leading
// backslash and escapes those two characters in the name.
std::string Sha256Lines(const std::vector<ManifestRow>& rows) {
    std::string text;
    for (const ManifestRow& r : rows) {
        // `sha256sum -c` says OK for each line: only files that came back whole get one, never
        // a ".partial".
        if (r.sha256.empty() || r.status != "recovered") {
            continue;
        }
        // A name a\b is written as a\\b and its line starts with a backslash; a name with neither
        // character is copied unchanged.
        const bool escape = r.path.find_first_of("\\\n") != std::string::npos;
        std::string name;
        for (char c : r.path) {
            if (escape && c == '\\') {
                name += "\\\\";
            } else if (escape && c == '\n') {
                name += "\\n";
            } else {
                name += c;
            }
        }
        // The second space belongs to the format: it is the mode character for text, where an
        // asterisk would mean binary.
        text += (escape ? "\\" : "") + r.sha256 + "  " + name + "\n";
    }
    return text;
}

}  // namespace

std::optional<ManifestFormat> ManifestFormatOf(std::string_view path) {
    if (EndsWith(path, ".csv")) {
        return ManifestFormat::Csv;
    }
    if (EndsWith(path, ".json")) {
        return ManifestFormat::Json;
    }
    if (EndsWith(path, ".sha256")) {
        return ManifestFormat::Sha256;
    }
    return std::nullopt;
}

std::string ManifestText(const std::vector<ManifestRow>& rows, ManifestFormat format,
                         const ManifestHeader& header) {
    switch (format) {
        case ManifestFormat::Csv:
            return Csv(rows);
        case ManifestFormat::Json:
            return Json(rows, header);
        case ManifestFormat::Sha256:
            return Sha256Lines(rows);
    }
    // Reached only when the format holds a value outside the enum.
    return {};
}

}  // namespace vellora
