#pragma once
// What the ranges of a volume that cannot be read take from the rows found on it: a row whose
// bytes lie partly on them cannot come back whole, and its chance says so.

#include <cstddef>
#include <vector>

#include "core/catalogue/app_data.h"
#include "core/recovery/file_layout.h"
#include "core/volume/raw_volume.h"

namespace vellora {

// The stretches of the volume that hold row `row`'s bytes as they are, in file order, cut to the
// row's size; nothing for a row whose bytes are decoded (NTFS compression) or cannot be found.
std::vector<DataPiece> StoredPieces(RawVolume& volume, const AppData& data, std::size_t row);

// Lowers the chance of every row whose stored bytes touch the volume's unreadable ranges to its
// chance times the share of its bytes that can be read (at least 1, always below what it was).
// Rows and their order stay; nothing is looked at while no range is unreadable.
void LowerChancesOfUnreadableRows(RawVolume& volume, AppData& data);

}  // namespace vellora
