#pragma once

#include "Platform/Accessibility/AccessibilityTrust.h"

// Trusted when the display offers XTEST, which the paste keystroke needs. X11 asks no permission
// beyond that; the AT-SPI bus only tells where the focus is, and a session without it still pastes.
class XTestAccessibilityTrust final : public AccessibilityTrust {
    Q_OBJECT
public:
    explicit XTestAccessibilityTrust(QObject* parent = nullptr);

    bool isTrusted() const override { return m_trusted; }
    // An extension does not come and go while the server runs: nothing to look at again.
    void update() override {}
    bool checkTrusted() override { return m_trusted; }

private:
    bool m_trusted;
};
