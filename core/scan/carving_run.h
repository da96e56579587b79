#pragma once
// A deep scan's carving, around the engine that runs it: the pass is shown what the engine's
// deep pass reads, and once the engine has listed its rows the files carved are added after
// them, the ones that are a listed row left out.

#include <optional>
#include <vector>

#include "core/carving/carving_pass.h"
#include "core/catalogue/scan_context.h"

namespace vellora {

class CarvingRun {
  public:
    // Carves only for a deep scan; `types` empty: nothing is carved.
    CarvingRun(ScanContext& context, std::vector<carving::CarveType> types);
    ~CarvingRun();
    CarvingRun(const CarvingRun&) = delete;
    CarvingRun& operator=(const CarvingRun&) = delete;

    // Adds the carved rows after the engine's; `result` is the engine's. A scan that failed
    // adds none; one the limit ended keeps its result.
    ScanResult Finish(ScanResult result);
    // Carves the whole volume, which holds no file system this program reads.
    ScanResult CarveWhole();

  private:
    ScanContext& m_context;
    std::optional<carving::CarvingPass> m_pass;
};

}  // namespace vellora
