#include "Platform/RemoteDesktop/PortalPasteboard.h"

#include "Core/Background.h"
#include "Core/Logger.h"
#include "Platform/Portal/PortalRequest.h"
#include "Platform/RemoteDesktop/RemoteDesktopSession.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QPromise>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace {

const QString kClipboard = "org.freedesktop.portal.Clipboard";
const QString kUtf8Text = "text/plain;charset=utf-8";

using Items = std::optional<QList<PasteboardItem>>;

bool waitFor(int fd, short events, const QDeadlineTimer& deadline) {
    pollfd entry{fd, events, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// Everything up to the end of the stream, or nothing when the writer did not finish in time.
std::optional<QByteArray> readAll(int fd, QDeadlineTimer deadline) {
    QByteArray data;
    char buffer[4096];
    while (waitFor(fd, POLLIN, deadline)) {
        const auto count = ::read(fd, buffer, sizeof buffer);
        if (count == 0) {
            ::close(fd);
            return data;
        }
        if (count < 0 && errno != EINTR && errno != EAGAIN)
            break;
        if (count > 0)
            data.append(buffer, count);
    }
    ::close(fd);
    return std::nullopt;
}

bool writeAll(int fd, const QByteArray& data, QDeadlineTimer deadline) {
    qsizetype written = 0;
    while (written < data.size() && waitFor(fd, POLLOUT, deadline)) {
        const auto count =
            ::write(fd, data.constData() + written, static_cast<size_t>(data.size() - written));
        if (count < 0 && errno != EINTR && errno != EAGAIN)
            break;
        if (count > 0)
            written += count;
    }
    ::close(fd);
    return written == data.size();
}

QDBusMessage clipboardCall(const QString& method) {
    return portalMethodCall(kClipboard, method);
}

} // namespace

struct PortalPasteboard::Read {
    QPromise<Items> promise;
    PasteboardItem item;
    int pending = 0;
    bool failed = false;
};

PortalPasteboard::PortalPasteboard(RemoteDesktopSession& session, std::unique_ptr<Pasteboard> fallback,
                                   QObject* parent)
    : QObject(parent), m_session(session), m_fallback(std::move(fallback)) {
    auto bus = m_session.bus();
    bus.connect(kPortalService, kPortalObjectPath, kClipboard, "SelectionOwnerChanged", this,
                SLOT(onSelectionOwnerChanged(QDBusObjectPath, QVariantMap)));
    bus.connect(kPortalService, kPortalObjectPath, kClipboard, "SelectionTransfer", this,
                SLOT(onSelectionTransfer(QDBusObjectPath, QString, uint)));
}

PortalPasteboard::~PortalPasteboard() = default;

bool PortalPasteboard::isOurs(const QDBusObjectPath& session) const {
    return !m_session.handle().isEmpty() && session.path() == m_session.handle();
}

void PortalPasteboard::setFetchObserver(std::function<void()> observer) {
    m_fetchObserver = observer;
    m_fallback->setFetchObserver(std::move(observer));
}

QFuture<Items> PortalPasteboard::readItems() {
    if (!m_session.hasClipboard())
        return m_fallback->readItems();
    if (m_own)
        return QtFuture::makeReadyFuture(Items(QList{*m_own}));
    // Not every desktop says what the other owner offers; text is what matters most.
    const auto types = m_offeredTypes.isEmpty() ? QStringList{kUtf8Text} : m_offeredTypes;
    auto read = std::make_shared<Read>();
    read->promise.start();
    read->pending = int(types.size());
    auto future = read->promise.future();
    for (const auto& type : types)
        readType(read, type);
    return future;
}

void PortalPasteboard::readType(const std::shared_ptr<Read>& read, const QString& type) {
    auto call = clipboardCall("SelectionRead");
    call << QVariant::fromValue(QDBusObjectPath(m_session.handle())) << type;
    auto* watcher = new QDBusPendingCallWatcher(m_session.bus().asyncCall(call), this);
    auto finishOne = [read](const QString& type, const std::optional<QByteArray>& data) {
        if (data)
            read->item.insert(type, *data);
        else
            read->failed = true;
        if (--read->pending > 0)
            return;
        if (read->failed)
            Logger::shared().warn("clipboard owner did not answer in time; contents unknown");
        read->promise.addResult(read->failed ? Items() : Items(QList{read->item}));
        read->promise.finish();
    };
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, type, finishOne](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
                if (reply.isError() || !reply.value().isValid()) {
                    finishOne(type, std::nullopt);
                    return;
                }
                const int fd = ::dup(reply.value().fileDescriptor());
                const QDeadlineTimer deadline(kTransferBound);
                runInBackground<std::optional<QByteArray>>([fd, deadline](auto& promise) {
                    promise.addResult(fd < 0 ? std::nullopt : readAll(fd, deadline));
                }).then(this, [type, finishOne](const std::optional<QByteArray>& data) {
                    finishOne(type, data);
                });
            });
}

void PortalPasteboard::clear() {
    if (!m_session.hasClipboard())
        m_fallback->clear();
    else
        offer({});
}

void PortalPasteboard::setString(const QString& text) {
    if (!m_session.hasClipboard())
        m_fallback->setString(text);
    else
        offer({{kUtf8Text, text.toUtf8()}, {"text/plain", text.toUtf8()}});
}

void PortalPasteboard::writeItems(const QList<PasteboardItem>& items) {
    if (!m_session.hasClipboard())
        m_fallback->writeItems(items);
    else
        offer(items.value(0)); // the portal's clipboard holds one item
}

void PortalPasteboard::offer(const PasteboardItem& item) {
    ++m_changeCount;
    m_own = item;
    m_offeredTypes.clear();
    auto call = clipboardCall("SetSelection");
    call << QVariant::fromValue(QDBusObjectPath(m_session.handle()))
         << QVariantMap{{"mime_types", QStringList(item.keys())}};
    m_session.bus().send(call);
}

void PortalPasteboard::onSelectionOwnerChanged(const QDBusObjectPath& session, const QVariantMap& options) {
    if (!isOurs(session) || options.value("session_is_owner").toBool())
        return;
    m_own.reset();
    m_offeredTypes = options.value("mime_types").toStringList();
    ++m_changeCount;
}

void PortalPasteboard::onSelectionTransfer(const QDBusObjectPath& session, const QString& mimeType,
                                           uint serial) {
    if (!isOurs(session))
        return;
    if (!m_own || !m_own->contains(mimeType)) {
        writeDone(serial, false);
        return;
    }
    auto call = clipboardCall("SelectionWrite");
    call << QVariant::fromValue(session) << serial;
    auto* watcher = new QDBusPendingCallWatcher(m_session.bus().asyncCall(call), this);
    const auto data = m_own->value(mimeType);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, serial, data](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
                if (reply.isError() || !reply.value().isValid()) {
                    writeDone(serial, false);
                    return;
                }
                const int fd = ::dup(reply.value().fileDescriptor());
                const QDeadlineTimer deadline(kTransferBound);
                runInBackground<bool>([fd, data, deadline](auto& promise) {
                    promise.addResult(fd >= 0 && writeAll(fd, data, deadline));
                }).then(this, [this, serial](bool written) {
                    writeDone(serial, written);
                    if (written && m_fetchObserver)
                        m_fetchObserver();
                });
            });
}

void PortalPasteboard::writeDone(uint serial, bool success) {
    auto call = clipboardCall("SelectionWriteDone");
    call << QVariant::fromValue(QDBusObjectPath(m_session.handle())) << serial << success;
    m_session.bus().send(call);
}
