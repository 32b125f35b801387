#pragma once

#include "Platform/Accessibility/AccessibilityTree.h"

#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>

class AtspiFocusSession;

// The focused element through AT-SPI, on a thread of its own: it follows the focus-change events of
// every application, so a query asks one object for its role, states and caret; only when no event
// named the element in the active application is that application's active window searched, within
// a deadline. Every call is bounded by a timeout, and the caller never waits.
class AtspiFocusTracker final : public AccessibilityTree {
public:
    explicit AtspiFocusTracker(FocusCoordinates coordinates = FocusCoordinates::ScreenWhereTheToolkitKnows,
                               std::chrono::milliseconds callTimeout = std::chrono::milliseconds(250),
                               std::chrono::milliseconds searchDeadline = std::chrono::milliseconds(1500));
    ~AtspiFocusTracker() override;

    bool isAvailable() override;
    QFuture<std::optional<FocusedElement>> focusedElement(std::optional<qint64> process) override;

private:
    QThread m_thread;
    AtspiFocusSession* m_session;
    std::shared_ptr<std::atomic<bool>> m_reachable = std::make_shared<std::atomic<bool>>(true);
};
