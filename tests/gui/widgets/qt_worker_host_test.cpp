// The desktop's worker host: posts become events numbered as the messages, in order with the
// calls that wait; those calls run on the interface thread while the worker waits; the
// five-way question asked from a worker gives the answer of the button pressed.

#include "gui/widgets/qt_worker_host.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <atomic>
#include <thread>

#include "gui/widgets/message_boxes.h"
#include "tests/gui/box_driver.h"

using namespace vellora;
using vellora::testing::OnNextBox;

namespace {

// A progress view that writes down what reached it, and on which thread.
class RecordingView : public QWidget, public ProgressView, public PageRefresh {
  public:
    // The view is its own widget, so events posted to the progress widget arrive in event() below
    // and land in the same list as the direct calls.
    QWidget* ProgressWidget() override { return this; }
    void SetBarRange(std::uint32_t low, std::uint32_t high) override {
        Note("range " + QString::number(low) + "-" + QString::number(high));
    }
    void SetBarPosition(std::uint32_t position) override {
        Note("position " + QString::number(position));
    }
    void ShowBar(bool shown) override { Note(shown ? "bar shown" : "bar hidden"); }
    void ShowFrame(bool shown) override { Note(shown ? "frame shown" : "frame hidden"); }
    void ReloadResults() override { Note("reload"); }
    void UpdateButtons() override { Note("update"); }

    QStringList notes;
    bool allOnInterfaceThread = true;

  protected:
    bool event(QEvent* event) override {
        // Qt reserves types from QEvent::User upwards for programs, so this catches the host's
        // posts and leaves painting, showing and the like to QWidget. Noting the type exposes the
        // message number to the tests.
        if (event->type() >= QEvent::User) {
            Note("event " + QString::number(event->type()));
            return true;
        }
        return QWidget::event(event);
    }

  private:
    void Note(const QString& note) {
        // The flag can only go from true to false, so one call on the wrong thread is remembered.
        // The list has no lock: it relies on the host bringing each call to the view's own thread.
        allOnInterfaceThread = allOnInterfaceThread && QThread::currentThread() == thread();
        notes << note;
    }
};

}  // namespace

// The tests play the interface thread and start a std::thread as the worker. They wait with QTRY
// macros, which keep events flowing, and join only afterwards: a worker waiting for a call to be
// carried out would otherwise never finish.
class QtWorkerHostTest : public QObject {
    Q_OBJECT
  private slots:
    void callsReachTheInterfaceThreadInOrder();
    void callsFromTheInterfaceThreadRunAtOnce();
    void detachedViewGetsNothing();
    void destroyedPageIsNotRefreshed();
    void fiveWayQuestionFromAWorker_data();
    void fiveWayQuestionFromAWorker();
};

void QtWorkerHostTest::callsReachTheInterfaceThreadInOrder() {
    RecordingView view;
    QtWorkerHost host(&view, &view);
    std::atomic<bool> done{false};
    QStringList seenByWorker;
    std::thread worker([&] {
        host.Post(WorkerMessage::ProgressTitle);
        host.SetBarRange(0, 40);
        // The call has been carried out before it returns.
        seenByWorker = view.notes;
        host.Post(WorkerMessage::ProgressCount);
        host.ShowBar(Visibility::Hidden);
        host.ShowFrame(Visibility::Shown);
        host.SetBarPosition(7);
        host.Post(WorkerMessage::WorkerDone);
        host.ReloadResults();
        host.UpdateButtons();
        done = true;
    });
    QTRY_VERIFY(done.load());
    worker.join();
    QCOMPARE(seenByWorker, QStringList({"event 10092", "range 0-40"}));
    // Posted and waiting calls appear in exactly the order the worker made them. The last call
    // waits, so all earlier posts have been delivered by the time done is set.
    QCOMPARE(view.notes,
             QStringList({"event 10092", "range 0-40", "event 10098", "bar hidden", "frame shown",
                          "position 7", "event 10070", "reload", "update"}));
    QVERIFY(view.allOnInterfaceThread);
}

void QtWorkerHostTest::callsFromTheInterfaceThreadRunAtOnce() {
    RecordingView view;
    QtWorkerHost host(&view, &view);
    // Here the caller is the interface thread itself. Queuing the call and waiting for it would
    // hang, so it has to run directly; the notes are checked without any event loop in between.
    host.SetBarRange(1, 2);
    host.ReloadResults();
    QCOMPARE(view.notes, QStringList({"range 1-2", "reload"}));
    host.Post(WorkerMessage::ProgressItem);  // still queued
    QCOMPARE(view.notes.size(), 2);
    // The post is delivered only now, when this macro lets the event loop run.
    QTRY_COMPARE(view.notes.last(), QString("event 10096"));
}

