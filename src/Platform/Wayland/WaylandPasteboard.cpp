/*
 * Reads and writes one Wayland selection, the clipboard or the primary selection, through wlr data
 * control on one seat. Offers collect their MIME types in m_offers, and the selection event for
 * the chosen selection makes one of them m_current while destroying the offer it replaces.
 * readItems() answers at once from our own source or a known-empty state; otherwise it starts a
 * Read that pulls each type through a pipe under one timeout. Writes create a Source whose data
 * onSend streams on a background thread. m_pendingEchoes and m_emptyAfterOurWrites let
 * selectionChanged tell our own writes coming back from changes made by other clients.
 */
#include "Platform/Wayland/WaylandPasteboard.h"

#include "Core/Background.h"
#include "Core/Logger.h"
#include "Platform/Wayland/WaylandConnection.h"

#include <QPromise>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wlr-data-control-unstable-v1-client-protocol.h>

namespace {

// The text types Wayland and X11 clients ask for.
PasteboardItem textItem(const QString& text) {
    // The same UTF-8 bytes go under every name, so a reader asking for any one of these types gets
    // the text.
    const QByteArray utf8 = text.toUtf8();
    PasteboardItem item;
    for (const char* type : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "TEXT"})
        item.insert(QString::fromLatin1(type), utf8);
    return item;
}

} // namespace

struct WaylandPasteboard::Source {
    // Lets the static source callbacks, which receive only this record, reach the pasteboard.
    WaylandPasteboard* owner;
    zwlr_data_control_source_v1* source;
    // Served for every send request until the compositor cancels the source.
    PasteboardItem item;
};

// One read of a foreign selection: every type through a pipe of its own, all against one deadline. The
// pasteboard holds it until the next event-loop pass after it finished, so that no notifier of it dies
// inside its own signal.
struct WaylandPasteboard::Read {
    QPromise<std::optional<QList<PasteboardItem>>> promise;
    PasteboardItem item;
    // Pipes not yet at end of data; reaching zero completes the read.
    int remaining = 0;
    // Set by finishRead so that the timeout and late pipe data do nothing afterwards.
    bool finished = false;
    std::vector<std::unique_ptr<QSocketNotifier>> pipes;

    ~Read() {
        for (auto& pipe : pipes) {
            // The fd is taken first and closed after its notifier is gone, so no notifier is left
            // watching a closed descriptor.
            const auto fd = static_cast<int>(pipe->socket());
            pipe.reset();
            ::close(fd);
        }
    }
};

std::unique_ptr<WaylandPasteboard> WaylandPasteboard::create(WaylandConnection& connection,
                                                             Selection selection) {
    const auto global = connection.global("zwlr_data_control_manager_v1");
    // The primary selection needs version 2 of the manager; the clipboard works with version 1.
    if (!global || (selection == Selection::Primary && global->version < 2))
        return nullptr;
    auto* manager = static_cast<zwlr_data_control_manager_v1*>(
        connection.bind(&zwlr_data_control_manager_v1_interface, 2));
    auto* seat = static_cast<wl_seat*>(connection.bind(&wl_seat_interface, 1));
    // Without a seat the manager bound above is released, so nothing stays bound.
    if (!seat) {
        zwlr_data_control_manager_v1_destroy(manager);
        return nullptr;
    }
    return std::unique_ptr<WaylandPasteboard>(new WaylandPasteboard(connection, selection, manager, seat));
}

WaylandPasteboard::WaylandPasteboard(WaylandConnection& connection, Selection selection,
                                     zwlr_data_control_manager_v1* manager, wl_seat* seat)
    : m_connection(connection), m_selection(selection), m_manager(manager), m_seat(seat) {
    static const zwlr_data_control_device_v1_listener listener = {
        .data_offer = &WaylandPasteboard::onDataOffer,
        .selection = &WaylandPasteboard::onSelection,
        .finished = &WaylandPasteboard::onFinished,
        .primary_selection = &WaylandPasteboard::onPrimarySelection,
    };
    m_device = zwlr_data_control_manager_v1_get_data_device(m_manager, m_seat);
    zwlr_data_control_device_v1_add_listener(m_device, &listener, this);
    m_connection.flush();
}

