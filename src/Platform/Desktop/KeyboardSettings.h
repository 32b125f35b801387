#pragma once

// Starts the desktop's keyboard settings: the first settings program on PATH that starts (GNOME, KDE
// Plasma, Xfce, MATE), each tried only when the one before could not start. Nothing is reported when
// none starts: the button that asks for it simply does nothing.
void openKeyboardSettings();
