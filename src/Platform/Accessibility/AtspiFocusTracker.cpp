/*
 * Hands every query to an AtspiFocusSession that lives on a thread of its own, so the caller gets
 * a QFuture at once and never blocks on the bus. The session connects right after construction,
 * and each query calls connectToBus() again before asking. Each connect result is stored in a
 * shared atomic that isAvailable() reads. Destruction quits and joins the thread, and the thread's
 * finished signal deletes the session.
 */
#include "Platform/Accessibility/AtspiFocusTracker.h"

#include "Platform/Accessibility/AtspiFocusSession.h"

#include <QPromise>

AtspiFocusTracker::AtspiFocusTracker(FocusCoordinates coordinates, std::chrono::milliseconds callTimeout,
                                     std::chrono::milliseconds searchDeadline)
    : m_session(new AtspiFocusSession(coordinates, callTimeout, searchDeadline)) {
    m_thread.setObjectName("AT-SPI focus");
    m_session->moveToThread(&m_thread);
    // The session is deleted through the thread's finished signal rather than from this thread,
    // where it might still be inside a blocking call.
    QObject::connect(&m_thread, &QThread::finished, m_session, &QObject::deleteLater);
    m_thread.start();
    // Subscribed from the start: the focus changes before the first press are the ones that count.
    QMetaObject::invokeMethod(
        m_session, [session = m_session, reachable = m_reachable] { *reachable = session->connectToBus(); },
        Qt::QueuedConnection);
}

AtspiFocusTracker::~AtspiFocusTracker() {
    m_thread.quit();
    m_thread.wait();
}

// Starts true, so the tracker counts as available until a connect attempt on the session thread
// has failed.
bool AtspiFocusTracker::isAvailable() {
    return *m_reachable;
}

QFuture<std::optional<FocusedElement>> AtspiFocusTracker::focusedElement(std::optional<qint64> process) {
    // Dropped unanswered when the thread stops first: the future then ends cancelled.
    auto promise = std::make_shared<QPromise<std::optional<FocusedElement>>>();
    promise->start();
    auto future = promise->future();
    QMetaObject::invokeMethod(
        m_session,
        [session = m_session, reachable = m_reachable, promise, process] {
            // A bus that was down at the last query is tried again here, and the outcome updates
            // what isAvailable() reports.
            const bool connected = session->connectToBus();
            *reachable = connected;
            // An unreachable bus gives an empty result, not a failed future.
            promise->addResult(connected ? session->focusedElement(process) : std::nullopt);
            promise->finish();
        },
        Qt::QueuedConnection);
    return future;
}
