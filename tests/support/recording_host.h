#pragma once
// A worker host for tests: records every call in order and answers questions from a script.

#include <deque>
#include <string>
#include <vector>

#include "core/catalogue/worker_host.h"

namespace vellora::test {

class RecordingHost : public WorkerHost {
public:
    // Each call as one line: "post 10070", "box Warning|BAD MFT!!!!", "reload", ...
    std::vector<std::string> calls;
    std::vector<std::string> boxes;  // message box texts only
    std::deque<ConflictAnswer> conflictAnswers;  // answers to the five-way question, in order
    std::vector<std::string> questions;
    bool yesNoAnswer = true;

    void Post(WorkerMessage m) override {
        calls.push_back("post " + std::to_string(static_cast<int>(m)));
    }
    void SetBarRange(std::uint32_t low, std::uint32_t high) override {
        calls.push_back("range " + std::to_string(low) + " " + std::to_string(high));
    }
    void SetBarPosition(std::uint32_t position) override {
        lastBarPosition = position;
    }
    void ShowBar(Visibility v) override { calls.push_back(v == Visibility::Shown ? "bar shown" : "bar hidden"); }
    void ShowFrame(Visibility v) override {
        calls.push_back(v == Visibility::Shown ? "frame shown" : "frame hidden");
    }
    void ShowMessageBox(const std::string& caption, const std::string&, const std::string& text,
                        MessageIcon) override {
        calls.push_back("box " + caption + "|" + text);
        boxes.push_back(text);
    }
    bool AskYesNo(const std::string&, const std::string&, const std::string& text,
                  MessageIcon) override {
        questions.push_back(text);
        return yesNoAnswer;
    }
    ConflictAnswer AskYesNoAll(const FiveWayQuestion& q) override {
        questions.push_back(q.text);
        if (conflictAnswers.empty()) {
            return ConflictAnswer::Cancel;
        }
        const ConflictAnswer a = conflictAnswers.front();
        conflictAnswers.pop_front();
        return a;
    }
    void ReloadResults() override { calls.push_back("reload"); }
    void UpdateButtons() override { calls.push_back("buttons"); }

    std::uint32_t lastBarPosition = 0;
};

}  // namespace vellora::test
