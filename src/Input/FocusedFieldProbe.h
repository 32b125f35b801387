#pragma once

#include "Platform/Keyboard/SyntheticKeyboard.h"

#include <QFuture>
#include <QRect>
#include <QString>
#include <optional>

class AccessibilityTree;
class ActiveApplicationSource;
struct FocusedElement;

struct FocusedFieldProbeResult {
    bool hasEditableFocus = false;
    std::optional<QString> bundleIdentifier;
    // Where the caret stands on the screen, for the overlay; nothing when unknown.
    std::optional<QRect> caretRect;
    // The chord the target pastes with.
    PasteKeys pasteKeys = PasteKeys::ControlV;
    // The window in front; the text is pasted only while it still is.
    std::optional<quint64> window;
    // A password field: its text is never stored, and is typed, never put on the clipboard.
    bool passwordField = false;
    // The focused element, where the accessibility tree tells which it is.
    std::optional<QString> field;

    bool operator==(const FocusedFieldProbeResult&) const = default;
};

// Which application is in front and whether its focused element takes text. Never prompts.
class FocusedFieldProbe {
public:
    FocusedFieldProbe(ActiveApplicationSource& applications, AccessibilityTree& accessibility);

    // Main thread. The application is read at once; the focused element is asked for off the main
    // thread, bounded by the accessibility tree's timeouts.
    QFuture<FocusedFieldProbeResult> probe() const;

    static bool takesText(const FocusedElement& element);

private:
    ActiveApplicationSource& m_applications;
    AccessibilityTree& m_accessibility;
};
