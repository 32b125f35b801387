#pragma once

#include <QColor>
#include <optional>

// The foreground colour the system tray asks its icons to use (_NET_SYSTEM_TRAY_COLORS of the tray
// manager); nothing when no tray runs, it offers none, or off X11.
std::optional<QColor> systemTrayForeground();
