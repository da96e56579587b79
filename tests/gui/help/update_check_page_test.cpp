// The update-check page against a server on 127.0.0.1: the status texts it shows, the buttons
// while a check runs and after it ends, and the abort question with its wait.

#include "gui/help/update_check_page.h"

#include <QPushButton>
#include <QTextBrowser>
#include <QtTest>

#include "tests/gui/modal_answerer.h"
#include "tests/support/local_http_server.h"

namespace vellora {

class UpdateCheckPageTest : public QObject {
    Q_OBJECT
  private slots:
    void checkShowsTheVerdictAndReturnsToIdle();
    void abortAsksThenWaitsForTheCheck();

  private:
    static UpdateServer ServerAt(std::uint16_t port) {
        return {"127.0.0.1", port, "www.tarnwick.example", "http://www.tarnwick.example"};
    }
    static void ExpectIdle(const CWindowHelpCheckUpdates& page) {
        QVERIFY(page.CheckButton()->isEnabled());
        QVERIFY(!page.CancelButton()->isEnabled());
        QVERIFY(!page.IsChecking());
    }
};

void UpdateCheckPageTest::checkShowsTheVerdictAndReturnsToIdle() {
    test::LocalHttpServer server(
        "HTTP/1.0 200 OK\r\n\r\nScans are faster now.\n\n1.2;1.0;see site\n1.1;1.0\n");
    QVERIFY(server.Port() != 0);
    CWindowHelpCheckUpdates page(nullptr, ServerAt(server.Port()));
    page.resize(CWindowHelpCheckUpdates::kPreferredSize);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QCOMPARE(page.StatusBox()->toPlainText(),
             QStringLiteral("Please click the 'Check for updates' button"));
    QVERIFY(page.StatusBox()->isReadOnly());
    ExpectIdle(page);

    QTest::mouseClick(page.CheckButton(), Qt::LeftButton);
    QVERIFY(!page.CheckButton()->isEnabled());
    QVERIFY(page.CancelButton()->isEnabled());

    QTRY_VERIFY_WITH_TIMEOUT(page.CheckButton()->isEnabled(), 5000);
    ExpectIdle(page);
    QCOMPARE(page.StatusBox()->toPlainText(),
             QStringLiteral("Scans are faster now.\n\n\n"
                            "The latest version of Vellora Rescue Tool Suite is 1.2\n"
                            "You have Vellora Rescue Tool Suite 1.1\n"
                            "We recommend you to visit http://www.tarnwick.example, to download "
                            "and install the latest version\n\n"));
    // The vendor's address is shown as a link, without the comma after it.
    QVERIFY(page.StatusBox()->toHtml().contains(
        QStringLiteral("href=\"http://www.tarnwick.example\"")));
}

void UpdateCheckPageTest::abortAsksThenWaitsForTheCheck() {
    test::LocalHttpServer silent("", test::LocalHttpServer::Behaviour::Silent);
    QVERIFY(silent.Port() != 0);
    CWindowHelpCheckUpdates page(nullptr, ServerAt(silent.Port()));
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    QTest::mouseClick(page.CheckButton(), Qt::LeftButton);
    QVERIFY(silent.WaitForRequest(5000));
    QTRY_VERIFY(page.StatusBox()->toPlainText().endsWith(QStringLiteral("Getting information\n")));

    // Escape, the page's cancel command, asks too; "No" leaves the check running.
    test::ModalAnswerer answerer({QStringLiteral("No"), QStringLiteral("Yes")});
    page.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    QTest::keyClick(page.StatusBox(), Qt::Key_Escape);
    QCOMPARE(answerer.Seen().size(), 1);
    QCOMPARE(answerer.Seen()[0].caption, QStringLiteral("Warning"));
    QCOMPARE(answerer.Seen()[0].text, QStringLiteral("Do you want to abort checking?"));
    QVERIFY(page.IsChecking());
    QVERIFY(page.CancelButton()->isEnabled());

    // "Yes": when the click returns, the check has ended and the buttons are idle.
    QTest::mouseClick(page.CancelButton(), Qt::LeftButton);
    QCOMPARE(answerer.Seen().size(), 2);
    ExpectIdle(page);
    QTRY_VERIFY(page.StatusBox()->toPlainText().endsWith(
        QStringLiteral("Failed\nPlease visit http://www.tarnwick.example to download the latest "
                       "version\n")));
    ExpectIdle(page);
    // With nothing running the cancel command asks nothing.
    QTest::keyClick(page.StatusBox(), Qt::Key_Escape);
    QCOMPARE(answerer.Seen().size(), 2);
}

}  // namespace vellora

QTEST_MAIN(vellora::UpdateCheckPageTest)
#include "update_check_page_test.moc"
