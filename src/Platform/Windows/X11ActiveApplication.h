#pragma once

#include "Platform/Windows/ActiveApplicationSource.h"

#include <memory>

class X11Connection;

// The window manager's active window (_NET_ACTIVE_WINDOW), else the window with the input focus,
// named by its desktop-file id (_GTK_APPLICATION_ID, _KDE_NET_WM_DESKTOP_FILE) or its WM_CLASS, and
// its process by _NET_WM_PID. A dialog without an id of its own (WM_TRANSIENT_FOR) is its parent's.
class X11ActiveApplication final : public ActiveApplicationSource {
public:
    // Nothing when no X server answers.
    static std::unique_ptr<X11ActiveApplication> create();
    ~X11ActiveApplication() override;

    std::optional<QString> frontmostApplicationId() override;
    std::optional<qint64> frontmostProcessId() override;
    std::optional<FrontmostWindow> frontmostWindow() override;

private:
    explicit X11ActiveApplication(std::unique_ptr<X11Connection> connection);

    std::unique_ptr<X11Connection> m_connection;
};
