#include "gui/help/help_page.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHelpContentWidget>
#include <QHelpEngine>
#include <QHelpIndexWidget>
#include <QHelpLink>
#include <QKeySequence>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QSplitter>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QToolBar>
#include <QVBoxLayout>

#include "gui/resources.h"
#include "gui/widgets/readable_colour.h"
#include "gui/widgets/toolbar_extension.h"

namespace vellora {

namespace help_text {

// Returns rich text for ShowNote. Folder names are escaped because a character such as & or < in a
// path would otherwise be taken as markup.
QString MissingNote(const QStringList& searched) {
    QString places;
    for (const QString& folder : searched) {
        places += QStringLiteral("<br>&nbsp;&nbsp;") + folder.toHtmlEscaped();
    }
    // All three values go into one arg() call, which fills the places in a single pass; with
    // chained calls, a folder name containing "%1" could be filled in by mistake.
    return QStringLiteral(
               "The help files %1 and %2 were not found. They belong beside the program or in "
               "the share/vellora-rescue/ folder of its installation; these folders were "
               "searched:%3<br><br>Installing the program again puts them back. Everything "
               "else in the program works without them.")
        .arg(QString::fromUtf8(kCollectionFile), QString::fromUtf8(kHelpFile), places);
}

// Takes plain text and escapes it here, so callers pass the path and the engine's message as they
// are; escaping them earlier would show the entities on the page.
QString UnreadableNote(const QString& collection, const QString& reason) {
    return QStringLiteral(
               "The help collection %1 could not be opened: %2<br><br>Installing the program "
               "again puts it back. Everything else in the program works without it.")
        .arg(collection.toHtmlEscaped(), reason.toHtmlEscaped());
}

}  // namespace help_text

namespace {

// Where a text's own colour is kept once it has been fitted to a palette, so that fitting to
// another one starts again from what the topic asked for. An invalid colour: none of its own.
constexpr int kWrittenForeground = QTextFormat::UserProperty + 1;

// `top`, which may be partly transparent, painted over `bottom`.
QColor Over(const QBrush& top, const QColor& bottom) {
    if (top.style() == Qt::NoBrush) {
        return bottom;
    }
    const QColor colour = top.color();
    const float a = colour.alphaF();
    return QColor::fromRgbF(colour.redF() * a + bottom.redF() * (1 - a),
                            colour.greenF() * a + bottom.greenF() * (1 - a),
                            colour.blueF() * a + bottom.blueF() * (1 - a));
}

// What the text of `block` is drawn on: the page, then the frames and table cells around the
// block from the outside in, then the block's own background.
QColor BlockBackground(const QTextBlock& block, const QColor& page) {
    QList<QBrush> layers{block.blockFormat().background()};  // the innermost first
    for (QTextFrame* frame = QTextCursor(block).currentFrame(); frame != nullptr;
         frame = frame->parentFrame()) {
        if (auto* table = qobject_cast<QTextTable*>(frame)) {
            layers << table->cellAt(block.position()).format().background();
        }
        layers << frame->frameFormat().background();
    }
    QColor colour = page;
    for (auto layer = layers.crbegin(); layer != layers.crend(); ++layer) {
        colour = Over(*layer, colour);
    }
    return colour;
}

}  // namespace

CHelpTopicBrowser::CHelpTopicBrowser(QHelpEngineCore* engine, QWidget* parent)
    : QTextBrowser(parent), m_engine(engine) {}

void CHelpTopicBrowser::doSetSource(const QUrl& name, QTextDocument::ResourceType type) {
    QTextBrowser::doSetSource(name, type);
    FitColours(palette());
}

void CHelpTopicBrowser::changeEvent(QEvent* event) {
    QTextBrowser::changeEvent(event);
    // The desktop's theme changed while a topic is shown.
    if (event->type() == QEvent::PaletteChange) {
        FitColours(palette());
    }
}

void CHelpTopicBrowser::FitColours(const QPalette& colours) {
    const QColor page = colours.color(QPalette::Base);
    const QColor text = colours.color(QPalette::Text);
    struct Change {
        int position;
        int length;
        QTextCharFormat format;
    };
    QList<Change> changes;
    QTextDocument* topic = document();
    for (QTextBlock block = topic->begin(); block.isValid(); block = block.next()) {
        const QColor under = BlockBackground(block, page);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) {
                continue;
            }
            if (!format.hasProperty(kWrittenForeground)) {
                format.setProperty(kWrittenForeground,
                                   format.hasProperty(QTextFormat::ForegroundBrush)
                                       ? format.foreground().color()
                                       : QColor());
            }
            const QColor written = format.property(kWrittenForeground).value<QColor>();
            // A link was given the link colour of the moment it was read: it takes today's.
            const bool link = format.isAnchor() && !format.anchorHref().isEmpty();
            const QColor wanted =
                link ? colours.color(QPalette::Link) : (written.isValid() ? written : text);
            const QColor fitted = ReadableOn(wanted, Over(format.background(), under));
            if (!link && !written.isValid() && fitted == text) {
                format.clearForeground();
            } else {
                format.setForeground(fitted);
            }
            if (format != fragment.charFormat()) {
                changes.push_back({fragment.position(), fragment.length(), format});
            }
        }
    }
    // Applied after the walk: a change of format may join or split the fragments walked.
    QTextCursor cursor(topic);
    for (const Change& change : changes) {
        cursor.setPosition(change.position);
        cursor.setPosition(change.position + change.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(change.format);
    }
}

