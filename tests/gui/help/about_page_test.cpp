// The about page: its texts, the hidden version field, the blue link with the hand cursor and
// what a click on it or on "Try 'Dorvane'" opens, and the logo painted below the texts.

#include "gui/help/about_page.h"

#include <QDesktopServices>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

namespace vellora {

// Stands in for the browser: records the addresses the page asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> opened;
  public slots:
    void Open(const QUrl& url) { opened << url; }
};

class AboutPageTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void showsTitleVersionNoticeAndNote();
    void linkAndButtonOpenTheirPages();
    void logoIsPaintedBelowTheTexts();

  private:
    UrlCatcher m_catcher;
    CWindowHelpAbout* m_page = nullptr;
};

void AboutPageTest::init() {
    m_catcher.opened.clear();
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_catcher, "Open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_catcher, "Open");
    m_page = new CWindowHelpAbout(nullptr);
    m_page->resize(CWindowHelpAbout::kMinimumSize);
    m_page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page));
}

void AboutPageTest::cleanup() {
    delete m_page;
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

void AboutPageTest::showsTitleVersionNoticeAndNote() {
    QCOMPARE(m_page->minimumSize(), QSize(480, 450));
    QCOMPARE(m_page->TitleField()->text(), QStringLiteral("Vellora Rescue Tool Suite - v.1.1"));
    QVERIFY(m_page->TitleField()->isReadOnly());
    QVERIFY(m_page->TitleField()->isVisible());
    QCOMPARE(m_page->VersionField()->text(), QStringLiteral("- v.1.1"));
    QVERIFY(!m_page->VersionField()->isVisible());
    QVERIFY(!m_page->VersionField()->isEnabled());
    QCOMPARE(m_page->TryButton()->text(), QStringLiteral("Try 'Dorvane'"));
    QVERIFY(m_page->NoticeLine()->isVisible() && !m_page->NoticeLine()->text().isEmpty());
    QVERIFY(m_page->Note()->isReadOnly());
    const QString note = m_page->Note()->toPlainText();
    QVERIFY(note.contains("Dorvane"));
    QVERIFY(note.contains(QString::fromUtf8(about_text::kDorvaneAddress)));
    // Top to bottom as designed: button, title, notice, link, note.
    const QList<QWidget*> order{m_page->TryButton(), m_page->TitleField(), m_page->NoticeLine(),
                                m_page->Link(), m_page->Note()};
    for (int i = 1; i < order.size(); ++i) {
        QVERIFY(order[i]->geometry().top() >= order[i - 1]->geometry().bottom());
    }
}

void AboutPageTest::linkAndButtonOpenTheirPages() {
    CLinkLabel* link = m_page->Link();
    QCOMPARE(link->text(), QString::fromUtf8(about_text::kProductAddress));
    QCOMPARE(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(m_page->cursor().shape(), Qt::ArrowCursor);

    // A right click opens nothing; a left click the product's page.
    QTest::mouseClick(link, Qt::RightButton);
    QVERIFY(m_catcher.opened.isEmpty());
    QTest::mouseClick(link, Qt::LeftButton);
    QCOMPARE(m_catcher.opened, QList<QUrl>{QUrl(QString::fromUtf8(about_text::kProductAddress))});
    QTest::mouseClick(m_page->TryButton(), Qt::LeftButton);
    QCOMPARE(m_catcher.opened.size(), 2);
    QCOMPARE(m_catcher.opened[1], QUrl(QString::fromUtf8(about_text::kDorvaneAddress)));
}

void AboutPageTest::logoIsPaintedBelowTheTexts() {
    const QRect logo = m_page->LogoRect();
    QCOMPARE(logo.size(), QSize(212, 215));
    QCOMPARE(logo.left(), 100);
    QVERIFY(logo.top() >= 190);
    QVERIFY(logo.top() > m_page->Note()->geometry().bottom());
    const QImage shot = m_page->grab().toImage();
    QVERIFY(logo.bottom() < shot.height() / shot.devicePixelRatio() + 1);
    // The disk's body of our logo is slate blue at this place; outside the logo the page is
    // its plain background.
    const qreal ratio = shot.devicePixelRatio();
    const auto pixel = [&](QPoint p) { return QColor(shot.pixel(p * ratio)); };
    QCOMPARE(pixel(logo.topLeft() + QPoint(30, 60)), QColor(0x3d, 0x4f, 0x7a));
    QCOMPARE(pixel(logo.topLeft() + QPoint(-40, 60)), m_page->palette().color(QPalette::Window));
}

}  // namespace vellora

QTEST_MAIN(vellora::AboutPageTest)
#include "about_page_test.moc"
