#include "core/catalogue/app_data.h"

namespace vellora {

void AppData::ClearFatColumns() {
    m_names.clear();
    m_shortNames.clear();
    m_types.clear();
    m_modified.clear();
    m_folders.clear();
    m_folderTree.Clear();
    m_chances.clear();
    m_sizes.clear();
    m_startOffsets.clear();
    // A saved scan's NTFS data goes with every new scan, whatever its file system.
    m_ntfsData.clear();
    m_carved.clear();
}

void AppData::ClearExfatColumns() {
    ClearFatColumns();
    m_validLengths.clear();
    m_streamFlags.clear();
}

void AppData::ClearCatalogue() {
    ClearExfatColumns();
    m_recordNumbers.clear();
    m_attributeOffsets.clear();
    m_recordOffsets.clear();
    m_rowClusters.clear();
}

namespace {
void AppendShared(AppData& d, const FoundRow& row) {
    d.m_names.push_back(row.name);
    d.m_shortNames.push_back(row.shortName);
    d.m_types.push_back(row.type);
    d.m_modified.push_back(row.modified);
    d.m_folders.push_back(row.folder);
    d.m_chances.push_back(row.chance);
    d.m_sizes.push_back(row.size);
}
}  // namespace

void AppData::TakeCatalogue(AppData&& other) {
    m_fileSystem = other.m_fileSystem;
    m_clusterSize = other.m_clusterSize;
    m_recordSize = other.m_recordSize;
    m_bitmapBits = other.m_bitmapBits;
    m_mftExtents = std::move(other.m_mftExtents);
    m_foundCount = other.m_foundCount;
    m_names = std::move(other.m_names);
    m_shortNames = std::move(other.m_shortNames);
    m_types = std::move(other.m_types);
    m_modified = std::move(other.m_modified);
    m_folders = std::move(other.m_folders);
    m_folderTree = std::move(other.m_folderTree);
    m_chances = std::move(other.m_chances);
    m_sizes = std::move(other.m_sizes);
    m_startOffsets = std::move(other.m_startOffsets);
    m_recordNumbers = std::move(other.m_recordNumbers);
    m_attributeOffsets = std::move(other.m_attributeOffsets);
    m_recordOffsets = std::move(other.m_recordOffsets);
    m_rowClusters = std::move(other.m_rowClusters);
    m_validLengths = std::move(other.m_validLengths);
    m_streamFlags = std::move(other.m_streamFlags);
    m_ntfsData = std::move(other.m_ntfsData);
    m_carved = std::move(other.m_carved);
}

void AppData::AppendNtfsRow(const FoundRow& row) {
    m_recordNumbers.push_back(row.recordNumber);
    m_attributeOffsets.push_back(row.attributeOffset);
    m_recordOffsets.push_back(row.recordOffset);
    // The volume's own geometry; a deep scan sets another where it found one.
    m_rowClusters.emplace_back();
    AppendShared(*this, row);
}

void AppData::AppendFatRow(const FoundRow& row) {
    AppendShared(*this, row);
    m_startOffsets.push_back(row.fatStartOffset);
}

void AppData::AppendCarvedRow(const FoundRow& row, const CarvedPlace& place) {
    FoundRow own = row;
    own.recordNumber = 0;
    own.attributeOffset = 0;
    own.recordOffset = 0;
    own.fatStartOffset = place.pieces[0].offset;
    own.validLength = row.size;
    own.streamFlags = 0;
    m_carved.resize(RowCount());
    if (IsNtfs()) {
        AppendNtfsRow(own);
        // A catalogue read from a saved scan keeps an NTFS row's data beside each row.
        if (m_ntfsData.size() + 1 == RowCount()) {
            NtfsRowData none;
            none.error = "it was carved";
            m_ntfsData.push_back(std::move(none));
        }
    } else if (IsExfat()) {
        AppendExfatRow(own);
    } else {
        // FAT, or a volume of no file system known, carved whole.
        AppendFatRow(own);
    }
    m_carved.push_back(place);
}

std::string ListedNameOf(const AppData& data, std::size_t row) {
    // A catalogue put together column by column may have no short names at all.
    if (row >= data.m_shortNames.size() || data.m_shortNames[row].empty()) {
        return data.m_names[row];
    }
    return data.m_names[row] + ", " + data.m_shortNames[row];
}

std::string LocationText(const AppData& data, std::size_t row) {
    return FolderText(data, data.m_folders[row]);
}

std::string FolderText(const AppData& data, FolderId folder) {
    // A catalogue put together column by column may name a folder its tree does not hold.
    if (!data.m_folderTree.Contains(folder)) {
        folder = kVolumeRoot;
    }
    return data.m_folderTree.Text(folder, data.m_diskRoot, data.Style());
}

void AppData::AppendExfatRow(const FoundRow& row) {
    AppendFatRow(row);
    m_validLengths.push_back(row.validLength);
    m_streamFlags.push_back(row.streamFlags);
}

}  // namespace vellora
