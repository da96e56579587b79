/*
 * Redraws a worker's progress in place as one line on m_err and puts its messages and questions on
 * the same stream. The values come from the source given to Attach and from the bar setters;
 * without a source nothing is drawn. Whatever prints other text clears the status line first, with
 * m_lineShown telling whether there is one. Answers are read from m_in or fixed beforehand by the
 * conflict policy.
 */
#include "cli/terminal_host.h"

#include <algorithm>

#include "core/catalogue/sweep_progress.h"

namespace vellora::cli {

TerminalHost::TerminalHost(std::FILE* err, ProgressLine progress, ProgressKind kind,
                           ConflictPolicy conflicts, std::FILE* in)
    : m_err(err), m_progress(progress), m_kind(kind), m_conflicts(conflicts), m_in(in) {}

void TerminalHost::DrawProgress() {
    if (m_progress == ProgressLine::Off || m_source == nullptr) {
        return;
    }
    const unsigned long long scanned = m_source->m_scannedCount.load();
    const std::string sweep = SweepProgressText(*m_source);
    if (m_kind == ProgressKind::Recovery) {
        // The bar counts clusters here, and the cast to double before multiplying keeps a large
        // product from wrapping at 32 bits. With 4096-byte clusters, position 512 shows as 2.0
        // MiB.
        const double mib = static_cast<double>(m_barPosition) * m_clusterSize / (1024.0 * 1024.0);
        const double totalMib = static_cast<double>(m_barHigh) * m_clusterSize / (1024.0 * 1024.0);
        // The carriage return and erase code wipe the previous line, so a shorter text leaves no
        // tail behind.
        std::fprintf(m_err, "\r\033[Krecovering file %llu of %zu, %.1f of %.1f MiB read", scanned,
                     m_total, mib, totalMib);
    } else if (!sweep.empty()) {
        std::fprintf(m_err, "\r\033[Kreading the whole volume: %s", sweep.c_str());
    } else if (m_barHigh > 0) {
        // 100ULL makes the product 64 bits wide: position 50,000,000 of 80,000,000 gives
        // 5,000,000,000 / 80,000,000, shown as 62%.
        const int percent = static_cast<int>(100ULL * m_barPosition / m_barHigh);
        std::fprintf(m_err, "\r\033[K%llu records scanned, %d%%", scanned, percent);
    } else {
        std::fprintf(m_err, "\r\033[K%llu entries scanned", scanned);
    }
    std::fflush(m_err);
    m_lineShown = true;
}

void TerminalHost::ClearProgress() {
    if (m_lineShown) {
        std::fprintf(m_err, "\r\033[K");
        m_lineShown = false;
    }
}

void TerminalHost::Post(WorkerMessage message) {
    if (message == WorkerMessage::ProgressCount) {
        DrawProgress();
    } else if (message == WorkerMessage::WorkerDone) {
        ClearProgress();
    }
}

void TerminalHost::SetBarRange(std::uint32_t, std::uint32_t high) {
    m_barHigh = high;
}

void TerminalHost::SetBarPosition(std::uint32_t position) {
    m_barPosition = position;
    if (m_barHigh > 0) {
        const int percent = static_cast<int>(100ULL * position / m_barHigh);
        // Redraws only when the whole percent changes: with a high of 1000, positions 10 to 19 all
        // give 1% and draw once. The starting value of -1 lets 0% draw too.
        if (percent != m_lastPercent) {
            m_lastPercent = percent;
            DrawProgress();
        }
    }
}

void TerminalHost::ShowMessageBox(const std::string&, const std::string&, const std::string& text,
                                  MessageIcon) {
    m_messages.push_back(text);
    // Only an exact match of the whole text hides a message, and the status line then stays as it
    // is.
    if (std::find(m_hidden.begin(), m_hidden.end(), text) != m_hidden.end()) {
        return;
    }
    ClearProgress();
    std::fprintf(m_err, "%s\n", text.c_str());
}

bool TerminalHost::AskYesNo(const std::string&, const std::string&, const std::string& text,
                            MessageIcon) {
    ClearProgress();
    std::fprintf(m_err, "%s [y/N] ", text.c_str());
    std::fflush(m_err);
    char line[64] = {};
    // End of input or a read error counts as no, and so does an empty line. Only the first
    // character matters, so "yes" is accepted but " y" is not.
    if (std::fgets(line, sizeof line, m_in) == nullptr) {
        return false;
    }
    return line[0] == 'y' || line[0] == 'Y';
}

ConflictAnswer TerminalHost::AskYesNoAll(const FiveWayQuestion& question) {
    // Every policy but Ask returns here without printing or reading. RenameAll comes only from a
    // policy, as the prompt below has no key for it.
    switch (m_conflicts) {
        case ConflictPolicy::Rename:
            return ConflictAnswer::RenameAll;
        case ConflictPolicy::Overwrite:
            return ConflictAnswer::OverwriteAll;
        case ConflictPolicy::Skip:
            return ConflictAnswer::SkipAll;
        case ConflictPolicy::Cancel:
            return ConflictAnswer::Cancel;
        case ConflictPolicy::Ask:
            break;
    }
    ClearProgress();
    for (;;) {
        std::fprintf(m_err, "%s\n[o] %s  [a] %s  [c] %s  [s] %s  [l] %s ? ", question.text.c_str(),
                     question.captions[0].c_str(), question.captions[1].c_str(),
                     question.captions[2].c_str(), question.captions[3].c_str(),
                     question.captions[4].c_str());
        std::fflush(m_err);
        char line[64] = {};
        if (std::fgets(line, sizeof line, m_in) == nullptr) {
            return ConflictAnswer::Cancel;  // closing the question is Cancel
        }
        switch (line[0]) {
            case 'o':
            case 'O':
                return ConflictAnswer::Overwrite;
            case 'a':
            case 'A':
                return ConflictAnswer::OverwriteAll;
            case 'c':
            case 'C':
                return ConflictAnswer::Cancel;
            case 's':
            case 'S':
                return ConflictAnswer::Skip;
            case 'l':
            case 'L':
                return ConflictAnswer::SkipAll;
            default:
                break;
        }
    }
}

}  // namespace vellora::cli
