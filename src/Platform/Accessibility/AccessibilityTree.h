#pragma once

#include <QFuture>
#include <QRect>
#include <QString>
#include <optional>

// The element that has the keyboard focus, as the accessibility tree describes it.
struct FocusedElement {
    QString role;                     // the role's name, e.g. "text", "entry", "password text"
    bool editable = false;            // carries the editable state
    bool editableText = false;        // implements the editable-text interface
    std::optional<QRect> caretRect;   // the character before the caret, screen coordinates
    std::optional<QRect> elementRect; // the whole element, screen coordinates

    bool operator==(const FocusedElement&) const = default;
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
