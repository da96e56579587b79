#include "core/catalogue/app_data.h"

namespace vellora {

void AppData::ClearFatColumns() {
    m_names.clear();
    m_types.clear();
    m_modified.clear();
    m_locations.clear();
    m_chances.clear();
    m_sizes.clear();
    m_fatStartOffsets.clear();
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
}

namespace {
void AppendShared(AppData& d, const FoundRow& row) {
    d.m_names.push_back(row.name);
    d.m_types.push_back(row.type);
    d.m_modified.push_back(row.modified);
    d.m_locations.push_back(row.location);
    d.m_chances.push_back(row.chance);
    d.m_sizes.push_back(row.size);
}
}  // namespace

void AppData::AppendNtfsRow(const FoundRow& row) {
    m_recordNumbers.push_back(row.recordNumber);
    m_attributeOffsets.push_back(row.attributeOffset);
    AppendShared(*this, row);
}

void AppData::AppendFatRow(const FoundRow& row) {
    AppendShared(*this, row);
    m_fatStartOffsets.push_back(row.fatStartOffset);
}

void AppData::AppendExfatRow(const FoundRow& row) {
    AppendFatRow(row);
    m_validLengths.push_back(row.validLength);
    m_streamFlags.push_back(row.streamFlags);
}

}  // namespace vellora
