#pragma once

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
    // Whether the accessibility bus can be reached at all.
    virtual bool isAvailable() = 0;
    // Nothing when no application reports a focused element in its active window, or on timeout.
    virtual std::optional<FocusedElement> focusedElement() = 0;
};
