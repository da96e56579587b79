#include "core/scan/carving_run.h"

#include "core/carving/carved_rows.h"
#include "core/recovery/file_layout.h"

namespace vellora {
namespace {

// Where each row listed so far begins and how long it is, read as a recovery reads it.
std::vector<carving::ListedStart> ListedStarts(ScanContext& context) {
    std::vector<carving::ListedStart> starts;
    const AppData& data = context.appData;
    starts.reserve(data.RowCount());
    for (std::size_t row = 0; row < data.RowCount(); ++row) {
        if (data.IsCarved(row)) {
            continue;
        }
        const FileLayout layout = LayoutOf(context.volume, data, row);
        if (!layout.error.empty() || layout.pieces.empty() || layout.source) {
            continue;
        }
        starts.push_back({layout.pieces.front().offset, data.m_sizes[row]});
    }
    return starts;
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
        const AppData& data = m_context.appData;
        for (std::size_t row = 0; row < data.RowCount(); ++row) {
            const FileLayout layout = LayoutOf(m_context.volume, data, row);
            if (!layout.error.empty() || layout.source) {
                continue;
            }
            std::uint64_t left = data.m_sizes[row];
            for (const DataPiece& piece : layout.pieces) {
                const std::uint64_t length = std::min(left, piece.length);
                pass.Claim(piece.offset, length);
                left -= length;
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
        // The engine's tables are gone with it.
        m_pass->SetLiveTest(nullptr);
    }
    if (!m_pass || m_pass->Finds().empty() ||
        (result != ScanResult::Completed && result != ScanResult::Stopped)) {
        return result;
    }
    const ScanResult added =
        carving::AppendCarvedRows(m_context, m_pass->Finds(), ListedStarts(m_context));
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