void QtWorkerHostTest::detachedViewGetsNothing() {
    RecordingView view;
    QtWorkerHost host(&view, &view);
    // Detaching cuts off the progress view only. The same object also serves as the page, so a
    // note of "update" is still expected.
    host.DetachView();
    std::thread worker([&] {
        host.Post(WorkerMessage::ProgressCount);
        host.SetBarPosition(3);
        host.UpdateButtons();  // the page is still there
    });
    QTRY_VERIFY(!view.notes.isEmpty());
    worker.join();
    // A little more event processing gives a wrongly delivered post or bar call the chance to show
    // up before the list is compared.
    QTest::qWait(20);
    QCOMPARE(view.notes, QStringList({"update"}));
}

void QtWorkerHostTest::destroyedPageIsNotRefreshed() {
    RecordingView view;
    // The page is a separate object here, so that it can be destroyed while the progress view
    // lives on.
    auto* page = new RecordingView;
    QtWorkerHost host(&view, page);
    delete page;  // the main window went during the run
    std::atomic<bool> done{false};
    std::thread worker([&] {
        host.Post(WorkerMessage::WorkerDone);
        // Both calls must return even though their target is gone, or done would never be set and
        // the wait below would time out.
        host.ReloadResults();
        host.UpdateButtons();
        done = true;
    });
    QTRY_VERIFY(done.load());
    worker.join();
    // Compared with retries because nothing that waits on a live target follows the post, so its
    // event may still be queued when the worker ends.
    QTRY_COMPARE(view.notes, QStringList({"event 10070"}));
}

void QtWorkerHostTest::fiveWayQuestionFromAWorker_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("answer");
    QTest::newRow("Overwrite") << 0 << int(ConflictAnswer::Overwrite);
    QTest::newRow("Overwite all") << 1 << int(ConflictAnswer::OverwriteAll);
    QTest::newRow("Cancel") << 2 << int(ConflictAnswer::Cancel);
    QTest::newRow("Skip") << 3 << int(ConflictAnswer::Skip);
    QTest::newRow("Skip all") << 4 << int(ConflictAnswer::SkipAll);
    // The index -1 stands for no button: the handler closes the box instead, which must count as
    // Cancel.
    QTest::newRow("closed") << -1 << int(ConflictAnswer::Cancel);
}

void QtWorkerHostTest::fiveWayQuestionFromAWorker() {
    QFETCH(int, button);
    QFETCH(int, answer);
    RecordingView view;
    view.show();
    QtWorkerHost host(&view, &view);
    FiveWayQuestion question;
    question.caption = "Warning";
    question.text = "/tmp/out/Holiday Plan.txt already exists. Overwrite it?";
    question.captions = {"Overwrite", "Overwite all", "Cancel", "Skip", "Skip all"};
    std::atomic<bool> done{false};
    ConflictAnswer got = ConflictAnswer::Overwrite;
    std::thread worker([&] {
        got = host.AskYesNoAll(question);
        done = true;
    });
    QString caption, text;
    QStringList captions;
    QWidget* owner = nullptr;
    OnNextBox<CAnswerBoxFull>([&](CAnswerBoxFull* box) {
        // Everything is copied out of the box while it is open; the checks run after the worker
        // has ended, when the box is no longer there to ask.
        caption = box->windowTitle();
        text = box->TextControl()->Text();
        owner = box->parentWidget();
        for (int k = 0; k < 5; ++k) {
            captions << box->Button(k)->text();
        }
        if (button < 0) {
            box->close();
        } else {
            QTest::mouseClick(box->Button(button), Qt::LeftButton);
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 10000);
    worker.join();
    QCOMPARE(int(got), answer);
    QCOMPARE(caption, QString("Warning"));
    QCOMPARE(text, QString::fromStdString(question.text));
    QCOMPARE(captions, QStringList({"Overwrite", "Overwite all", "Cancel", "Skip", "Skip all"}));
    // The question's owner is the progress widget. The cast gives both sides the same pointer
    // type, which QCOMPARE needs.
    QCOMPARE(owner, static_cast<QWidget*>(&view));
}

QTEST_MAIN(QtWorkerHostTest)
#include "qt_worker_host_test.moc"
