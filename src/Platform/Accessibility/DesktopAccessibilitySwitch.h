#pragma once

// Asks the desktop to turn its accessibility support on (org.a11y.Status IsEnabled), as assistive
// tools do: Qt, GTK, Chromium and Firefox publish their focused fields only while it is on, and the
// paste needs to see them. Asynchronous; a desktop without the accessibility bus is left alone.
void enableDesktopAccessibility();
