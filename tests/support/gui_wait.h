// Waiting in the window's tests: always on a condition, never for a time.
// The bound only keeps a broken build from hanging; a loaded machine may take
// long to get there, a working one never reaches it.
#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <functional>

namespace decimora_test {

constexpr int kConditionBoundMs = 60000;

// Runs the event loop until done() holds; false when it still does not after the bound. The
// loop sleeps between events rather than spinning, so that a worker thread the condition waits
// for is not starved of a core; the ticker wakes it for conditions that another thread changes.
inline bool waitUntil(const std::function<bool()>& done, int boundMs = kConditionBoundMs) {
    QDeadlineTimer bound(boundMs);
    QTimer ticker;
    ticker.start(5);
    while (!done()) {
        if (bound.hasExpired())
            return false;
        if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
            dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

inline bool waitUntilExposed(QWidget* widget) {
    return waitUntil([widget] { return widget->windowHandle() && widget->windowHandle()->isExposed(); });
}

// Delivers everything already queued (posted events, deferred deletes, timers that are due)
// until the queue is empty, so that a check that something did not happen comes after
// whatever could have made it happen.
inline void drainEvents() {
    for (int round = 0; round < 1000; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        if (!dispatcher || !dispatcher->processEvents(QEventLoop::AllEvents))
            return;
    }
}

}  // namespace decimora_test
