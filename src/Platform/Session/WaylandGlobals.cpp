/*
 * Lets the Wayland connection finish its first registry round before its globals are read, running
 * a local event loop that ends on whichever comes first: ready, disconnected or the budget.
 */
#include "Platform/Session/WaylandGlobals.h"

#include <QEventLoop>
#include <QTimer>

QList<WaylandGlobal> waitForWaylandGlobals(WaylandConnection& connection, std::chrono::milliseconds budget) {
    // No wait happens when the list is already complete or the connection is gone; whatever
    // globals exist are returned at once.
    if (!connection.isReady() && connection.isConnected()) {
        QEventLoop loop;
        QTimer::singleShot(budget, &loop, &QEventLoop::quit);
        QObject::connect(&connection, &WaylandConnection::ready, &loop, &QEventLoop::quit);
        QObject::connect(&connection, &WaylandConnection::disconnected, &loop, &QEventLoop::quit);
        // Keyboard and mouse events stay queued until the loop ends; other events, timers
        // included, keep running.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return connection.globals();
}