QVariant CHelpTopicBrowser::loadResource(int type, const QUrl& name) {
    // Topics, the style sheet and pictures all come out of the help file. Nothing else is
    // loaded: a topic never reaches for local files or the network.
    if (name.scheme() == QLatin1String("qthelp")) {
        const QByteArray data = m_engine->fileData(name);
        // Text is handed over as a string already decoded as UTF-8, so help topics and style
        // sheets have to be stored in that encoding. Pictures go on as raw bytes.
        if (type == QTextDocument::HtmlResource || type == QTextDocument::StyleSheetResource) {
            return QString::fromUtf8(data);
        }
        return data;
    }
    return {};
}

// When nothing is found the name is empty, which the other constructor turns into the note listing
// the searched folders.
CWindowHelp::CWindowHelp(QWidget* parent) : CWindowHelp(FindCollection(), parent) {}

CWindowHelp::CWindowHelp(const QString& collectionFile, QWidget* parent) : QWidget(parent) {
    setObjectName(QString::number(kDialogId));
    setMinimumSize(kMinimumSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // The viewer opens once, here, even while the page is hidden.
    QString reason;
    // An empty name means the search failed, so the note lists the folders of that search. For a
    // name that was given, OpenViewer supplies the whole note body in `reason`.
    if (collectionFile.isEmpty()) {
        ShowNote(help_text::MissingNote(SearchFolders()));
    } else if (!OpenViewer(collectionFile, reason)) {
        ShowNote(reason);
    } else {
        BuildViewer();
        m_viewerShown = true;
    }
}

// The engine and the widgets are Qt children below this page, so QObject's parent deletes them and
// nothing is released by hand.
CWindowHelp::~CWindowHelp() = default;

QStringList CWindowHelp::SearchFolders() {
    const QString programFolder = QCoreApplication::applicationDirPath();
    // cleanPath resolves the "..", so a program in /opt/app/bin gives
    // /opt/app/share/vellora-rescue, which also reads better in the missing-files note.
    return {QDir::cleanPath(programFolder),
            QDir::cleanPath(programFolder + QStringLiteral("/../share/vellora-rescue"))};
}

QString CWindowHelp::FindCollection() {
    for (const QString& folder : SearchFolders()) {
        const QDir dir(folder);
        // Both files must lie in the same folder. One that holds only the collection is passed
        // over, because the help file is later looked for beside the collection.
        if (QFileInfo(dir.filePath(QString::fromUtf8(help_text::kCollectionFile))).isFile() &&
            QFileInfo(dir.filePath(QString::fromUtf8(help_text::kHelpFile))).isFile()) {
            return dir.filePath(QString::fromUtf8(help_text::kCollectionFile));
        }
    }
    return {};
}

QUrl CWindowHelp::HomeUrl() {
    return TopicUrl(QString::fromUtf8(help_text::kHomeTopic));
}

QUrl CWindowHelp::TopicUrl(const QString& topic) {
    return QUrl(
        QStringLiteral("qthelp://%1/doc/%2").arg(QString::fromUtf8(help_text::kNamespace), topic));
}

void CWindowHelp::OpenTopic(const QString& topic) {
    if (!m_viewerShown) {
        return;
    }
    // The contents follow the topic shown.
    ShowTopic(TopicUrl(topic));
}

// Shared by the page and CheckCollection, so both accept the same collections. `reason` is written
// only on failure, in plain text; OpenViewer wraps it for the note.
bool CWindowHelp::SetUpEngine(QHelpEngineCore& engine, QString& reason) {
    if (!engine.setupData()) {
        const QString error = engine.error();
        reason = error.isEmpty() ? QStringLiteral("the file is damaged.") : error;
        return false;
    }
    // A collection can open and still lack our help, for instance when its help file is not
    // registered in it. Reading the home topic shows that before a viewer is built around an empty
    // page.
    if (engine.fileData(HomeUrl()).isEmpty()) {
        reason =
            QStringLiteral("it holds no topic %1.").arg(QString::fromUtf8(help_text::kHomeTopic));
        return false;
    }
    return true;
}

bool CWindowHelp::CheckCollection(const QString& collectionFile, QString& reason) {
    const QFileInfo collection(collectionFile);
    const QString helpFile = collection.dir().filePath(QString::fromUtf8(help_text::kHelpFile));
    if (!collection.isFile() || !QFileInfo(helpFile).isFile()) {
        reason =
            QStringLiteral("%1 or %2 is missing.").arg(collection.absoluteFilePath(), helpFile);
        return false;
    }
    QHelpEngineCore engine(collection.absoluteFilePath());
    // Set before SetUpEngine, whose setupData call opens the collection.
    engine.setReadOnly(true);
    if (!SetUpEngine(engine, reason)) {
        return false;
    }
    // Every topic, the style sheet and the pictures, as the page would come to read them.
    const QList<QUrl> files = engine.files(QString::fromUtf8(help_text::kNamespace), QString());
    for (const QUrl& file : files) {
        // fileData gives empty data for a file it cannot find, so a file that is really empty also
        // fails the check. The first such file ends the loop and is named in the report.
        if (engine.fileData(file).isEmpty()) {
            reason = QStringLiteral("%1 cannot be read from it.").arg(file.path());
            return false;
        }
    }
    reason = QStringLiteral("%1 files read.").arg(files.size());
    // `reason` carries the report on success too. With no files listed it reads "0 files read."
    // and the result is false.
    return !files.isEmpty();
}

// On failure `reason` is a complete rich-text note body, unlike the plain text SetUpEngine gives.
// The engine, once created, stays a child of the page even when its setup fails, so a non-null
// m_engine does not mean that the viewer is there; m_viewerShown tells that.
bool CWindowHelp::OpenViewer(const QString& collectionFile, QString& reason) {
    const QFileInfo collection(collectionFile);
    const QString helpFile = collection.dir().filePath(QString::fromUtf8(help_text::kHelpFile));
    if (!collection.isFile() || !QFileInfo(helpFile).isFile()) {
        reason = help_text::MissingNote({collection.absolutePath()});
        return false;
    }
    // Read-only: the collection may lie in a folder the user cannot write, and the help page
    // has nothing to store in it.
    m_engine = new QHelpEngine(collection.absoluteFilePath(), this);
    m_engine->setReadOnly(true);
    QString why;
    if (!SetUpEngine(*m_engine, why)) {
        reason = help_text::UnreadableNote(collection.absoluteFilePath(), why);
        return false;
    }
    return true;
}

void CWindowHelp::BuildViewer() {
    m_viewer = new QWidget(this);
    m_viewer->setObjectName(QString::fromUtf8(help_text::kViewerName));
    auto* viewerLayout = new QVBoxLayout(m_viewer);
    viewerLayout->setContentsMargins(0, 0, 0, 0);
    viewerLayout->setSpacing(0);

    VelloraRegisterResources();
    m_toolbar = new QToolBar(m_viewer);
    NameToolbarExtension(m_toolbar);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setIconSize(QSize(24, 24));
    m_back = m_toolbar->addAction(QIcon(QStringLiteral(":/help/back.svg")),
                                  QString::fromUtf8(help_text::kBack));
    m_home = m_toolbar->addAction(QIcon(QStringLiteral(":/help/home.svg")),
                                  QString::fromUtf8(help_text::kHome));
    m_print = m_toolbar->addAction(QIcon(QStringLiteral(":/help/print.svg")),
                                   QString::fromUtf8(help_text::kPrint));
    m_back->setEnabled(false);
    // Without a mouse: the buttons take the focus with Tab, and keys work anywhere on the page.
    m_back->setShortcut(QKeySequence::Back);
    m_home->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Home));
    m_print->setShortcut(QKeySequence::Print);
    for (QAction* action : {m_back, m_home, m_print}) {
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        m_viewer->addAction(action);
        if (QWidget* button = m_toolbar->widgetForAction(action)) {
            button->setFocusPolicy(Qt::TabFocus);
        }
    }
    viewerLayout->addWidget(m_toolbar);

    m_panes = new QSplitter(Qt::Horizontal, m_viewer);
    m_panes->setChildrenCollapsible(false);
    // The navigation pane, expanded, with its tabs at the top.
    m_tabs = new QTabWidget(m_panes);
    m_tabs->setTabPosition(QTabWidget::North);
    m_tabs->setDocumentMode(true);
    m_contents = m_engine->contentWidget();
    m_contents->setHeaderHidden(true);
    m_tabs->addTab(m_contents, QString::fromUtf8(help_text::kContents));
    m_contents->setAccessibleName(QString::fromUtf8(help_text::kContents));
    m_index = m_engine->indexWidget();
    m_tabs->addTab(m_index, QString::fromUtf8(help_text::kIndex));
    m_index->setAccessibleName(QString::fromUtf8(help_text::kIndex));
    m_topic = new CHelpTopicBrowser(m_engine, m_panes);
    m_topic->setAccessibleName(QStringLiteral("Topic"));
    m_panes->addWidget(m_tabs);
    m_panes->addWidget(m_topic);
    m_panes->setStretchFactor(0, 0);
    m_panes->setStretchFactor(1, 1);
    m_panes->setSizes({220, 400});
    viewerLayout->addWidget(m_panes, 1);
    layout()->addWidget(m_viewer);

    connect(m_back, &QAction::triggered, m_topic, &QTextBrowser::backward);
    connect(m_home, &QAction::triggered, this, [this] { m_topic->setSource(HomeUrl()); });
    connect(m_print, &QAction::triggered, this, &CWindowHelp::Print);
    connect(m_topic, &QTextBrowser::backwardAvailable, m_back, &QAction::setEnabled);
    // One click on an entry shows its topic, as in every help viewer; the contents widget
    // itself reacts only to a double click or Enter.
    connect(m_contents, &QHelpContentWidget::linkActivated, this, &CWindowHelp::ShowTopic);
    connect(m_contents, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (QHelpContentItem* item = m_engine->contentModel()->contentItemAt(index)) {
            ShowTopic(item->url());
        }
    });
    connect(m_index, &QHelpIndexWidget::documentActivated, this,
            [this](const QHelpLink& document, const QString&) { ShowTopic(document.url); });
    connect(m_index, &QHelpIndexWidget::documentsActivated, this,
            [this](const QList<QHelpLink>& documents, const QString&) {
                if (!documents.isEmpty()) {
                    ShowTopic(documents.front().url);
                }
            });
    connect(m_topic, &QTextBrowser::sourceChanged, this, &CWindowHelp::SelectInContents);
    // The contents are read on a thread of their own; once there, they show the topic.
    connect(m_engine->contentModel(), &QHelpContentModel::contentsCreated, this, [this] {
        m_contents->expandAll();
        SelectInContents(m_topic->source());
    });

    m_topic->setSource(HomeUrl());
}

