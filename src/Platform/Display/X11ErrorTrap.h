#pragma once

// Qt's headers must come before Xlib's, whose macros (None, Bool, KeyPress...) clash with Qt names.
#include <QByteArrayList>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <X11/Xlib.h>

// Catches the X errors that the requests made during its lifetime cause on one connection, instead
// of Xlib's default handler, which ends the process. Main thread only.
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(Display* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits until the server has handled every request so far; the first error's code, or Success.
    int sync();

private:
    static int handle(Display* display, XErrorEvent* event);

    Display* m_display;
    unsigned long m_firstSerial;
    XErrorHandler m_previousHandler;
    X11ErrorTrap* m_outer;
    int m_errorCode = Success;
};
