// A mapped top-level X window without WM_CLASS or any application id, for the active-window tests.
// Prints "window:<id>" and stays until its standard input closes.
#include <X11/Xlib.h>
#include <cstdio>
#include <unistd.h>

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 200, 100, 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);
    std::printf("window:%lu\n", window);
    std::fflush(stdout);
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof(buffer)) > 0) {
    }
    XCloseDisplay(display);
    return 0;
}
