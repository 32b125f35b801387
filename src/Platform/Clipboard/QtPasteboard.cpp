#include "Platform/Clipboard/QtPasteboard.h"

#include "Core/Background.h"
#include "Core/Deliver.h"
#include "Platform/Clipboard/X11SelectionReader.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSet>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace {

const char* selectionName(QClipboard::Mode mode) {
    return mode == QClipboard::Selection ? "PRIMARY" : "CLIPBOARD";
}

} // namespace

// Sees, on Qt's X connection, each request another client makes for the selection we own. Qt answers
// the request right after the filter, so the observer is posted to run once that answer has gone out.
class SelectionRequestWatcher final : public QAbstractNativeEventFilter {
public:
    SelectionRequestWatcher(xcb_connection_t* connection, const char* selection, QObject* context,
                            std::function<void()> fetched)
        : m_context(context), m_fetched(std::move(fetched)) {
        m_selection = intern(connection, selection);
        for (const char* name : {"TARGETS", "TIMESTAMP", "DELETE"})
            m_listOnlyTargets.insert(intern(connection, name));
        qGuiApp->installNativeEventFilter(this);
    }
    ~SelectionRequestWatcher() override { qGuiApp->removeNativeEventFilter(this); }
    SelectionRequestWatcher(const SelectionRequestWatcher&) = delete;
    SelectionRequestWatcher& operator=(const SelectionRequestWatcher&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST)
            return false;
        auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
        if (request->selection == m_selection && !m_listOnlyTargets.contains(request->target)) {
            m_answering = true;
            runOnMain(m_context, [this] {
                m_answering = false;
                m_fetched();
            });
        }
        return false;
    }

    // While Qt answers another client, reads of our data are that client's, counted here already.
    bool answering() const { return m_answering; }

private:
    static xcb_atom_t intern(xcb_connection_t* connection, const char* name) {
        auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    QObject* m_context;
    std::function<void()> m_fetched;
    xcb_atom_t m_selection = XCB_ATOM_NONE;
    QSet<xcb_atom_t> m_listOnlyTargets;
    bool m_answering = false;
};

// Our own windows read the clipboard we own straight from this data, without a request through the
// X server: its reads tell that they pasted. Listing the types does not read.
class OwnedClipboardData final : public QMimeData {
public:
    explicit OwnedClipboardData(std::function<void()> read) : m_read(std::move(read)) {}

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        m_read();
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    std::function<void()> m_read;
};

QtPasteboard::QtPasteboard(QClipboard* clipboard, QClipboard::Mode mode, QObject* parent)
    : QObject(parent), m_clipboard(clipboard), m_mode(mode) {
    connect(m_clipboard, &QClipboard::changed, this, [this](QClipboard::Mode changed) {
        if (changed == m_mode)
            ++m_changeCount;
    });
    // Qt's offscreen platform offers the X11 interface without a connection.
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>(); x11 && x11->connection())
        m_watcher =
            std::make_unique<SelectionRequestWatcher>(x11->connection(), selectionName(m_mode), this, [this] {
                if (m_fetchObserver)
                    m_fetchObserver();
            });
}

QtPasteboard::~QtPasteboard() = default;

QFuture<std::optional<QList<PasteboardItem>>> QtPasteboard::readItems() {
    if (!m_watcher)
        return QtFuture::makeReadyFuture(std::optional<QList<PasteboardItem>>());
    return runInBackground<std::optional<QList<PasteboardItem>>>(
        [selection = selectionName(m_mode)](QPromise<std::optional<QList<PasteboardItem>>>& promise) {
            promise.addResult(X11SelectionReader::read(selection, kReadBound));
        });
}

void QtPasteboard::clear() {
    m_clipboard->clear(m_mode);
}

void QtPasteboard::setString(const QString& text) {
    auto* data = ownedData();
    data->setText(text);
    m_clipboard->setMimeData(data, m_mode);
}

QMimeData* QtPasteboard::ownedData() {
    return new OwnedClipboardData([this] {
        if (m_watcher && m_watcher->answering())
            return;
        // After the read has returned, as for another client's fetch.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_fetchObserver)
                    m_fetchObserver();
            },
            Qt::QueuedConnection);
    });
}

void QtPasteboard::writeItems(const QList<PasteboardItem>& items) {
    if (items.isEmpty()) {
        clear();
        return;
    }
    // The desktop clipboard has room for one item: later items add the types the first lacks.
    auto* data = new QMimeData;
    for (const auto& item : items)
        for (auto it = item.begin(); it != item.end(); ++it)
            if (!data->hasFormat(it.key()))
                data->setData(it.key(), it.value());
    m_clipboard->setMimeData(data, m_mode);
}

void QtPasteboard::setFetchObserver(std::function<void()> observer) {
    m_fetchObserver = std::move(observer);
}