WaylandPasteboard::~WaylandPasteboard() {
    for (Source* source : std::as_const(m_sources)) {
        zwlr_data_control_source_v1_destroy(source->source);
        delete source;
    }
    for (auto it = m_offers.begin(); it != m_offers.end(); ++it)
        zwlr_data_control_offer_v1_destroy(it.key());
    if (m_device)
        zwlr_data_control_device_v1_destroy(m_device);
    zwlr_data_control_manager_v1_destroy(m_manager);
    wl_seat_destroy(m_seat);
    m_connection.flush();
}

QFuture<std::optional<QList<PasteboardItem>>> WaylandPasteboard::readItems() {
    if (m_ownSelection)
        return QtFuture::makeReadyFuture(std::optional<QList<PasteboardItem>>(QList{m_ownSelection->item}));
    if (!m_current) {
        // Empty, or not yet known while the device's first selection event is on its way.
        if (m_initialSelectionSeen)
            return QtFuture::makeReadyFuture(std::optional<QList<PasteboardItem>>(QList<PasteboardItem>{}));
        // nullopt means unknown, unlike the empty list, which means the selection is empty.
        return QtFuture::makeReadyFuture(std::optional<QList<PasteboardItem>>());
    }
    const QStringList types = m_offers.value(m_current);
    if (types.isEmpty())
        return QtFuture::makeReadyFuture(std::optional<QList<PasteboardItem>>(QList<PasteboardItem>{}));
    // Shared so that the timeout and each pipe handler hold it only weakly; once m_reads lets it
    // go, their late calls find nothing.
    auto read = std::make_shared<Read>();
    read->promise.start();
    auto future = read->promise.future();
    m_reads.append(read);
    // If any type is still open when the timer fires, the whole read ends as unknown rather than
    // with partial data.
    QTimer::singleShot(kReadBound, this, [this, weak = std::weak_ptr<Read>(read)] {
        if (auto pending = weak.lock(); pending && !pending->finished) {
            Logger::shared().warn("clipboard owner did not answer in time; contents unknown");
            finishRead(pending, std::nullopt);
        }
    });
    // Every type is requested at once, each through its own pipe.
    for (const QString& type : types)
        receive(read, type);
    m_connection.flush();
    return future;
}

void WaylandPasteboard::finishRead(const std::shared_ptr<Read>& read,
                                   std::optional<QList<PasteboardItem>> items) {
    read->finished = true;
    // Disabled notifiers stop further reads; they are destroyed later together with the Read.
    for (auto& pipe : read->pipes)
        pipe->setEnabled(false);
    read->promise.addResult(std::move(items));
    read->promise.finish();
    // The lambda's copy of read keeps it alive until this queued call removes it from m_reads.
    QMetaObject::invokeMethod(
        this, [this, read] { m_reads.removeOne(read); }, Qt::QueuedConnection);
}

void WaylandPasteboard::receive(const std::shared_ptr<Read>& read, const QString& type) {
    int fds[2];
    // A non-blocking read end lets the handler drain until EAGAIN without stalling the main
    // thread; a failed pipe ends the whole read as unknown.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        finishRead(read, std::nullopt);
        return;
    }
    // The request carries a copy of the write end; ours closes so that the owner's close ends the data.
    zwlr_data_control_offer_v1_receive(m_current, type.toUtf8().constData(), fds[1]);
    ::close(fds[1]);
    // Counted only once the request has gone out.
    ++read->remaining;
    auto notifier = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
    std::weak_ptr<Read> weak = read;
    // The read end is captured directly, since the handler must match and read it without going
    // through the notifier.
    QObject::connect(notifier.get(), &QSocketNotifier::activated, this, [this, weak, type, fd = fds[0]] {
        auto pending = weak.lock();
        if (!pending || pending->finished)
            return;
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                pending->item[type].append(buffer, got);
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            // EAGAIN: the owner has not finished writing, and the notifier fires again when more
            // arrives.
            if (got < 0 && errno == EAGAIN)
                return;
            break;
        }
        // The owner closed its end (or the pipe failed): this type is complete.
        if (!pending->item.contains(type))
            pending->item.insert(type, {});
        for (auto& pipe : pending->pipes) {
            if (pipe->socket() == fd)
                pipe->setEnabled(false);
        }
        // The last pipe to reach end of data completes the read: with three types, the third
        // completion calls finishRead.
        if (--pending->remaining == 0)
            finishRead(pending, QList<PasteboardItem>{pending->item});
    });
    read->pipes.push_back(std::move(notifier));
}

