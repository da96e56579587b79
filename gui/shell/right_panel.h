#pragma once
// The page container: holds every page and shows one at a time; it paints nothing itself.

#include <QWidget>

namespace vellora {

class CWindowRightPanel : public QWidget {
    Q_OBJECT
  public:
    // A child widget fills no background unless asked to; the pages draw themselves.
    explicit CWindowRightPanel(QWidget* parent) : QWidget(parent) {}
};

}  // namespace vellora
