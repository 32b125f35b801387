// A bare X window with no toolkit and no accessibility, like a terminal: on Ctrl+V it asks for the
// clipboard as UTF-8 text, after the delay in milliseconds given as its argument, and prints
// "text:<contents>". Prints "window:<id>" once shown and stays until its standard input closes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/select.h>
#include <unistd.h>

// Stdout is the only channel to the test: a "window:" line when ready and a "text:" line per
// paste.
int main(int argc, char** argv) {
    // A missing argument means no delay; a non-numeric one also parses as 0.
    long delayMs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 200, 100, 0, 0, 0);
    // Only key presses are selected; SelectionNotify is sent to the requesting window regardless
    // of its event mask.
    XSelectInput(display, window, KeyPressMask);
    XMapWindow(display, window);
    // The sync makes the server create and map the window before its id is printed for the test to
    // target.
    XSync(display, False);
    Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    // The clipboard owner stores the converted text in this property on our window.
    Atom property = XInternAtom(display, "PASTED", False);
    std::printf("window:%lu\n", window);
    std::fflush(stdout);

    bool pasteDue = false;
    timeval dueIn{};
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            // Keysym index 0 ignores Shift, so Ctrl+Shift+V starts a paste as well as Ctrl+V.
            if (event.type == KeyPress && (event.xkey.state & ControlMask) &&
                XLookupKeysym(&event.xkey, 0) == XK_v) {
                pasteDue = true;
                // The delay is split into seconds and microseconds, e.g. 1500 ms gives {1,
                // 500000}; a repeated Ctrl+V restarts it.
                dueIn = {delayMs / 1000, (delayMs % 1000) * 1000};
            } else if (event.type == SelectionNotify && event.xselection.property == property) {
                Atom type;
                int format;
                unsigned long count, left;
                unsigned char* data = nullptr;
                // Deleting the property after reading means the next paste starts empty; the
                // length is in 32-bit units, so up to 4 MiB is read.
                XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type,
                                   &format, &count, &left, &data);
                // The string is built from count bytes, so embedded or missing terminators do not
                // change what is printed.
                std::printf("text:%s\n",
                            data ? std::string(reinterpret_cast<char*>(data), count).c_str() : "");
                std::fflush(stdout);
                XFree(data);
            }
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(ConnectionNumber(display), &readable);
        FD_SET(STDIN_FILENO, &readable);
        // The full delay is copied in on each pass, so any X event that wakes select before it
        // ends restarts the countdown.
        timeval wait = dueIn;
        int ready =
            select(ConnectionNumber(display) + 1, &readable, nullptr, nullptr, pasteDue ? &wait : nullptr);
        // End of file or an error on standard input ends the loop; any data read there is
        // discarded.
        if (FD_ISSET(STDIN_FILENO, &readable)) {
            char buffer[64];
            if (read(STDIN_FILENO, buffer, sizeof(buffer)) <= 0)
                break;
        }
        // A return of 0 means the timeout passed with nothing readable, so the paste is now due.
        if (pasteDue && ready == 0) {
            pasteDue = false;
            // Asks the clipboard owner for UTF-8 text, answered later by the SelectionNotify
            // handled above.
            XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
            XFlush(display);
        }
    }
    XCloseDisplay(display);
    return 0;
}
