/*
 * Opens a separate Xlib connection to the same X server Qt uses. The connection is owned by one
 * X11Connection and closed in its destructor, and its socket descriptor lets callers watch for
 * events.
 */
#include "Platform/Display/X11Connection.h"

#include "Core/Logger.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <X11/Xlib.h>

namespace {

// The server Qt talks to, which -display may have chosen over $DISPLAY.
QByteArray applicationDisplayName() {
    // With no application object or a platform other than X11, the name falls back to $DISPLAY.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->display())
        return qgetenv("DISPLAY");
    return XDisplayString(x11->display());
}

} // namespace

std::unique_ptr<X11Connection> X11Connection::open() {
    const auto name = applicationDisplayName();
    Display* display = XOpenDisplay(name.constData());
    if (!display) {
        Logger::shared().warn("X display could not be opened (" + QString::fromLocal8Bit(name) + ")");
        return nullptr;
    }
    // Only open constructs the object, and only with a display that opened, so m_display is never
    // null; the object alone closes it.
    return std::unique_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::~X11Connection() {
    XCloseDisplay(m_display);
}

unsigned long X11Connection::rootWindow() const {
    return DefaultRootWindow(m_display);
}

int X11Connection::fileDescriptor() const {
    return ConnectionNumber(m_display);
}
