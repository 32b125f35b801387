/*
 * Emits activated when Qt reports this application active and, when DISPLAY is set, when the root
 * window's _NET_ACTIVE_WINDOW property changes. It opens its own X connection, asks for
 * property-change events on the root, and drains them whenever a socket notifier sees that
 * connection readable. Both paths emit the same signal, so listeners cannot tell them apart.
 */
#include "Platform/Windows/DesktopActivationSource.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

DesktopActivationSource::DesktopActivationSource(QObject* parent) : ActivationSource(parent) {
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            Q_EMIT activated();
    });
    watchActiveWindow();
}

DesktopActivationSource::~DesktopActivationSource() {
    if (m_connection)
        xcb_disconnect(m_connection);
}

void DesktopActivationSource::watchActiveWindow() {
    // Without DISPLAY no X connection is opened, and only Qt's state changes are watched.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    m_connection = xcb_connect(nullptr, nullptr);
    // xcb_connect returns a connection object even on failure; it stays in m_connection so that
    // the destructor disconnects it.
    if (xcb_connection_has_error(m_connection))
        return;
    const char* name = "_NET_ACTIVE_WINDOW";
    auto cookie = xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(m_connection, cookie, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    if (!reply || !screen) {
        std::free(reply);
        return;
    }
    m_activeWindowAtom = reply->atom;
    std::free(reply);
    m_rootWindow = screen->root;

    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Sets this connection's own event mask on the root; other clients' masks are separate.
    xcb_change_window_attributes(m_connection, m_rootWindow, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_connection);
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
}

void DesktopActivationSource::readEvents() {
    bool activeWindowChanged = false;
    // One notifier wakeup can bring several events, so every queued event is read and freed.
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        // 0x7f clears the bit that marks events sent with SendEvent.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
            activeWindowChanged |= property->window == m_rootWindow && property->atom == m_activeWindowAtom;
        }
        std::free(event);
    }
    // A lost X connection leaves the notifier firing on a dead socket.
    if (xcb_connection_has_error(m_connection))
        m_notifier->setEnabled(false);
    // Several changes in one batch emit the signal only once.
    if (activeWindowChanged)
        Q_EMIT activated();
}
