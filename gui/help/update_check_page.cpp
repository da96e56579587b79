/*
 * Runs an update check on a worker thread and shows its progress in a text box. OnCheck starts the
 * thread, whose sink turns each status into an event posted to the page, and event() takes these
 * on the interface thread, so widgets are touched there alone. The last status joins the thread
 * and frees the buttons; OnAbort and the destructor instead raise the abort flag and wait. The
 * abort and running flags are atomics because both threads use them, and the thread must be joined
 * before another starts or the page goes away.
 */
#include "gui/help/update_check_page.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBrowser>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QVBoxLayout>
#include <system_error>

#include "core/update/update_texts.h"
#include "gui/shell/main_window.h"
#include "gui/widgets/message_boxes.h"
#include "gui/widgets/readable_colour.h"
#include "gui/widgets/window_messages.h"

namespace vellora {
namespace {

constexpr const char* kIdleText = "Please click the 'Check for updates' button";
constexpr const char* kAbortQuestion = "Do you want to abort checking?";
// 85 x 15 dialog units.
constexpr QSize kButtonSize{128, 25};

// UM_UPDATE_STATUS with the status text it announces; `ended` is the message's wParam 1.
class UpdateStatusEvent : public QEvent {
  public:
    UpdateStatusEvent(int checkNumber, QString text, bool ended)
        : QEvent(UM_UPDATE_STATUS),
          m_checkNumber(checkNumber),
          m_text(std::move(text)),
          m_ended(ended) {}
    int CheckNumber() const { return m_checkNumber; }
    const QString& Text() const { return m_text; }
    bool Ended() const { return m_ended; }

  private:
    int m_checkNumber;
    QString m_text;
    bool m_ended;
};

// Carries each status of the check, as a copy, to the page on the interface thread.
class PageSink : public UpdateStatusSink {
  public:
    PageSink(QObject* page, int checkNumber) : m_page(page), m_checkNumber(checkNumber) {}
    void PostStatus(const std::string& statusText, CheckProgress progress) override {
        // Runs on the check's thread, so it only posts: postEvent may be called from any thread,
        // and the event queue takes ownership of the event. The page pointer stays valid because
        // the page joins the thread before it is destroyed.
        QCoreApplication::postEvent(
            m_page, new UpdateStatusEvent(m_checkNumber, QString::fromStdString(statusText),
                                          progress == CheckProgress::Ended));
    }

