#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;
struct wl_callback;
struct wl_display;
struct wl_interface;
struct wl_registry;

// One global the compositor offers: its interface name, at the version it implements.
struct WaylandGlobal {
    quint32 name = 0;
    QString interface;
    quint32 version = 0;

    bool operator==(const WaylandGlobal&) const = default;
};

// A connection of our own to the Wayland compositor, apart from Qt's (which may not exist: Qt can show on
// XWayland), dispatched from the Qt event loop. The socket is read only when it has data and written before
// the loop sleeps, so the main thread never waits on the compositor.
class WaylandConnection final : public QObject {
    Q_OBJECT

public:
    // Nothing when WAYLAND_DISPLAY names no compositor that accepts us. The globals follow with ready().
    static std::unique_ptr<WaylandConnection> connect();
    ~WaylandConnection() override;

    wl_display* display() const { return m_display; }
    bool isReady() const { return m_ready; }
    bool isConnected() const { return m_display && !m_failed; }
    QList<WaylandGlobal> globals() const { return m_globals; }
    std::optional<WaylandGlobal> global(const QString& interface) const;
    // The first global of that interface bound at the lower of its version and ours; nullptr when the
    // compositor has none.
    void* bind(const wl_interface* interface, quint32 version) const;
    // Runs `done` on the main thread once the compositor has handled every request sent before it.
    void sync(std::function<void()> done);
    // Sends what is queued; what the socket cannot take now goes when it can.
    void flush();

Q_SIGNALS:
    // The first list of globals is complete.
    void ready();
    void globalAdded(const WaylandGlobal& global);
    void globalRemoved(const WaylandGlobal& global);
    // The compositor went away or ended the connection on a protocol error.
    void disconnected();

private:
    explicit WaylandConnection(wl_display* display);
    void readEvents();
    void dispatchPending();
    void fail();

    static void onGlobal(void* data, wl_registry* registry, quint32 name, const char* interface,
                         quint32 version);
    static void onGlobalRemove(void* data, wl_registry* registry, quint32 name);
    static void onSyncDone(void* data, wl_callback* callback, quint32 serial);

    struct PendingSync;

    wl_display* m_display;
    wl_registry* m_registry = nullptr;
    std::unique_ptr<QSocketNotifier> m_readable;
    std::unique_ptr<QSocketNotifier> m_writable;
    QList<WaylandGlobal> m_globals;
    QList<PendingSync*> m_pendingSyncs;
    bool m_ready = false;
    bool m_failed = false;
};
