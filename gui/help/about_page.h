#pragma once
// The about page: the product name and version, a notice line, the product's web link, the
// note on the terms of use with the pointer to the maker's fuller product, and the logo.

#include <QLabel>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QWidget>

class QLineEdit;
class QPushButton;
class QTextEdit;

namespace vellora {

namespace about_text {
// The project's version and homepage, set once in the top CMakeLists.txt.
inline constexpr int kVersionMajor = VELLORA_VERSION_MAJOR;
inline constexpr int kVersionMinor = VELLORA_VERSION_MINOR;
inline constexpr const char* kVersionFormat = "- v.%d.%d";
inline constexpr const char* kNotice =
    "Finds and restores deleted files on NTFS, FAT32, FAT16 and exFAT volumes.";
inline constexpr const char* kProductAddress = VELLORA_HOMEPAGE_URL;
inline constexpr const char* kDorvaneAddress = "https://www.tarnwick.example/dorvane/";
inline constexpr const char* kTryDorvane = "Try 'Dorvane'";
// "- v.1.1"
QString VersionText();
// The note on the terms of use, ending with where Dorvane can be downloaded.
QString TermsNote();
}  // namespace about_text

// The product's web address: blue, with the hand cursor over it; a click opens it.
class CLinkLabel : public QLabel {
    Q_OBJECT
  public:
    CLinkLabel(const QString& address, QWidget* parent);

  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class CWindowHelpAbout : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kDialogId = 130;
    enum ControlId {
        kTitleField = 550,
        kVersionField = 551,
        kLink = 552,
        kNote = 553,
        kTryButton = 1054
    };
    static constexpr QSize kMinimumSize{480, 450};
    static constexpr int kRefreshMilliseconds = 6000;
    // Where the logo is drawn, and its size.
    static constexpr QPoint kLogoPosition{100, 190};
    static constexpr QSize kLogoSize{212, 215};

    explicit CWindowHelpAbout(QWidget* parent);

    QLineEdit* TitleField() const { return m_titleField; }
    QLineEdit* VersionField() const { return m_versionField; }
    QLabel* NoticeLine() const { return m_notice; }
    CLinkLabel* Link() const { return m_link; }
    QTextEdit* Note() const { return m_note; }
    QPushButton* TryButton() const { return m_tryButton; }
    // Where the logo is drawn: its place, or lower when the texts above need the room.
    QRect LogoRect() const;

  protected:
    void timerEvent(QTimerEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void ShowFields();
    void FitNote();

    QString m_title;
    QString m_version;
    QLineEdit* m_titleField = nullptr;
    QLineEdit* m_versionField = nullptr;
    QLabel* m_notice = nullptr;
    CLinkLabel* m_link = nullptr;
    QTextEdit* m_note = nullptr;
    QPushButton* m_tryButton = nullptr;
    int m_refreshTimer = 0;
};

}  // namespace vellora
