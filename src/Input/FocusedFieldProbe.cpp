/*
 * Describes where a dictation's text would go. The frontmost application, its window and a paste
 * chord are read at once. When the accessibility tree is available, the focused element adds
 * editability, a refined chord, the caret, the password flag and the field's identity. Without the
 * tree, or when it finds no element, the result keeps only the application part.
 */
#include "Input/FocusedFieldProbe.h"

#include "Input/PasteKeysChoice.h"
#include "Platform/Accessibility/AccessibilityTree.h"
#include "Platform/Windows/ActiveApplicationSource.h"

#include <QStringList>

FocusedFieldProbe::FocusedFieldProbe(ActiveApplicationSource& applications, AccessibilityTree& accessibility)
    : m_applications(applications), m_accessibility(accessibility) {}

QFuture<FocusedFieldProbeResult> FocusedFieldProbe::probe() const {
    FocusedFieldProbeResult result;
    result.bundleIdentifier = m_applications.frontmostApplicationId();
    // Chosen from the application alone first, then replaced by one that also weighs the role once
    // an element is known.
    result.pasteKeys = pasteKeysFor({}, result.bundleIdentifier);
    const auto window = m_applications.frontmostWindow();
    if (window)
        result.window = window->id;
    if (!m_accessibility.isAvailable())
        return QtFuture::makeReadyFuture(result);
    return m_accessibility.focusedElement(m_applications.frontmostProcessId())
        .then(QtFuture::Launch::Sync, [result, window](const std::optional<FocusedElement>& element) mutable {
            if (!element)
                return result;
            result.hasEditableFocus = takesText(*element);
            result.pasteKeys = pasteKeysFor(element->role, result.bundleIdentifier);
            // Placed using the window origin read before the query, when a window was known.
            result.caretRect = element->onScreen(window ? window->origin : std::nullopt).caretRect;
            result.passwordField = element->role == "password text";
            if (!element->object.isEmpty())
                result.field = element->object;
            return result;
        });
}

// A listed role is enough. Any other element, combo boxes included, takes text only when it is
// flagged editable.
bool FocusedFieldProbe::takesText(const FocusedElement& element) {
    // Text fields, text areas and password fields by role. A combo box takes text only when it can be
    // typed into: a plain drop-down has the role too.
    static const QStringList textRoles{"text", "entry", "password text"};
    if (textRoles.contains(element.role))
        return true;
    return element.editable || element.editableText;
}
