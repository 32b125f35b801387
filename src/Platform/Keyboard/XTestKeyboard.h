#pragma once

#include "Platform/Keyboard/SyntheticKeyboard.h"

#include <QObject>
#include <deque>
#include <memory>

class X11Connection;
class XTestTextTyping;

// Synthetic key events through the XTest extension.
class XTestKeyboard final : public SyntheticKeyboard {
public:
    // Nothing when no X server answers; an X server without XTest gives an unavailable keyboard.
    static std::unique_ptr<XTestKeyboard> create();
    ~XTestKeyboard() override;

    bool isAvailable() const override { return m_available; }
    bool postPaste(PasteKeys keys) override;
    bool canType() const override { return m_available; }
    QFuture<bool> typeText(const QString& text) override;

private:
    XTestKeyboard(std::unique_ptr<X11Connection> connection, bool available);

    std::unique_ptr<X11Connection> m_connection;
    bool m_available;
    // Parent of the typings, which go before the connection they type on.
    QObject m_typingsContext;
    // The first one types; the others wait their turn.
    std::deque<XTestTextTyping*> m_typings;
};