// `body` is inserted as rich text without escaping, so callers must have escaped any paths or
// messages in it.
void CWindowHelp::ShowNote(const QString& body) {
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("helpMissingNote"));
    m_note->setTextFormat(Qt::RichText);
    m_note->setWordWrap(true);
    m_note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_note->setMargin(12);
    m_note->setText(QStringLiteral("<b>%1</b><br><br>%2")
                        .arg(QString::fromUtf8(help_text::kUnavailable), body));
    layout()->addWidget(m_note);
}

void CWindowHelp::Print() {
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    if (m_topic->textCursor().hasSelection()) {
        dialog.setOption(QAbstractPrintDialog::PrintSelection);
    }
    if (dialog.exec() == QDialog::Accepted) {
        // On paper, whatever the screen's colours: black text on white.
        QPalette paper = m_topic->palette();
        paper.setColor(QPalette::Base, Qt::white);
        paper.setColor(QPalette::Text, Qt::black);
        paper.setColor(QPalette::Link, Qt::blue);
        m_topic->FitColours(paper);
        m_topic->print(&printer);
        m_topic->FitColours(m_topic->palette());
    }
}

void CWindowHelp::ShowTopic(const QUrl& url) {
    // A second click on the entry shown adds no step to the history Back walks.
    if (url.isValid() && url != m_topic->source()) {
        m_topic->setSource(url);
    }
}

// Removing the fragment lets "page.html#part" match the entry for "page.html". A topic without an
// entry leaves the old selection standing. Setting the current index sends neither clicked nor
// linkActivated, so this does not loop back into ShowTopic.
void CWindowHelp::SelectInContents(const QUrl& url) {
    // Anchors within a topic belong to the topic's own entry.
    QUrl topic = url;
    topic.setFragment(QString());
    const QModelIndex index = m_contents->indexOf(topic);
    if (index.isValid()) {
        m_contents->setCurrentIndex(index);
    }
}

}  // namespace vellora
