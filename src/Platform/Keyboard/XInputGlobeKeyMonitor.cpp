#include "Platform/Keyboard/XInputGlobeKeyMonitor.h"

#include "Core/Logger.h"
#include "Platform/Display/X11Connection.h"
#include "Platform/Display/X11ErrorTrap.h"

#include <QSocketNotifier>
#include <QTimer>
#include <X11/XF86keysym.h>
#include <X11/extensions/XInput2.h>
#include <algorithm>

namespace {
// XF86XK_Fn: the evdev KEY_FN symbol, spelled out since older headers lack the macro it uses.
constexpr KeySym kFnKeysym = 0x10081000 + 0x1d0;
} // namespace

XInputGlobeKeyMonitor::XInputGlobeKeyMonitor(QObject* parent) : QObject(parent) {}

XInputGlobeKeyMonitor::~XInputGlobeKeyMonitor() {
    stop();
}

bool XInputGlobeKeyMonitor::start(Handler handler) {
    m_handler = std::move(handler);
    if (m_connection)
        return true;
    auto connection = X11Connection::open();
    if (!connection)
        return false;
    Display* display = connection->display();
    int event = 0;
    int error = 0;
    // From 2.1 on, raw events reach us even while another client grabs the keyboard, so a release
    // during a menu's or a locker's grab is not lost.
    int major = 2;
    int minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &m_opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        Logger::shared().warn("Globe key: the X server has no XInput2; the Globe key option has no effect");
        return false;
    }
    std::vector<unsigned int> keycodes;
    for (KeySym keysym : {kFnKeysym, KeySym(XF86XK_WakeUp)})
        if (KeyCode keycode = XKeysymToKeycode(display, keysym))
            keycodes.push_back(keycode);
    if (keycodes.empty()) {
        Logger::shared().warn(
            "Globe key: this keyboard does not report an Fn key; the Globe key option has no effect");
        return false;
    }

    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
    X11ErrorTrap trap(display);
    XISelectEvents(display, connection->rootWindow(), &mask, 1);
    if (trap.sync() != Success) {
        Logger::shared().warn("Globe key: raw key events could not be selected");
        return false;
    }
    m_fnKeycodes = std::move(keycodes);
    m_connection = std::move(connection);
    m_notifier = new QSocketNotifier(m_connection->fileDescriptor(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &XInputGlobeKeyMonitor::processEvents);
    QTimer::singleShot(0, this, &XInputGlobeKeyMonitor::processEvents);
    return true;
}

void XInputGlobeKeyMonitor::stop() {
    if (m_notifier) {
        // stop() may run inside the notifier's own signal.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    m_connection.reset();
    m_fnKeycodes.clear();
    m_down = false;
}

void XInputGlobeKeyMonitor::processEvents() {
    if (!m_connection)
        return;
    Display* display = m_connection->display();
    while (m_connection && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != m_opcode || !XGetEventData(display, cookie))
            continue;
        bool isKey = cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease;
        bool down = cookie->evtype == XI_RawKeyPress;
        auto keycode = static_cast<unsigned int>(static_cast<XIRawEvent*>(cookie->data)->detail);
        XFreeEventData(display, cookie);
        if (!isKey || std::find(m_fnKeycodes.begin(), m_fnKeycodes.end(), keycode) == m_fnKeycodes.end())
            continue;
        // Raw events repeat while the key is held: only a change of state counts.
        if (down == m_down)
            continue;
        m_down = down;
        if (m_handler)
            m_handler(down);
    }
}
