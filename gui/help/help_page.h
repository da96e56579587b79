#pragma once
// The help page: the program's own help (our HTML topics, compiled into vellora.qch and opened
// through the collection vellora.qhc) in a three-pane viewer that fills the page: a toolbar
// with Back, Home and Print along the top, the contents on the left, the topic on the right.
// When the help files cannot be opened, the page says so in place of the viewer.

#include <QSize>
#include <QString>
#include <QTextBrowser>
#include <QUrl>
#include <QWidget>

class QAction;
class QHelpContentWidget;
class QHelpEngine;
class QHelpEngineCore;
class QHelpIndexWidget;
class QLabel;
class QSplitter;
class QTabWidget;
class QToolBar;

namespace vellora {

namespace help_text {
inline constexpr const char* kViewerName = "Vellora Rescue Tool Suite Help";
inline constexpr const char* kCollectionFile = "vellora.qhc";
inline constexpr const char* kHelpFile = "vellora.qch";
inline constexpr const char* kNamespace = "com.tarnwick.vellora-rescue";
inline constexpr const char* kHomeTopic = "Introduction/introduction.html";
// The topics F1 opens for the pages that have one of their own.
inline constexpr const char* kScanningTopic = "Scanning/scanning.html";
inline constexpr const char* kSettingsTopic = "Settings/settings.html";
inline constexpr const char* kBack = "Back";
inline constexpr const char* kHome = "Home";
inline constexpr const char* kPrint = "Print";
inline constexpr const char* kContents = "Contents";
inline constexpr const char* kIndex = "Index";
inline constexpr const char* kUnavailable = "The help is not available.";
// The note's body, with the places that were searched.
QString MissingNote(const QStringList& searched);
// The note's body when the files are there but cannot be read.
QString UnreadableNote(const QString& collection, const QString& reason);
}  // namespace help_text

// The topic pane: reads qthelp:// pages, their style sheet and pictures from the help file, and
// shows them in the desktop's colours.
class CHelpTopicBrowser : public QTextBrowser {
    Q_OBJECT
  public:
    CHelpTopicBrowser(QHelpEngineCore* engine, QWidget* parent);
    QVariant loadResource(int type, const QUrl& name) override;
    // Fits the colours of the topic shown to a page of `colours` (its Base, Text and Link): the
    // topics are written for a light page, and each text keeps the colour it was written with
    // where that stands out from what it is drawn on, else takes the nearest of its hue that
    // does. Links take the Link colour. Fitting again starts from the written colours.
    void FitColours(const QPalette& colours);

  protected:
    void doSetSource(const QUrl& name, QTextDocument::ResourceType type) override;
    void changeEvent(QEvent* event) override;

  private:
    QHelpEngineCore* m_engine;
};

class CWindowHelp : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kDialogId = 135;
    static constexpr QSize kMinimumSize{480, 450};

    // Opens the collection found by FindCollection.
    explicit CWindowHelp(QWidget* parent);
    // Opens `collectionFile`; an empty name or a file that cannot be opened leaves the note.
    CWindowHelp(const QString& collectionFile, QWidget* parent);
    ~CWindowHelp() override;

    // The places the help collection is looked for: beside the executable, then the
    // installation's share/vellora-rescue/.
    static QStringList SearchFolders();
    // The collection in the first of those folders that holds both help files, else empty.
    static QString FindCollection();
    static QUrl HomeUrl();
    // The address of a topic, given by its path inside the help ("Scanning/scanning.html").
    static QUrl TopicUrl(const QString& topic);
    // Shows that topic and its entry in the contents; nothing while the note stands.
    void OpenTopic(const QString& topic);
    // Opens `collectionFile` as the page would and reads every file of the help (topics, style
    // sheet, pictures), without a window. `report` says how many were read, or why it failed,
    // in plain text. `vellora-rescue --check-help` runs it on an installation.
    static bool CheckCollection(const QString& collectionFile, QString& report);

    // True once the viewer shows the help; false while the note stands in its place.
    bool ViewerShown() const { return m_viewerShown; }
    QWidget* Viewer() const { return m_viewer; }
    QToolBar* ToolBar() const { return m_toolbar; }
    QAction* BackAction() const { return m_back; }
    QAction* HomeAction() const { return m_home; }
    QAction* PrintAction() const { return m_print; }
    QHelpContentWidget* Contents() const { return m_contents; }
    QHelpIndexWidget* Index() const { return m_index; }
    QTabWidget* NavigationTabs() const { return m_tabs; }
    QTextBrowser* Topic() const { return m_topic; }
    QLabel* Note() const { return m_note; }
    QHelpEngine* Engine() const { return m_engine; }

  private:
    // Sets up `engine` on its collection and reads the home topic; `reason` in plain text.
    static bool SetUpEngine(QHelpEngineCore& engine, QString& reason);
    bool OpenViewer(const QString& collectionFile, QString& reason);
    void BuildViewer();
    void ShowNote(const QString& body);
    void Print();
    void ShowTopic(const QUrl& url);
    void SelectInContents(const QUrl& url);

    QHelpEngine* m_engine = nullptr;
    QWidget* m_viewer = nullptr;
    QToolBar* m_toolbar = nullptr;
    QAction* m_back = nullptr;
    QAction* m_home = nullptr;
    QAction* m_print = nullptr;
    QSplitter* m_panes = nullptr;
    QTabWidget* m_tabs = nullptr;
    QHelpContentWidget* m_contents = nullptr;
    QHelpIndexWidget* m_index = nullptr;
    CHelpTopicBrowser* m_topic = nullptr;
    QLabel* m_note = nullptr;
    bool m_viewerShown = false;
};

}  // namespace vellora
