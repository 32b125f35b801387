#pragma once

#include "Platform/Keyboard/SyntheticKeyboard.h"

class RemoteDesktopSession;

// The paste chord through the desktop portal's RemoteDesktop keyboard, by keysym, so the compositor finds
// the keys in whatever layout the user types with. Available while the session is started; a session the
// desktop closed, or a portal that left the bus, posts nothing and the text stays on the clipboard.
class RemoteDesktopKeyboard final : public SyntheticKeyboard {
public:
    // `session` outlives the keyboard.
    explicit RemoteDesktopKeyboard(RemoteDesktopSession& session) : m_session(session) {}

    bool isAvailable() const override;
    bool postPaste(PasteKeys keys) override;
    // Keysyms go through the compositor's layout, which may lack a character: a password could arrive
    // changed, so none is typed this way.
    bool canType() const override { return false; }
    QFuture<bool> typeText(const QString&) override { return QtFuture::makeReadyFuture(false); }

private:
    RemoteDesktopSession& m_session;
};
