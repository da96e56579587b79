#include "cli/terminal_host.h"

namespace vellora::cli {

TerminalHost::TerminalHost(std::FILE* err, ProgressLine progress)
    : m_err(err), m_progress(progress) {}

void TerminalHost::DrawProgress() {
    if (m_progress == ProgressLine::Off || m_source == nullptr) {
        return;
    }
    const unsigned long long scanned = m_source->m_scannedCount.load();
    if (m_barHigh > 0) {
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

void TerminalHost::SetBarRange(std::uint32_t, std::uint32_t high) { m_barHigh = high; }

void TerminalHost::SetBarPosition(std::uint32_t position) {
    m_barPosition = position;
    if (m_barHigh > 0) {
        const int percent = static_cast<int>(100ULL * position / m_barHigh);
        if (percent != m_lastPercent) {
            m_lastPercent = percent;
            DrawProgress();
        }
    }
}

void TerminalHost::ShowMessageBox(const std::string&, const std::string&, const std::string& text,
                                  MessageIcon) {
    ClearProgress();
    m_messages.push_back(text);
    std::fprintf(m_err, "%s\n", text.c_str());
}

bool TerminalHost::AskYesNo(const std::string&, const std::string&, const std::string& text,
                            MessageIcon) {
    ClearProgress();
    std::fprintf(m_err, "%s [y/N] ", text.c_str());
    std::fflush(m_err);
    char line[64] = {};
    if (std::fgets(line, sizeof line, stdin) == nullptr) {
        return false;
    }
    return line[0] == 'y' || line[0] == 'Y';
}

ConflictAnswer TerminalHost::AskYesNoAll(const FiveWayQuestion&) {
    return ConflictAnswer::Skip;
}

}  // namespace vellora::cli
