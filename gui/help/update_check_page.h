#pragma once
// The update-check page: a read-only status box, a progress bar that is never driven, and the
// "Cancel" and "Check for updates" buttons. "Check for updates" runs the core's check on a
// thread of its own; the check hands its whole status text over with every change, so the page
// never reads a text that is being written. "Cancel" (or Escape) asks, then stops the check and
// waits for its end.

#include <QEvent>
#include <QSize>
#include <QString>
#include <QWidget>
#include <atomic>
#include <thread>

#include "core/update/update_check.h"

class QProgressBar;
class QPushButton;
class QTextBrowser;

namespace vellora {

class CWindowHelpCheckUpdates : public QWidget {
    Q_OBJECT
  public:
    static constexpr QSize kPreferredSize{480, 420};
    enum ControlId : int {
        kStatusBox = 556,
        kProgressBar = 557,
        kCheckButton = 558,
        kCancel = 559
    };

    // `server`: where the check asks; the settings (build defaults and environment) unless a
    // caller names another.
    explicit CWindowHelpCheckUpdates(QWidget* parent, UpdateServer server = UpdateServerSettings());
    // Stops a running check and waits for it: the check posts to this page until its end.
    ~CWindowHelpCheckUpdates() override;

    QTextBrowser* StatusBox() const { return m_statusBox; }
    QProgressBar* ProgressBar() const { return m_progressBar; }
    QPushButton* CheckButton() const { return m_checkButton; }
    QPushButton* CancelButton() const { return m_cancelButton; }
    const QString& StatusText() const { return m_statusText; }
    // True from "Check for updates" until the check's thread has run its last step.
    bool IsChecking() const { return m_checkRunning.load(); }

  protected:
    bool event(QEvent* event) override;

  private:
    void OnCheck();
    void OnAbort();
    void ShowStatus();
    void BackToIdle();
    void JoinCheck();

    UpdateServer m_server;
    QTextBrowser* m_statusBox = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QPushButton* m_checkButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QString m_statusText;
    std::atomic<int> m_abortRequested{0};
    std::atomic<bool> m_checkRunning{false};
    std::thread m_checkThread;
    // Numbers the checks, so that a status posted by a check that has already been waited for
    // is not taken for one of the next check.
    int m_checkNumber = 0;
};

}  // namespace vellora
