#pragma once
// Stands in the page table for a page that is not built yet: its title and nothing else.

#include <QWidget>

namespace vellora {

class CPlaceholderPage : public QWidget {
    Q_OBJECT
  public:
    CPlaceholderPage(const QString& title, QWidget* parent);
};

}  // namespace vellora
