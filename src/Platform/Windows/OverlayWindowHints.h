#pragma once

class QWidget;

// Tells the X11 window manager that window is an overlay: a notification-type window above
// the others, on every workspace, outside the task bar and pager. No effect off X11.
void markAsOverlayWindow(QWidget* window);

// Whether a compositing manager draws the screen (it owns _NET_WM_CM_S<screen>). Without one,
// translucent pixels of a window show black, so rounded windows need a shape. True off X11.
bool isCompositing();
