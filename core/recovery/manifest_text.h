#pragma once
// The recovery manifest as text: CSV, JSON (as the scan writes them) or the lines sha256sum -c
// checks, one for each file recovered whole.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/file_system.h"
#include "core/recovery/recovery_manifest.h"

namespace vellora {

enum class ManifestFormat { Csv, Json, Sha256 };

// Chosen by the file's ending: ".csv", ".json" or ".sha256"; nothing for any other.
std::optional<ManifestFormat> ManifestFormatOf(std::string_view path);

struct ManifestHeader {
    std::string volume;
    FileSystem fileSystem = FileSystem::Unknown;
    std::string destination;
};

std::string ManifestText(const std::vector<ManifestRow>& rows, ManifestFormat format,
                         const ManifestHeader& header);

}  // namespace vellora
