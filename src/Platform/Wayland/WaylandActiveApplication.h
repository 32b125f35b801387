#pragma once

#include "Platform/Windows/ActiveApplicationSource.h"

#include <QList>
#include <QString>
#include <memory>

class SwayFocusedWindow;
class WaylandConnection;
struct wl_array;
struct zwlr_foreign_toplevel_handle_v1;
struct zwlr_foreign_toplevel_manager_v1;

// The activated toplevel as the compositor lists them (zwlr_foreign_toplevel_manager_v1): its app id, and
// an id of its own for as long as it stays open. The list follows the compositor's events; the questions
// read it and never wait. The protocol tells neither the process nor where the window stands; where sway's
// IPC is at hand, it tells the latter.
class WaylandActiveApplication final : public ActiveApplicationSource {
public:
    // Nothing when the compositor lists no toplevels. `connection` is ready and outlives the source, as
    // `positions` does when given.
    static std::unique_ptr<WaylandActiveApplication> create(WaylandConnection& connection,
                                                            const SwayFocusedWindow* positions);
    ~WaylandActiveApplication() override;

    std::optional<QString> frontmostApplicationId() override;
    std::optional<qint64> frontmostProcessId() override;
    std::optional<FrontmostWindow> frontmostWindow() override;

private:
    struct Toplevel;

    WaylandActiveApplication(WaylandConnection& connection, zwlr_foreign_toplevel_manager_v1* manager,
                             const SwayFocusedWindow* positions);
    const Toplevel* activated() const;

    static void onToplevel(void* data, zwlr_foreign_toplevel_manager_v1* manager,
                           zwlr_foreign_toplevel_handle_v1* handle);
    static void onFinished(void* data, zwlr_foreign_toplevel_manager_v1* manager);
    static void onTitle(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* title);
    static void onAppId(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* appId);
    static void onState(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* state);
    static void onDone(void* data, zwlr_foreign_toplevel_handle_v1* handle);
    static void onClosed(void* data, zwlr_foreign_toplevel_handle_v1* handle);

    WaylandConnection& m_connection;
    zwlr_foreign_toplevel_manager_v1* m_manager;
    const SwayFocusedWindow* m_positions;
    QList<Toplevel*> m_toplevels;
    quint64 m_nextId = 1;
};
