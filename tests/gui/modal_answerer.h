#pragma once
// Answers the program's modal boxes while a test drives the real widgets: a timer looks for the
// active modal window, records what it says and clicks the button the test asked for. A folder
// dialog gets the test's folder typed in and its "Ok" clicked.

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <deque>
#include <functional>

#include "gui/scan/folder_select.h"
#include "gui/widgets/message_boxes.h"

namespace vellora::test {

struct SeenBox {
    QString caption;
    QString text;
    QString answer;
};

class ModalAnswerer : public QObject {
  public:
    // `answers`: the button texts to click, one per box, in order; when they run out a box
    // gets "Ok" when it has one, else "No".
    explicit ModalAnswerer(QStringList answers = {}) : m_answers(answers.begin(), answers.end()) {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Look(); });
        m_timer.start();
    }

    // Folder dialogs are left alone unless the test says what to answer: a folder to type in
    // before "Ok", or Cancel.
    void SetFolder(const QString& folder) {
        m_folder = folder;
        m_folderAnswer = FolderAnswer::Type;
    }
    void CancelFolderDialogs() { m_folderAnswer = FolderAnswer::Cancel; }
    void AddAnswer(const QString& answer) { m_answers.push_back(answer); }
    // Called with each box before it is answered, while whoever showed it still waits.
    void OnBox(std::function<void(const SeenBox&)> look) { m_onBox = std::move(look); }

    const QList<SeenBox>& Seen() const { return m_seen; }
    QStringList Texts() const {
        QStringList texts;
        for (const auto& box : m_seen) {
            texts << box.text;
        }
        return texts;
    }
    int FolderDialogs() const { return m_folderDialogs; }

  private:
    void Look() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == m_handled || !modal->isVisible()) {
            return;
        }
        if (auto* box = qobject_cast<CBoxBase*>(modal)) {
            QString answer = m_answers.empty() ? QString() : m_answers.front();
            if (!m_answers.empty()) {
                m_answers.pop_front();
            }
            QPushButton* button = nullptr;
            const auto buttons = box->findChildren<QPushButton*>();
            for (auto* candidate : buttons) {
                if (!answer.isEmpty() && candidate->text() == answer) {
                    button = candidate;
                }
            }
            if (button == nullptr) {
                for (const char* fallback : {"Ok", "No"}) {
                    for (auto* candidate : buttons) {
                        if (button == nullptr && candidate->text() == QLatin1String(fallback)) {
                            button = candidate;
                        }
                    }
                }
            }
            m_seen.push_back({box->windowTitle(), box->TextControl()->Text(),
                              button ? button->text() : QString()});
            if (m_onBox) {
                m_onBox(m_seen.back());
            }
            Click(modal, button);
        } else if (auto* folder = qobject_cast<CFolderSelect*>(modal);
                   folder != nullptr && m_folderAnswer != FolderAnswer::Ignore) {
            ++m_folderDialogs;
            if (m_folderAnswer == FolderAnswer::Cancel) {
                Click(modal, folder->CancelButton());
            } else {
                folder->FolderEdit()->setText(m_folder);
                Click(modal, folder->OkButton());
            }
        }
    }

    // Clicked from the event loop, not from inside this timer's slot: the click may open a
    // nested modal box that this timer must be free to answer.
    void Click(QWidget* modal, QPushButton* button) {
        m_handled = modal;
        QPointer<QPushButton> target(button);
        QTimer::singleShot(0, this, [this, target] {
            if (target) {
                target->click();
            }
            m_handled = nullptr;
        });
    }

    enum class FolderAnswer { Ignore, Cancel, Type };

    QTimer m_timer;
    FolderAnswer m_folderAnswer = FolderAnswer::Ignore;
    std::deque<QString> m_answers;
    QString m_folder;
    QPointer<QWidget> m_handled;
    QList<SeenBox> m_seen;
    int m_folderDialogs = 0;
    std::function<void(const SeenBox&)> m_onBox;
};

}  // namespace vellora::test
