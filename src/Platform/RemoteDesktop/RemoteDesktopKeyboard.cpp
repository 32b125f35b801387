#include "Platform/RemoteDesktop/RemoteDesktopKeyboard.h"

#include "Platform/RemoteDesktop/RemoteDesktopSession.h"

#include <QList>

namespace {

// X keysyms (xkbcommon-keysyms.h).
constexpr int kShiftL = 0xffe1;
constexpr int kControlL = 0xffe3;
constexpr int kInsert = 0xff63;
constexpr int kV = 0x0076;

// Modifiers first, the key last.
QList<int> chord(PasteKeys keys) {
    switch (keys) {
    case PasteKeys::ControlV:
        return {kControlL, kV};
    case PasteKeys::ControlShiftV:
        return {kControlL, kShiftL, kV};
    case PasteKeys::ShiftInsert:
        return {kShiftL, kInsert};
    }
    return {};
}

} // namespace

bool RemoteDesktopKeyboard::isAvailable() const {
    return m_session.status() == RemoteDesktopSession::Status::started;
}

bool RemoteDesktopKeyboard::postPaste(PasteKeys keys) {
    if (!isAvailable())
        return false;
    const auto keysyms = chord(keys);
    for (int keysym : keysyms)
        m_session.notifyKeysym(keysym, true);
    for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it)
        m_session.notifyKeysym(*it, false);
    return true;
}
