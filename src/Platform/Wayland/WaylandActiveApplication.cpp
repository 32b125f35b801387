/*
 * Reports the active toplevel's app id and window through wlr foreign-toplevel management. The
 * manager listener creates a Toplevel for each announced handle and stores it in m_toplevels.
 * Handle events fill that Toplevel's pending fields, and done commits them. The frontmost queries
 * scan the committed state for the activated entry. Closed handles are removed and freed on the
 * spot, and the destructor frees the rest and stops the manager unless the compositor has already
 * finished it.
 */
#include "Platform/Wayland/WaylandActiveApplication.h"

#include "Platform/Wayland/SwayFocusedWindow.h"
#include "Platform/Wayland/WaylandConnection.h"

#include <wayland-client.h>
#include <wlr-foreign-toplevel-management-unstable-v1-client-protocol.h>

// One toplevel: what the compositor has said of it, applied at each `done`.
struct WaylandActiveApplication::Toplevel {
    // The back pointer lets onClosed remove the entry from its owner's list.
    WaylandActiveApplication* owner;
    zwlr_foreign_toplevel_handle_v1* handle;
    // Taken from the owner's running counter; it is local to this instance and is not a compositor
    // value.
    quint64 id;
    QString appId;
    bool activated = false;
    // The pending fields collect app id and state between events; done copies them, so queries
    // never see a half-applied update.
    QString pendingAppId;
    bool pendingActivated = false;
};

// Binding at version 3 fails when the compositor lacks the global, and then no instance is
// created.
std::unique_ptr<WaylandActiveApplication>
WaylandActiveApplication::create(WaylandConnection& connection, const SwayFocusedWindow* positions) {
    auto* manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        connection.bind(&zwlr_foreign_toplevel_manager_v1_interface, 3));
    if (!manager)
        return nullptr;
    return std::unique_ptr<WaylandActiveApplication>(
        new WaylandActiveApplication(connection, manager, positions));
}

WaylandActiveApplication::WaylandActiveApplication(WaylandConnection& connection,
                                                   zwlr_foreign_toplevel_manager_v1* manager,
                                                   const SwayFocusedWindow* positions)
    : m_connection(connection), m_manager(manager), m_positions(positions) {
    // One static listener serves every instance; `this` is the per-instance data.
    static const zwlr_foreign_toplevel_manager_v1_listener listener = {
        .toplevel = &WaylandActiveApplication::onToplevel,
        .finished = &WaylandActiveApplication::onFinished,
    };
    zwlr_foreign_toplevel_manager_v1_add_listener(m_manager, &listener, this);
    // The flush sends the queued bind request now instead of waiting for the next dispatch.
    m_connection.flush();
}

WaylandActiveApplication::~WaylandActiveApplication() {
    // Every remaining handle is destroyed and freed. The manager is stopped only if onFinished has
    // not already destroyed it and nulled m_manager.
    for (Toplevel* toplevel : std::as_const(m_toplevels)) {
        zwlr_foreign_toplevel_handle_v1_destroy(toplevel->handle);
        delete toplevel;
    }
    if (m_manager)
        zwlr_foreign_toplevel_manager_v1_stop(m_manager);
    m_connection.flush();
}

// A toplevel that is active but has no app id reports nothing.
std::optional<QString> WaylandActiveApplication::frontmostApplicationId() {
    const Toplevel* front = activated();
    if (!front || front->appId.isEmpty())
        return std::nullopt;
    return front->appId;
}

// No process id is available from these events, so this is always empty.
std::optional<qint64> WaylandActiveApplication::frontmostProcessId() {
    return std::nullopt;
}

std::optional<FrontmostWindow> WaylandActiveApplication::frontmostWindow() {
    const Toplevel* front = activated();
    if (!front)
        return std::nullopt;
    // The position comes from the sway helper when one was given; otherwise the window is reported
    // without an origin.
    return FrontmostWindow{front->id, m_positions ? m_positions->origin() : std::nullopt};
}

// The scan follows announcement order, so if several entries are marked activated, the earliest
// announced wins.
const WaylandActiveApplication::Toplevel* WaylandActiveApplication::activated() const {
    for (const Toplevel* toplevel : m_toplevels) {
        if (toplevel->activated)
            return toplevel;
    }
    return nullptr;
}

void WaylandActiveApplication::onToplevel(void* data, zwlr_foreign_toplevel_manager_v1* /*manager*/,
                                          zwlr_foreign_toplevel_handle_v1* handle) {
    // Every slot is filled, the unused ones with empty lambdas, because the library calls the
    // handler of each event it receives.
    static const zwlr_foreign_toplevel_handle_v1_listener listener = {
        .title = &WaylandActiveApplication::onTitle,
        .app_id = &WaylandActiveApplication::onAppId,
        .output_enter = [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
        .output_leave = [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
        .state = &WaylandActiveApplication::onState,
        .done = &WaylandActiveApplication::onDone,
        .closed = &WaylandActiveApplication::onClosed,
        .parent = [](void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {},
    };
    auto* self = static_cast<WaylandActiveApplication*>(data);
    // Fields follow declaration order: owner, handle, a fresh id, then empty committed and pending
    // values.
    auto* toplevel = new Toplevel{self, handle, self->m_nextId++, {}, false, {}, false};
    self->m_toplevels.append(toplevel);
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &listener, toplevel);
}

void WaylandActiveApplication::onFinished(void* data, zwlr_foreign_toplevel_manager_v1* manager) {
    auto* self = static_cast<WaylandActiveApplication*>(data);
    // After finished the manager is destroyed here and nulled, so the destructor does not stop it
    // again.
    zwlr_foreign_toplevel_manager_v1_destroy(manager);
    self->m_manager = nullptr;
}

void WaylandActiveApplication::onTitle(void* /*data*/, zwlr_foreign_toplevel_handle_v1* /*handle*/,
                                       const char* /*title*/) {}

void WaylandActiveApplication::onAppId(void* data, zwlr_foreign_toplevel_handle_v1* /*handle*/,
                                       const char* appId) {
    static_cast<Toplevel*>(data)->pendingAppId = QString::fromUtf8(appId);
}

void WaylandActiveApplication::onState(void* data, zwlr_foreign_toplevel_handle_v1* /*handle*/,
                                       wl_array* state) {
    auto* toplevel = static_cast<Toplevel*>(data);
    // Each state event replaces the previous one: the flag is cleared first, so an array without
    // the activated entry marks the toplevel inactive.
    toplevel->pendingActivated = false;
    const auto* states = static_cast<const quint32*>(state->data);
    // The array's size is in bytes, and each state is a 32-bit value.
    for (size_t i = 0; i < state->size / sizeof(quint32); ++i) {
        if (states[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED)
            toplevel->pendingActivated = true;
    }
}

// Committed values change only here; title and output events are not stored at all.
void WaylandActiveApplication::onDone(void* data, zwlr_foreign_toplevel_handle_v1* /*handle*/) {
    auto* toplevel = static_cast<Toplevel*>(data);
    toplevel->appId = toplevel->pendingAppId;
    toplevel->activated = toplevel->pendingActivated;
}

void WaylandActiveApplication::onClosed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    auto* toplevel = static_cast<Toplevel*>(data);
    // The entry leaves the list before it is freed, so later scans never reach a deleted Toplevel.
    toplevel->owner->m_toplevels.removeOne(toplevel);
    zwlr_foreign_toplevel_handle_v1_destroy(handle);
    delete toplevel;
}
