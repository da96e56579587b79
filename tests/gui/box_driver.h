#pragma once
// Answers the next message or question box that opens, as a person would, from the interface
// thread's event loop (the code under test is blocked inside the box's own loop or waiting in a
// worker thread).

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace vellora::testing {

// Calls `act` once a visible box of type Box is the active modal window.
template <class Box>
void OnNextBox(std::function<void(Box*)> act) {
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        auto* box = qobject_cast<Box*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        timer->stop();
        timer->deleteLater();
        act(box);
    });
    timer->start();
}

}  // namespace vellora::testing
