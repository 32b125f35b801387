#include "Platform/Display/X11Connection.h"

#include "Core/Logger.h"

#include <X11/Xlib.h>

std::unique_ptr<X11Connection> X11Connection::open() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        Logger::shared().warn("X display could not be opened (DISPLAY=" + qEnvironmentVariable("DISPLAY") +
                              ")");
        return nullptr;
    }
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