void WaylandPasteboard::clear() {
    // Clearing counts as a change on our side at once, whatever the compositor reports afterwards.
    ++m_changeCount;
    m_ownSelection = nullptr;
    // The compositor announces a change only when there was a selection to take away.
    if (!m_emptyAfterOurWrites)
        ++m_pendingEchoes;
    // A second clear in a row expects no event, because the selection is already empty.
    m_emptyAfterOurWrites = true;
    // A null source empties the selection.
    setSelection(nullptr);
}

void WaylandPasteboard::setString(const QString& text) {
    offer(textItem(text));
}

void WaylandPasteboard::writeItems(const QList<PasteboardItem>& items) {
    if (items.isEmpty()) {
        // An empty list means no selection at all.
        clear();
        return;
    }
    // The selection has room for one item: later items add the types the first lacks.
    PasteboardItem merged;
    // The first item wins for each type: {text: A} followed by {text: B, html: C} gives {text: A,
    // html: C}.
    for (const auto& item : items) {
        for (auto it = item.begin(); it != item.end(); ++it) {
            if (!merged.contains(it.key()))
                merged.insert(it.key(), it.value());
        }
    }
    offer(merged);
}

void WaylandPasteboard::setFetchObserver(std::function<void()> observer) {
    m_fetchObserver = std::move(observer);
}

void WaylandPasteboard::offer(const PasteboardItem& item) {
    static const zwlr_data_control_source_v1_listener listener = {
        .send = &WaylandPasteboard::onSend,
        .cancelled = &WaylandPasteboard::onCancelled,
    };
    // Each write makes a new source; the old one stays in m_sources until the compositor cancels
    // it.
    auto* source = new Source{this, zwlr_data_control_manager_v1_create_data_source(m_manager), item};
    zwlr_data_control_source_v1_add_listener(source->source, &listener, source);
    for (auto it = item.begin(); it != item.end(); ++it)
        zwlr_data_control_source_v1_offer(source->source, it.key().toUtf8().constData());
    m_sources.append(source);
    ++m_changeCount;
    // Each write expects one selection event back, which must not reset m_ownSelection.
    ++m_pendingEchoes;
    m_emptyAfterOurWrites = false;
    m_ownSelection = source;
    setSelection(source->source);
}

void WaylandPasteboard::setSelection(zwlr_data_control_source_v1* source) {
    // After onFinished there is no device: the counters still change, but nothing reaches the
    // compositor.
    if (!m_device)
        return;
    if (m_selection == Selection::Primary)
        zwlr_data_control_device_v1_set_primary_selection(m_device, source);
    else
        zwlr_data_control_device_v1_set_selection(m_device, source);
    m_connection.flush();
}

void WaylandPasteboard::selectionChanged(zwlr_data_control_offer_v1* offer) {
    // A different offer replaces the current one, which is destroyed and forgotten; the same offer
    // again is kept.
    if (m_current && m_current != offer) {
        zwlr_data_control_offer_v1_destroy(m_current);
        m_offers.remove(m_current);
    }
    m_current = offer;
    // The first event only records the starting state; it neither counts as a change nor uses up
    // an echo.
    if (!m_initialSelectionSeen) {
        m_initialSelectionSeen = true;
        m_emptyAfterOurWrites = offer == nullptr;
        return;
    }
    if (m_pendingEchoes > 0) {
        // Our own write coming back: the data is the one we hold.
        --m_pendingEchoes;
        return;
    }
    // Any other event came from another client, so our source, if any, no longer holds the
    // selection.
    ++m_changeCount;
    m_ownSelection = nullptr;
    m_emptyAfterOurWrites = offer == nullptr;
}

