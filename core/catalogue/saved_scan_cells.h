#pragma once
// The checked pieces a saved scan is read from and written as: fields of its maps, whole
// columns, and the cells that are lists of their own (an NTFS row's data, a modified time).
// Everything read is outside input: a piece that is not what the format allows throws a
// Refusal, which the reader catches once at the top.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/catalogue/app_data.h"
#include "core/catalogue/modified_time.h"

namespace vellora::saved_scan {

using Json = nlohmann::json;

// No file system this program reads has a name or a folder path longer than this; a longer one
// can only come from a damaged or crafted file.
constexpr std::size_t kLongestText = 1 << 16;
// Byte offsets and counts stay below this, so that sums of two never overflow.
constexpr std::uint64_t kFarthest = std::uint64_t{1} << 62;

// A refusal on the way through the file; caught once, at the top.
struct Refusal {
    std::string text;
};

bool IsPowerOfTwoIn(std::uint64_t value, std::uint64_t low, std::uint64_t high);

const Json& Field(const Json& object, const char* key, const std::string& where);
std::uint64_t Unsigned(const Json& object, const char* key, const std::string& where,
                       std::uint64_t highest = std::numeric_limits<std::uint64_t>::max());
std::string Text(const Json& object, const char* key, const std::string& where);
bool Flag(const Json& object, const char* key, const std::string& where);
const Json& List(const Json& object, const char* key, const std::string& where);

// One column: `expected` entries (0 for a column this file system leaves empty), each checked.
template <typename T, typename Check>
std::vector<T> Column(const Json& rows, const char* key, std::size_t expected, Check check) {
    const Json& list = List(rows, key, "the rows");
    if (list.size() != expected) {
        throw Refusal{"the column '" + std::string(key) + "' has " + std::to_string(list.size()) +
                      " entries, not " + std::to_string(expected)};
    }
    std::vector<T> column;
    column.reserve(expected);
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto value = check(list[i]);
        if (!value) {
            throw Refusal{"row " + std::to_string(i + 1) + "'s '" + key + "' is out of range"};
        }
        column.push_back(static_cast<T>(std::move(*value)));
    }
    return column;
}

inline auto UnsignedUpTo(std::uint64_t highest) {
    return [highest](const Json& v) -> std::optional<std::uint64_t> {
        if (!v.is_number_unsigned() || v.get<std::uint64_t>() > highest) {
            return std::nullopt;
        }
        return v.get<std::uint64_t>();
    };
}

std::optional<std::string> TextCell(const Json& v);
std::optional<std::int32_t> ChanceCell(const Json& v);

Json NtfsDataJson(const NtfsRowData& d);
// Checks one row's data as the NTFS data reader needs it: runs in VCN order without overlap,
// every cluster number and every sum of them within 64 bits, resident bytes no longer than a
// record holds, a compression unit of a size NTFS writes.
std::optional<NtfsRowData> NtfsDataCell(const Json& v, std::uint64_t clusters,
                                        std::uint32_t recordSize);

// The rows' folders as two columns: the tree as one flat list, each folder below the two tops
// as its parent's number and its name, in the order of their numbers (a parent before its
// folders), and each row's folder number. Only the folders that hold rows, and those above
// them, are kept, numbered afresh.
struct FolderTreeJson {
    Json tree;
    Json rows;
};
FolderTreeJson FolderTreeColumns(const AppData& data);
// Checks the tree as a list of the catalogue can hold it: each parent made before its folder, no
// folder twice, and no location longer than a text of the file may be.
FolderTree FolderTreeCell(const Json& list);

Json ModifiedJson(const ModifiedTime& t);
std::optional<ModifiedTime> ModifiedCell(const Json& v);
Json ModifiedColumnJson(const std::vector<ModifiedTime>& column);

template <typename T>
Json ColumnJson(const std::vector<T>& column) {
    Json list = Json::array();
    for (const T& value : column) {
        list.push_back(value);
    }
    return list;
}

}  // namespace vellora::saved_scan
