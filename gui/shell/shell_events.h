#pragma once
// The two window messages between the main window and its children, as events that carry
// their argument and, for UM_NAVIGATE, the receiver's answer. Both are sent (synchronous).

#include <QEvent>

#include "gui/widgets/window_messages.h"

namespace vellora {

// Sent by the navigation panel: show page `pageId`. The receiver sets Refused() when the
// switch is refused (the message's result 1); the panel then keeps its old selection.
class NavigateEvent : public QEvent {
  public:
    explicit NavigateEvent(int pageId) : QEvent(UM_NAVIGATE), m_pageId(pageId) {}
    int PageId() const { return m_pageId; }
    bool Refused() const { return m_refused; }
    void SetRefused(bool refused) { m_refused = refused; }

  private:
    int m_pageId;
    bool m_refused = false;
};

// Sent by the splitter bar when a drag ends: the signed distance in pixels the bar moved.
class SplitterMovedEvent : public QEvent {
  public:
    explicit SplitterMovedEvent(int distance) : QEvent(UM_SPLITTER_MOVED), m_distance(distance) {}
    int Distance() const { return m_distance; }

  private:
    int m_distance;
};

}  // namespace vellora
