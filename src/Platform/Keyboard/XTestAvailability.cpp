#include "Platform/Keyboard/XTestAvailability.h"

#include "Platform/Display/X11Connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

bool displayHasXTest() {
    auto connection = X11Connection::open();
    if (!connection)
        return false;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    return XTestQueryExtension(connection->display(), &eventBase, &errorBase, &major, &minor);
}
