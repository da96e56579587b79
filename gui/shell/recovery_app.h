#pragma once
// The application object: the program's whole life from start to end. It finds the settings
// folder, decides whether this process is the only running copy, creates and builds the main
// window and runs the event loop until the window's exit sequence has run. A later copy hands
// over to the running one (its window shown and brought forward, after the password when it is
// locked) and ends. The end of the user session and SIGTERM run the exit sequence.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>

#include "core/catalogue/app_data.h"
#include "gui/shell/main_window.h"

class QSocketNotifier;

namespace vellora {

class CInstanceClient;
class CInstanceLock;

class CRecoveryApp : public QObject {
    Q_OBJECT
  public:
    // `imagePaths`: disk images named on the command line, for the main scan page.
    CRecoveryApp(AppData& data, const QStringList& imagePaths, QObject* parent = nullptr);
    ~CRecoveryApp() override;

    // Runs the program: as the first copy until its exit sequence, or as a later copy until
    // the hand-over is done. Returns the process's exit status.
    int InitInstance();

    // Started by the desktop session's autostart rather than by the user.
    void SetStartedBySession(bool bySession) { m_startedBySession = bySession; }

    // A later copy's hand-over over a connected client: passes its disk images on, asks the
    // running copy to show its window and to come to the front. A locked copy asks for its
    // password itself.
    static void HandOver(CInstanceClient& client, const QStringList& imagePaths = {});

    CMainWindow* MainWindow() const { return m_window; }

  private:
    bool m_startedBySession = false;
    void InstallTerminationHandler();
    void OnTerminationSignal();

    AppData& m_appData;
    QStringList m_imagePaths;
    QPointer<CMainWindow> m_window;
    std::unique_ptr<CInstanceLock> m_lock;
    QSocketNotifier* m_terminationNotifier = nullptr;
};

}  // namespace vellora
