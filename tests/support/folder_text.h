#pragma once
// Tests write a row's folder as the list shows it ("card.img/DCIM/100CANON", "n.img/Docs/"):
// this gives the catalogue's folder for such a text, below the catalogue's volume.

#include <string_view>

#include "core/catalogue/app_data.h"

namespace vellora::test {

inline FolderId FolderOfText(AppData& data, std::string_view text) {
    return FolderOfSavedText(data.m_folderTree, text, data.m_diskRoot, data.Style());
}

}  // namespace vellora::test