  private:
    QObject* m_page;
    int m_checkNumber;
};

// Web addresses in the status text: they are shown as links.
const QRegularExpression& WebAddressPattern() {
    // The run goes on to the next white space, then backs up to a character outside the last set,
    // so the full stop or closing bracket after an address stays out of the link. The pattern is
    // compiled once, on first use.
    static const QRegularExpression address(
        QStringLiteral(R"((?:https?://|www\.)[^\s]*[^\s.,;:!?)'"])"));
    return address;
}

}  // namespace

CWindowHelpCheckUpdates::CWindowHelpCheckUpdates(QWidget* parent, UpdateServer server)
    : QWidget(parent), m_server(std::move(server)) {
    m_statusBox = new QTextBrowser(this);
    m_statusBox->setObjectName(QString::number(kStatusBox));
    // Links are shown as links, but a click on one does nothing.
    m_statusBox->setOpenLinks(false);
    m_statusBox->setOpenExternalLinks(false);
    // Named for a screen reader, which reads the status text as its contents.
    m_statusBox->setAccessibleName(QStringLiteral("Status"));
    QPalette colours = m_statusBox->palette();
    colours.setColor(QPalette::Base, palette().color(QPalette::Button));
    // Base has to be set first, since the text colour is worked out against it.
    colours.setColor(QPalette::Text, ReadableOn(Qt::black, colours.color(QPalette::Base)));
    m_statusBox->setPalette(colours);

    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QString::number(kProgressBar));
    m_progressBar->setTextVisible(false);
    m_progressBar->setAccessibleName(QStringLiteral("Progress"));
    m_progressBar->setValue(0);

    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setObjectName(QString::number(kCancel));
    m_cancelButton->setFixedSize(kButtonSize);
    m_checkButton = new QPushButton(QStringLiteral("Check for updates"), this);
    m_checkButton->setObjectName(QString::number(kCheckButton));
    m_checkButton->setFixedSize(kButtonSize);
    m_checkButton->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_cancelButton);
    buttons->addStretch(1);
    buttons->addWidget(m_checkButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(m_statusBox, 1);
    layout->addWidget(m_progressBar);
    layout->addLayout(buttons);

    connect(m_checkButton, &QPushButton::clicked, this, [this] { OnCheck(); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { OnAbort(); });
    // The page's cancel command.
    auto* escape = new QShortcut(QKeySequence::Cancel, this);
    // Limits Escape to when the focus is in this page or its children; the default context would
    // claim the key for the whole window.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] { OnAbort(); });

    m_statusText = QString::fromUtf8(kIdleText);
    ShowStatus();
    BackToIdle();
}

// Stops without asking. The thread uses this object's members, and destroying a std::thread that
// is still joinable would end the program.
CWindowHelpCheckUpdates::~CWindowHelpCheckUpdates() {
    m_abortRequested = 1;
    JoinCheck();
}

void CWindowHelpCheckUpdates::OnCheck() {
    if (m_checkRunning.load()) {
        return;
    }
    // Assigning to a joinable std::thread terminates the program, so an earlier thread is joined
    // first.
    JoinCheck();
    m_checkButton->setEnabled(false);
    m_cancelButton->setEnabled(true);
    // Cleared before the thread starts; a 1 left by an earlier abort would otherwise apply to this
    // check too.
    m_abortRequested = 0;
    m_checkRunning = true;
    const int number = ++m_checkNumber;
    try {
        m_checkThread = std::thread([this, number, server = m_server] {
            PageSink sink(this, number);
            CheckForUpdates(sink, m_abortRequested, server, kProductName);
            // Comes after the final status has been posted, so the flag can still be true when
            // event() receives that status; the join there closes the gap.
            m_checkRunning = false;
        });
    } catch (const std::system_error&) {
        // No thread was created, so no final status will arrive to reset the page: the flag, the
        // text and the buttons are put back here.
        m_checkRunning = false;
        m_statusText = QString::fromStdString(update_text::CannotConnect(m_server.webAddress));
        ShowStatus();
        BackToIdle();
    }
}

void CWindowHelpCheckUpdates::OnAbort() {
    if (!m_checkRunning.load()) {
        return;
    }
    if (!AskYesNo(this, QStringLiteral("Warning"), QString(), QString::fromUtf8(kAbortQuestion),
                  MessageIcon::Question)) {
        return;
    }
    // Must precede the join, which blocks the interface thread until the check returns. If the
    // check ended while the question was open, the join finds nothing to wait for and the rest is
    // harmless.
    m_abortRequested = 1;
    JoinCheck();
    BackToIdle();
}

void CWindowHelpCheckUpdates::JoinCheck() {
    // Makes repeated calls harmless, as joining a thread twice throws.
    if (m_checkThread.joinable()) {
        m_checkThread.join();
    }
}

void CWindowHelpCheckUpdates::BackToIdle() {
    m_cancelButton->setEnabled(false);
    m_checkButton->setEnabled(true);
}

void CWindowHelpCheckUpdates::ShowStatus() {
    QString text = m_statusText;
    // Keeps match offsets equal to document positions, where a line break counts as one: in
    // "ab\r\nwww" the address starts at 4, but in the document at 3.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_statusBox->setPlainText(text);
    QTextCharFormat link;
    link.setAnchor(true);
    link.setFontUnderline(true);
    link.setForeground(m_statusBox->palette().color(QPalette::Link));
    QTextCursor cursor(m_statusBox->document());
    for (auto matches = WebAddressPattern().globalMatch(text); matches.hasNext();) {
        const QRegularExpressionMatch match = matches.next();
        cursor.setPosition(static_cast<int>(match.capturedStart()));
        cursor.setPosition(static_cast<int>(match.capturedEnd()), QTextCursor::KeepAnchor);
        link.setAnchorHref(match.captured());
        cursor.mergeCharFormat(link);
    }
    // The newest line is the one to read.
    m_statusBox->verticalScrollBar()->setValue(m_statusBox->verticalScrollBar()->maximum());
}

bool CWindowHelpCheckUpdates::event(QEvent* event) {
    if (event->type() == UM_UPDATE_STATUS) {
        const auto* status = static_cast<UpdateStatusEvent*>(event);
        // Statuses still queued from an earlier check carry a lower number and are dropped, so
        // they can neither overwrite the new text nor join the new thread.
        if (status->CheckNumber() == m_checkNumber) {
            m_statusText = status->Text();
            ShowStatus();
            if (status->Ended()) {
                JoinCheck();
                BackToIdle();
            }
        }
        return true;
    }
    return QWidget::event(event);
}

}  // namespace vellora
