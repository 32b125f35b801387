#pragma once

#include <memory>

struct _XDisplay;

// A connection of our own to the X server the application shows on, apart from Qt's, so that our grabs,
// property reads and synthetic events never disturb the toolkit's event queue.
class X11Connection {
public:
    // Nothing, with a warning, when no X server answers.
    static std::unique_ptr<X11Connection> open();
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    _XDisplay* display() const { return m_display; }
    unsigned long rootWindow() const;
    int fileDescriptor() const;

private:
    explicit X11Connection(_XDisplay* display) : m_display(display) {}

    _XDisplay* m_display;
};
