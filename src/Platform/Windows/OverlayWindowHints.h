#pragma once

class QWidget;

// Tells the X11 window manager that window is an overlay: a notification-type window above
// the others, on every workspace, outside the task bar and pager. No effect off X11.
void markAsOverlayWindow(QWidget* window);
