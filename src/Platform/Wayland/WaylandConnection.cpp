/*
 * Owns a wl_display opened apart from Qt's and drives it from Qt socket notifiers. A read notifier
 * dispatches incoming events. A write notifier is armed only while wl_display_flush reports
 * EAGAIN, and the dispatcher's aboutToBlock flushes once per loop pass. The constructor requests
 * the registry and queues a sync whose callback sets m_ready and emits ready(), so globals seen
 * before that are only stored and later ones are also signalled. Every failure goes through
 * fail(), which stops both notifiers once and emits disconnected().
 */
#include "Platform/Wayland/WaylandConnection.h"

#include "Core/Logger.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <wayland-client.h>

// Heap record for one wl_display_sync callback; it is the listener's user data, so onSyncDone
// recovers both the connection and the continuation from it.
struct WaylandConnection::PendingSync {
    WaylandConnection* connection;
    wl_callback* callback;
    std::function<void()> done;
};

std::unique_ptr<WaylandConnection> WaylandConnection::connect() {
    // Checked first so that a session without a Wayland compositor returns nullptr instead of
    // letting wl_display_connect try libwayland's default socket name.
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return nullptr;
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        Logger::shared().warn(QString("wayland: could not connect to ") + qgetenv("WAYLAND_DISPLAY") + ": " +
                              std::strerror(errno));
        return nullptr;
    }
    return std::unique_ptr<WaylandConnection>(new WaylandConnection(display));
}

WaylandConnection::WaylandConnection(wl_display* display) : m_display(display) {
    // Static because libwayland keeps a pointer to the listener for as long as the registry lives.
    static const wl_registry_listener listener = {.global = &WaylandConnection::onGlobal,
                                                  .global_remove = &WaylandConnection::onGlobalRemove};
    const int fd = wl_display_get_fd(m_display);
    m_readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(m_readable.get(), &QSocketNotifier::activated, this, &WaylandConnection::readEvents);
    // Both notifiers watch the same fd; the write one starts disabled and only flush() enables it,
    // when the socket buffer is full, since an always-enabled write notifier would fire on every
    // pass.
    m_writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    m_writable->setEnabled(false);
    QObject::connect(m_writable.get(), &QSocketNotifier::activated, this, &WaylandConnection::flush);
    // Requests made anywhere during an event-loop pass leave together before the loop sleeps.
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                         &WaylandConnection::flush);

    // Global events arrive in later dispatches, not here; the sync queued after this request
    // completes only once the compositor has sent the globals that existed, which marks the first
    // list complete.
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &listener, this);
    sync([this] {
        m_ready = true;
        Q_EMIT ready();
    });
}

WaylandConnection::~WaylandConnection() {
    // Syncs the compositor never answered still own their callback and record, which only
    // onSyncDone frees otherwise.
    for (PendingSync* pending : std::as_const(m_pendingSyncs)) {
        wl_callback_destroy(pending->callback);
        delete pending;
    }
    if (m_registry)
        wl_registry_destroy(m_registry);
    // Pushes out whatever requests are still queued before the socket closes.
    wl_display_flush(m_display);
    wl_display_disconnect(m_display);
}

std::optional<WaylandGlobal> WaylandConnection::global(const QString& interface) const {
    for (const WaylandGlobal& global : m_globals) {
        if (global.interface == interface)
            return global;
    }
    return std::nullopt;
}

void* WaylandConnection::bind(const wl_interface* interface, quint32 version) const {
    // Looks up by interface name, so with several globals of one interface the first announced is
    // bound.
    const auto found = global(QString::fromLatin1(interface->name));
    if (!found)
        return nullptr;
    // Binds at the lower version: asking 4 of a compositor that offers 3 binds version 3.
    return wl_registry_bind(m_registry, found->name, interface, qMin(version, found->version));
}

void WaylandConnection::sync(std::function<void()> done) {
    static const wl_callback_listener listener = {.done = &WaylandConnection::onSyncDone};
    auto* pending = new PendingSync{this, wl_display_sync(m_display), std::move(done)};
    m_pendingSyncs.append(pending);
    wl_callback_add_listener(pending->callback, &listener, pending);
    // Sent at once, so the callback does not wait for the event loop to block.
    flush();
}

void WaylandConnection::flush() {
    if (m_failed)
        return;
    // Dispatching first lets listeners that queue new requests have them included in this flush.
    dispatchPending();
    // A non-negative result means everything went out. EAGAIN means the buffer is full and the
    // write notifier retries once the fd is writable. Any other error ends the connection.
    if (wl_display_flush(m_display) >= 0) {
        m_writable->setEnabled(false);
        return;
    }
    if (errno == EAGAIN) {
        m_writable->setEnabled(true);
        return;
    }
    fail();
}

void WaylandConnection::readEvents() {
    if (m_failed)
        return;
    // The socket has data, so reading does not wait.
    while (wl_display_prepare_read(m_display) != 0)
        wl_display_dispatch_pending(m_display);
    // EAGAIN here means nothing complete was read yet, which is not a failure.
    if (wl_display_read_events(m_display) < 0 && errno != EAGAIN) {
        fail();
        return;
    }
    dispatchPending();
}

void WaylandConnection::dispatchPending() {
    if (wl_display_dispatch_pending(m_display) < 0)
        fail();
}

void WaylandConnection::fail() {
    // The guard keeps a second error path from logging and emitting disconnected() again.
    if (m_failed)
        return;
    m_failed = true;
    m_readable->setEnabled(false);
    m_writable->setEnabled(false);
    // Prefers the display's own error code, falling back to errno when the display holds none.
    const int error = wl_display_get_error(m_display);
    Logger::shared().warn(QString("wayland: connection lost: ") + std::strerror(error ? error : errno));
    Q_EMIT disconnected();
}

void WaylandConnection::onGlobal(void* data, wl_registry* /*registry*/, quint32 name, const char* interface,
                                 quint32 version) {
    auto* self = static_cast<WaylandConnection*>(data);
    const WaylandGlobal global{name, QString::fromLatin1(interface), version};
    self->m_globals.append(global);
    // Globals seen before the first sync are only stored; ready() stands for them.
    if (self->m_ready)
        Q_EMIT self->globalAdded(global);
}

void WaylandConnection::onGlobalRemove(void* data, wl_registry* /*registry*/, quint32 name) {
    auto* self = static_cast<WaylandConnection*>(data);
    // A name no stored global has is ignored.
    for (qsizetype i = 0; i < self->m_globals.size(); ++i) {
        if (self->m_globals[i].name != name)
            continue;
        const WaylandGlobal gone = self->m_globals.takeAt(i);
        Q_EMIT self->globalRemoved(gone);
        return;
    }
}

void WaylandConnection::onSyncDone(void* data, wl_callback* callback, quint32 /*serial*/) {
    // The record is freed when this returns. It is unlinked and its callback destroyed before
    // done() runs, so done() may call sync() again without the list holding a stale entry.
    std::unique_ptr<PendingSync> pending(static_cast<PendingSync*>(data));
    pending->connection->m_pendingSyncs.removeOne(pending.get());
    wl_callback_destroy(callback);
    pending->done();
}
