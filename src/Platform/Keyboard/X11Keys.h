#pragma once

// Qt's headers must come before Xlib's, whose macros (None, Bool, KeyPress...) clash with Qt names.
#include <QByteArrayList>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <X11/Xlib.h>
#include <vector>

// Which modifier bits the server's modifier map gives to Alt, Super and Num Lock.
struct X11ModifierMasks {
    unsigned int alt = Mod1Mask;
    unsigned int super = Mod4Mask;
    unsigned int numLock = Mod2Mask;
};

X11ModifierMasks readModifierMasks(Display* display);
// The keycodes that the modifier map lists under the masks.
std::vector<KeyCode> modifierKeycodes(Display* display, unsigned int masks);
// Posts a release for every modifier key the user still holds (the shortcut's own, say), which would
// turn the keys we post into other combinations.
void releaseHeldModifiers(Display* display);
unsigned int x11Modifiers(Qt::KeyboardModifiers modifiers, const X11ModifierMasks& masks);
// NoSymbol for keys that have no keysym here.
KeySym keysymForQtKey(Qt::Key key);
