/*
 * Collects X errors for scoped traps. Each trap records the serial of the next request and
 * installs one shared handler, and the traps form a stack through g_currentTrap. The handler
 * credits an error to the innermost trap on the same display whose first serial the error reaches.
 */
#include "Platform/Display/X11ErrorTrap.h"

namespace {
X11ErrorTrap* g_currentTrap = nullptr;
}

X11ErrorTrap::X11ErrorTrap(Display* display)
    : m_display(display), m_firstSerial(NextRequest(display)), m_previousHandler(XSetErrorHandler(&handle)),
      m_outer(g_currentTrap) {
    g_currentTrap = this;
}

// Syncing first lets errors from this trap's requests arrive while it is still current. Restoring
// the stack and the handler assumes traps end in reverse order of creation.
X11ErrorTrap::~X11ErrorTrap() {
    XSync(m_display, False);
    g_currentTrap = m_outer;
    XSetErrorHandler(m_previousHandler);
}

int X11ErrorTrap::sync() {
    XSync(m_display, False);
    return m_errorCode;
}

int X11ErrorTrap::handle(Display* display, XErrorEvent* event) {
    for (auto* trap = g_currentTrap; trap; trap = trap->m_outer) {
        // Serials grow with each request, so an error at or after m_firstSerial came from a
        // request made during this trap; only the first error code is kept.
        if (trap->m_display == display && event->serial >= trap->m_firstSerial) {
            if (trap->m_errorCode == Success)
                trap->m_errorCode = event->error_code;
            return 0;
        }
    }
    // Not ours: another connection of the process (Qt's own) decides.
    auto* outermost = g_currentTrap;
    // An inner trap saved handle itself as its previous handler, so only the outermost trap holds
    // the handler that was installed before any trap.
    while (outermost && outermost->m_outer)
        outermost = outermost->m_outer;
    if (outermost && outermost->m_previousHandler)
        return outermost->m_previousHandler(display, event);
    return 0;
}