void WaylandPasteboard::send(Source* source, const QString& type, int fd) {
    // A type that was not offered yields empty data, and the pipe is simply closed.
    const QByteArray data = source->item.value(type);
    // The reader may be slow to drain the pipe: the write happens off the main thread.
    runInBackground<void>([fd, data](QPromise<void>&) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        qsizetype written = 0;
        while (written < data.size()) {
            const ssize_t wrote = ::write(fd, data.constData() + written, data.size() - written);
            if (wrote < 0 && errno == EINTR)
                continue;
            // Zero, or any error other than EINTR (such as the reader closing its end), stops
            // writing; the fd is closed either way.
            if (wrote <= 0)
                break;
            written += wrote;
        }
        ::close(fd);
    }).then(this, [this] {
        // Runs on this object's thread after each send ends, whether it wrote everything or not.
        if (m_fetchObserver)
            m_fetchObserver();
    });
}

void WaylandPasteboard::sourceCancelled(Source* source) {
    // Sources that were already replaced are cancelled too, so m_ownSelection is cleared only when
    // it is the one cancelled.
    if (m_ownSelection == source)
        m_ownSelection = nullptr;
    m_sources.removeOne(source);
    zwlr_data_control_source_v1_destroy(source->source);
    delete source;
}

void WaylandPasteboard::onDataOffer(void* data, zwlr_data_control_device_v1* /*device*/,
                                    zwlr_data_control_offer_v1* offer) {
    static const zwlr_data_control_offer_v1_listener listener = {.offer = &WaylandPasteboard::onOffer};
    auto* self = static_cast<WaylandPasteboard*>(data);
    // Each new offer starts with no types; onOffer adds them before a selection event names the
    // offer.
    self->m_offers.insert(offer, {});
    zwlr_data_control_offer_v1_add_listener(offer, &listener, self);
}

void WaylandPasteboard::onSelection(void* data, zwlr_data_control_device_v1* /*device*/,
                                    zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<WaylandPasteboard*>(data);
    if (self->m_selection == Selection::Clipboard) {
        self->selectionChanged(offer);
    } else if (offer) {
        self->m_offers.remove(offer);
        zwlr_data_control_offer_v1_destroy(offer);
    }
}

void WaylandPasteboard::onPrimarySelection(void* data, zwlr_data_control_device_v1* /*device*/,
                                           zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<WaylandPasteboard*>(data);
    if (self->m_selection == Selection::Primary) {
        self->selectionChanged(offer);
    } else if (offer) {
        self->m_offers.remove(offer);
        zwlr_data_control_offer_v1_destroy(offer);
    }
}

void WaylandPasteboard::onFinished(void* data, zwlr_data_control_device_v1* device) {
    auto* self = static_cast<WaylandPasteboard*>(data);
    Logger::shared().warn("wayland: the compositor ended clipboard control");
    zwlr_data_control_device_v1_destroy(device);
    // With m_device cleared, setSelection and the destructor leave the destroyed device alone.
    self->m_device = nullptr;
}

void WaylandPasteboard::onOffer(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
    auto* self = static_cast<WaylandPasteboard*>(data);
    // operator[] creates the entry if the offer was not recorded.
    self->m_offers[offer].append(QString::fromUtf8(type));
}

void WaylandPasteboard::onSend(void* data, zwlr_data_control_source_v1* /*source*/, const char* type,
                               int fd) {
    auto* source = static_cast<Source*>(data);
    // The fd passes to send(), which closes it on the worker thread.
    source->owner->send(source, QString::fromUtf8(type), fd);
}

void WaylandPasteboard::onCancelled(void* data, zwlr_data_control_source_v1* /*source*/) {
    auto* source = static_cast<Source*>(data);
    source->owner->sourceCancelled(source);
}
