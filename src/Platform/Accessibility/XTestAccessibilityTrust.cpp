/*
 * Trust is decided once, at construction, from whether the display has XTEST; a warning is logged
 * when it lacks it.
 */
#include "Platform/Accessibility/XTestAccessibilityTrust.h"

#include "Core/Logger.h"
#include "Platform/Keyboard/XTestAvailability.h"

XTestAccessibilityTrust::XTestAccessibilityTrust(QObject* parent)
    : AccessibilityTrust(parent), m_trusted(displayHasXTest()) {
    if (!m_trusted)
        Logger::shared().warn("Accessibility unavailable: the display offers no XTEST extension");
}
