#pragma once
// Waiting helpers for the screenshot drivers: the program under Xvfb paints and docks its windows
// asynchronously, so a driver lets the event loop run until what it photographs is there.

#include <QEventLoop>
#include <QTimer>
#include <functional>

inline void Wait(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

inline bool WaitFor(const std::function<bool()>& done, int milliseconds = 20000) {
    for (int waited = 0; waited < milliseconds; waited += 20) {
        if (done()) {
            return true;
        }
        Wait(20);
    }
    return done();
}
