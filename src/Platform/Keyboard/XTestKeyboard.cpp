#include "Platform/Keyboard/XTestKeyboard.h"

#include "Core/Logger.h"
#include "Platform/Display/X11Connection.h"
#include "Platform/Display/X11ErrorTrap.h"
#include "Platform/Keyboard/X11Keys.h"
#include "Platform/Keyboard/XTestTextTyping.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// The V key's position on a PC keyboard, for layouts whose symbols include no "v".
constexpr KeyCode kPcKeycodeV = 55;

} // namespace

std::unique_ptr<XTestKeyboard> XTestKeyboard::create() {
    auto connection = X11Connection::open();
    if (!connection)
        return nullptr;
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    bool available = XTestQueryExtension(connection->display(), &event, &error, &major, &minor);
    if (!available)
        Logger::shared().warn("The X server has no XTest extension: synthetic paste is unavailable");
    return std::unique_ptr<XTestKeyboard>(new XTestKeyboard(std::move(connection), available));
}

XTestKeyboard::XTestKeyboard(std::unique_ptr<X11Connection> connection, bool available)
    : m_connection(std::move(connection)), m_available(available) {}

XTestKeyboard::~XTestKeyboard() = default;

bool XTestKeyboard::postPaste(PasteKeys keys) {
    if (!m_available)
        return false;
    Display* display = m_connection->display();
    KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    KeyCode v = XKeysymToKeycode(display, XK_v);
    if (v == 0)
        v = kPcKeycodeV;
    const bool withControl = keys != PasteKeys::ShiftInsert;
    const bool withShift = keys != PasteKeys::ControlV;
    const KeyCode key = keys == PasteKeys::ShiftInsert ? XKeysymToKeycode(display, XK_Insert) : v;
    if (key == 0 || (withControl && control == 0) || (withShift && shift == 0))
        return false;

    X11ErrorTrap trap(display);
    releaseHeldModifiers(display);
    if (withControl)
        XTestFakeKeyEvent(display, control, True, CurrentTime);
    if (withShift)
        XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    if (withShift)
        XTestFakeKeyEvent(display, shift, False, CurrentTime);
    if (withControl)
        XTestFakeKeyEvent(display, control, False, CurrentTime);
    if (int error = trap.sync(); error != Success) {
        Logger::shared().warn(QString("Synthetic paste failed with X error %1").arg(error));
        return false;
    }
    return true;
}

QFuture<bool> XTestKeyboard::typeText(const QString& text) {
    if (!m_available)
        return QtFuture::makeReadyFuture(false);
    // One at a time: the spare keycodes are shared, and the keys of two texts must not interleave.
    auto* typing = new XTestTextTyping(m_connection->display(), text, &m_typingsContext);
    // Queued: the next one starts once this one has returned from its last step.
    QObject::connect(
        typing, &XTestTextTyping::finished, &m_typingsContext,
        [this, typing] {
            m_typings.pop_front();
            typing->deleteLater();
            if (!m_typings.empty())
                m_typings.front()->start();
        },
        Qt::QueuedConnection);
    m_typings.push_back(typing);
    if (m_typings.size() == 1)
        typing->start();
    return typing->future();
}
