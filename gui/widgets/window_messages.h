#pragma once
// The program's own window messages. They keep their numbers as Qt event types: a "post" is
// QCoreApplication::postEvent, a "send" is QCoreApplication::sendEvent on the interface thread.

#include <QEvent>

namespace vellora {

inline constexpr QEvent::Type UM_TRAY_NOTIFY = static_cast<QEvent::Type>(10001);
inline constexpr QEvent::Type UM_SPLITTER_MOVED = static_cast<QEvent::Type>(10002);
inline constexpr QEvent::Type UM_UPDATE_STATUS = static_cast<QEvent::Type>(10024);
inline constexpr QEvent::Type UM_NAVIGATE = static_cast<QEvent::Type>(10035);

// Between the workers, the exit sequence and the progress window.
inline constexpr QEvent::Type UM_WORKER_DONE = static_cast<QEvent::Type>(10070);
inline constexpr QEvent::Type UM_WORKER_STOP = static_cast<QEvent::Type>(10080);
inline constexpr QEvent::Type UM_WORKER_SUSPEND = static_cast<QEvent::Type>(10085);
inline constexpr QEvent::Type UM_WORKER_RESUME = static_cast<QEvent::Type>(10090);
inline constexpr QEvent::Type UM_PROGRESS_TITLE = static_cast<QEvent::Type>(10092);
inline constexpr QEvent::Type UM_PROGRESS_ITEM = static_cast<QEvent::Type>(10096);
inline constexpr QEvent::Type UM_PROGRESS_COUNT = static_cast<QEvent::Type>(10098);

}  // namespace vellora
