#pragma once
// The terminal's side of the worker-host interface: messages go to standard error, progress to
// a status line when standard error is a terminal.

#include <cstdio>
#include <string>
#include <vector>

#include "core/catalogue/scan_context.h"
#include "core/catalogue/worker_host.h"

namespace vellora::cli {

enum class ProgressLine { Off, On };

// What the five-way overwrite question gets: the user's answer on the terminal, or a fixed one.
enum class ConflictPolicy { Ask, Rename, Overwrite, Skip, Cancel };

// Whether progress counts scanned records or files being recovered.
enum class ProgressKind { Scan, Recovery };

class TerminalHost : public WorkerHost {
  public:
    TerminalHost(std::FILE* err, ProgressLine progress, ProgressKind kind = ProgressKind::Scan,
                 ConflictPolicy conflicts = ConflictPolicy::Skip, std::FILE* in = stdin);

    // The progress values to show on progress messages; set before the worker runs. A recovery
    // also gives its number of files and the cluster size, by which its bar counts.
    void Attach(const WorkerProgress* progress, std::size_t files = 0,
                std::uint32_t clusterSize = 0) {
        m_source = progress;
        m_total = files;
        m_clusterSize = clusterSize;
    }

    void Post(WorkerMessage message) override;
    void SetBarRange(std::uint32_t low, std::uint32_t high) override;
    void SetBarPosition(std::uint32_t position) override;
    void ShowBar(Visibility) override {}
    void ShowFrame(Visibility) override {}
    void ShowMessageBox(const std::string& caption, const std::string& label,
                        const std::string& text, MessageIcon icon) override;
    bool AskYesNo(const std::string& caption, const std::string& label, const std::string& text,
                  MessageIcon icon) override;
    ConflictAnswer AskYesNoAll(const FiveWayQuestion& question) override;
    void ReloadResults() override {}
    void UpdateButtons() override {}

    // A message text that is recorded but not printed: what -q keeps off the terminal.
    void HideOnTerminal(std::string text) { m_hidden.push_back(std::move(text)); }

    // Every message box text shown so far, in order (hidden ones included).
    const std::vector<std::string>& Messages() const { return m_messages; }

  private:
    void DrawProgress();
    void ClearProgress();

    std::FILE* m_err;
    ProgressLine m_progress;
    ProgressKind m_kind;
    ConflictPolicy m_conflicts;
    std::FILE* m_in;
    std::size_t m_total = 0;
    std::uint32_t m_clusterSize = 0;
    const WorkerProgress* m_source = nullptr;
    std::uint32_t m_barHigh = 0;
    std::uint32_t m_barPosition = 0;
    int m_lastPercent = -1;
    bool m_lineShown = false;
    std::vector<std::string> m_messages;
    std::vector<std::string> m_hidden;
};

}  // namespace vellora::cli
