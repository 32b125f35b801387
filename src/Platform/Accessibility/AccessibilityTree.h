#pragma once

#include <QFuture>
#include <QPoint>
#include <QRect>
#include <QString>
#include <optional>

// Whether a toolkit can report where things stand on the screen. On Wayland no client knows where its
// window is, so every toolkit answers relative to its window.
enum class FocusCoordinates { ScreenWhereTheToolkitKnows, WindowOnly };

// The element that has the keyboard focus, as the accessibility tree describes it.
struct FocusedElement {
    QString role;                     // the role's name, e.g. "text", "entry", "password text"
    bool editable = false;            // carries the editable state
    bool editableText = false;        // implements the editable-text interface
    std::optional<QRect> caretRect;   // the character before the caret, screen coordinates
    std::optional<QRect> elementRect; // the whole element, screen coordinates
    // The toolkit knows no screen coordinates (GTK 4): both rectangles are relative to the window.
    bool windowRelative = false;
    // Which element it is, to tell whether the focus has moved since; empty when unknown.
    QString object;

    bool operator==(const FocusedElement&) const = default;

    // The element with its rectangles on the screen, given where its window stands.
    FocusedElement onScreen(const std::optional<QPoint>& windowOrigin) const {
        if (!windowRelative)
            return *this;
        FocusedElement moved = *this;
        moved.windowRelative = false;
        for (auto* rect : {&moved.caretRect, &moved.elementRect}) {
            if (*rect && windowOrigin)
                (*rect)->translate(*windowOrigin);
            else
                rect->reset();
        }
        return moved;
    }
};

class AccessibilityTree {
public:
    virtual ~AccessibilityTree() = default;
    // Whether the accessibility bus can be reached at all, as last seen; never waits.
    virtual bool isAvailable() = 0;
    // The focused element of the application running as `process` (the active window's; any
    // application when unknown), answered off the calling thread. Nothing when none reports one, or
    // on timeout.
    virtual QFuture<std::optional<FocusedElement>> focusedElement(std::optional<qint64> process) = 0;
};
