#include "core/scan/carving_run.h"

#include <algorithm>

#include "core/carving/carved_rows.h"
#include "core/scan/unreadable_rows.h"

namespace vellora {
namespace {

struct ListedRows {
    std::vector<carving::ListedStart> starts;
    std::vector<carving::ListedBytes> bytes;
};

// Where each row listed so far begins and how long it is, and the stretches that hold its
// bytes, read as a recovery reads it.
ListedRows Listed(ScanContext& context) {
    ListedRows listed;
    const AppData& data = context.appData;
    listed.starts.reserve(data.RowCount());
    for (std::size_t row = 0; row < data.RowCount(); ++row) {
        if (data.IsCarved(row)) {
            continue;
        }
        const std::vector<DataPiece> pieces = StoredPieces(context.volume, context.appData, row);
        if (pieces.empty()) {
            continue;
        }
        listed.starts.push_back({pieces.front().offset, data.m_sizes[row]});
        for (const DataPiece& piece : pieces) {
            listed.bytes.push_back({piece.offset, piece.length, data.m_chances[row]});
        }
    }
    return listed;
}

}  // namespace

CarvingRun::CarvingRun(ScanContext& context, std::vector<carving::CarveType> types)
    : m_context(context) {
    if (!context.options.deepScan || types.empty()) {
        return;
    }
    carving::CarvingPass::Limits limits;
    limits.minSize = context.options.minCarvedSize;
    limits.maxFinds = context.FoundItemBudget();
    limits.found = &context.progress.m_filesFound;
    m_pass.emplace(context.volume, std::move(types), limits);
    // The rows the engine listed before its deep pass began claim their bytes.
    m_pass->SetBeforeFirstLook([this](carving::CarvingPass& pass) {
        for (std::size_t row = 0; row < m_context.appData.RowCount(); ++row) {
            for (const DataPiece& piece : StoredPieces(m_context.volume, m_context.appData, row)) {
                pass.Claim(piece.offset, piece.length);
            }
        }
    });
    context.sweepWatcher = &*m_pass;
}

CarvingRun::~CarvingRun() {
    if (m_context.sweepWatcher == (m_pass ? &*m_pass : nullptr)) {
        m_context.sweepWatcher = nullptr;
    }
}

ScanResult CarvingRun::Finish(ScanResult result) {
    m_context.sweepWatcher = nullptr;
    if (m_pass) {
        // What waited for a piece after the last one; it calls no more on the engine's live
        // test, which is gone with the engine's tables.
        m_pass->Flush();
        m_pass->SetLiveTest(nullptr);
    }
    if (!m_pass || m_pass->Finds().empty() ||
        (result != ScanResult::Completed && result != ScanResult::Stopped)) {
        return result;
    }
    ListedRows listed = Listed(m_context);
    const ScanResult added = carving::AppendCarvedRows(
        m_context, m_pass->Finds(), std::move(listed.starts), std::move(listed.bytes));
    m_pass->Finds().clear();
    // Finds that were rows listed already counted twice while the pass ran.
    m_context.progress.m_filesFound = m_context.appData.RowCount();
    m_context.Post(WorkerMessage::ProgressCount);
    return result == ScanResult::Completed && (added == ScanResult::LimitReached || m_pass->Full())
               ? ScanResult::LimitReached
               : result;
}

ScanResult CarvingRun::CarveWhole() {
    if (!m_pass) {
        return ScanResult::Completed;
    }
    m_context.appData.ClearCatalogue();
    m_context.appData.m_foundCount = 0;
    return Finish(m_pass->CarveWhole(m_context));
}

}  // namespace vellora
