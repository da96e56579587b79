#pragma once
// The one interface through which scan and recovery workers reach their front end (the
// desktop program's progress window, or the terminal). Core code never sees a window.

#include <array>
#include <cstdint>
#include <string>

namespace vellora {

// Messages a worker posts to its progress window; the numbers are the window messages'.
enum class WorkerMessage : std::int32_t {
    WorkerDone = 10070,
    WorkerStop = 10080,
    WorkerSuspend = 10085,
    WorkerResume = 10090,
    ProgressTitle = 10092,
    ProgressItem = 10096,
    ProgressCount = 10098,
};

enum class MessageIcon : std::int32_t { Exclamation = 201, Question = 202 };

enum class Visibility { Hidden, Shown };

// Answers of the five-way question, numbered as its buttons.
enum class ConflictAnswer : std::int32_t {
    Cancel = 0,
    Overwrite = 1,
    OverwriteAll = 2,
    Skip = 3,
    SkipAll = 4,
    // No button of the question: a front end that gives every conflicting file a free numbered
    // name ("name (2).ext") answers this; like the "all" answers it stays in force for the run.
    RenameAll = 5,
};

struct FiveWayQuestion {
    std::string caption;
    std::string label;
    std::string text;
    MessageIcon icon = MessageIcon::Exclamation;
    std::array<bool, 5> enabled{true, true, true, true, true};
    // Captions left to right; the answers are Overwrite, OverwriteAll, Cancel, Skip, SkipAll.
    std::array<std::string, 5> captions;
};

class WorkerHost {
  public:
    virtual ~WorkerHost() = default;

    // Posted, never awaited.
    virtual void Post(WorkerMessage message) = 0;

    // Progress bar and its frame; these wait for the front end.
    virtual void SetBarRange(std::uint32_t low, std::uint32_t high) = 0;
    virtual void SetBarPosition(std::uint32_t position) = 0;
    virtual void ShowBar(Visibility visibility) = 0;
    virtual void ShowFrame(Visibility visibility) = 0;

    // Modal boxes: the worker waits until the user has answered.
    virtual void ShowMessageBox(const std::string& caption, const std::string& label,
                                const std::string& text, MessageIcon icon) = 0;
    virtual bool AskYesNo(const std::string& caption, const std::string& label,
                          const std::string& text, MessageIcon icon) = 0;
    virtual ConflictAnswer AskYesNoAll(const FiveWayQuestion& question) = 0;

    // The main scan page's refreshes, called at the very end of a scan or recovery.
    virtual void ReloadResults() = 0;
    virtual void UpdateButtons() = 0;
};

}  // namespace vellora
