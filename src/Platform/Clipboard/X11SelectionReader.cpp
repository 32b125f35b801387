/*
 * Reads another client's X selection over its own xcb connection, through an invisible input-only
 * window, within one deadline shared by every step. read checks for an owner and asks for the list
 * of targets. It fetches the text once, in the best encoding offered, and stores it as UTF-8 under
 * "text/plain". It then fetches every other kept target raw and merges all of them into one item.
 * SelectionSession owns the connection and window; its convert requests one target into a private
 * property and collects either a direct value or an INCR transfer. Running out of time anywhere
 * gives nothing, meaning the contents are unknown. No owner, or a refused target list, gives an
 * empty list.
 */
#include "Platform/Clipboard/X11SelectionReader.h"

#include <QStringList>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <xcb/xcb.h>

namespace {

using Clock = std::chrono::steady_clock;

// xcb replies and events are allocated with malloc, so they are freed with free.
template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T> Reply<T> reply(T* pointer) {
    return Reply<T>(pointer, &std::free);
}

// The selection protocol's own targets are no data. Qt offers the text's X encodings again from
// "text/plain", and its in-process image is no data outside Qt: reading them would fetch the same
// contents twice. Everything else, markers such as a password manager's hint included, is kept.
bool isKeptTarget(const QString& name) {
    // The text encodings are skipped here because read fetches the text in a pass of its own.
    static const QStringList skipped{
        "TARGETS",     "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE",
        "UTF8_STRING", "STRING",   "TEXT",      "text/plain",   "application/x-qt-image"};
    // An empty name is an atom whose name could not be fetched.
    return !name.isEmpty() && !skipped.contains(name);
}

class SelectionSession {
public:
    SelectionSession(const char* selection, Clock::time_point deadline)
        : m_selectionName(selection), m_deadline(deadline) {}
    // Disconnecting also frees the window created on this connection.
    ~SelectionSession() {
        if (m_connection)
            xcb_disconnect(m_connection);
    }
    SelectionSession(const SelectionSession&) = delete;
    SelectionSession& operator=(const SelectionSession&) = delete;

    bool open() {
        // xcb_connect returns a connection object even on failure; has_error tells the two apart,
        // and the destructor disconnects it in either case.
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return false;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        if (!screen)
            return false;
        m_window = xcb_generate_id(m_connection);
        // Property-change events on our window are what waitForNewValue needs to follow an INCR
        // transfer.
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        m_clipboard = intern(m_selectionName);
        m_property = intern("ORLAVINE_CLIPBOARD");
        m_incremental = intern("INCR");
        return m_clipboard != XCB_ATOM_NONE && m_property != XCB_ATOM_NONE;
    }

    // No owner means the selection is empty, not unknown.
    bool hasOwner() {
        auto owner = reply(xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, m_clipboard), nullptr));
        return owner && owner->owner != XCB_WINDOW_NONE;
    }

    xcb_atom_t intern(const char* name) {
        auto answer = reply(xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr));
        return answer ? answer->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    QString atomName(xcb_atom_t atom) {
        auto answer =
            reply(xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, atom), nullptr));
        if (!answer)
            return {};
        return QString::fromLatin1(xcb_get_atom_name_name(answer.get()),
                                   xcb_get_atom_name_name_length(answer.get()));
    }

    enum class Answer { Data, Refused, TimedOut };

    // Asks the owner to convert the clipboard to the target and collects the answer, incremental or not.
    Answer convert(xcb_atom_t target, QByteArray& data) {
        data.clear();
        // The owner writes its answer into our property on our window and then sends
        // SelectionNotify.
        xcb_convert_selection(m_connection, m_window, m_clipboard, target, m_property, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
        xcb_generic_event_t* event = nullptr;
        while ((event = nextEvent())) {
            // Masking clears the bit set on events that another client sent, which the owner's
            // notification always is. Other events are dropped while waiting.
            if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY)
                break;
            std::free(event);
        }
        if (!event)
            return Answer::TimedOut;
        auto notify = reply(reinterpret_cast<xcb_selection_notify_event_t*>(event));
        // An owner refuses a conversion by answering with no property.
        if (notify->property == XCB_ATOM_NONE)
            return Answer::Refused;
        xcb_atom_t type = XCB_ATOM_NONE;
        // Reading deletes the property. For an INCR announcement, that deletion asks the owner to
        // begin sending.
        if (!takeProperty(data, type))
            return Answer::Refused;
        if (type != m_incremental)
            return Answer::Data;
        // Deleting the announcement starts the transfer; the owner sends chunks until an empty one.
        data.clear();
        // Each chunk arrives as a new property value; reading it deletes the property, which asks
        // for the next chunk. A zero-length chunk ends the transfer.
        for (;;) {
            if (!waitForNewValue())
                return Answer::TimedOut;
            QByteArray chunk;
            if (!takeProperty(chunk, type))
                return Answer::Refused;
            if (chunk.isEmpty())
                return Answer::Data;
            data += chunk;
        }
    }

private:
    bool takeProperty(QByteArray& data, xcb_atom_t& type) {
        auto property =
            reply(xcb_get_property_reply(m_connection,
                                         xcb_get_property(m_connection, 1, m_window, m_property,
                                                          XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
                                         nullptr));
        if (!property)
            return false;
        type = property->type;
        data = QByteArray(static_cast<const char*>(xcb_get_property_value(property.get())),
                          xcb_get_property_value_length(property.get()));
        return true;
    }

    bool waitForNewValue() {
        while (xcb_generic_event_t* event = nextEvent()) {
            auto owned = reply(event);
            // Only new values of our property count; the deletion notices that our own reads cause
            // are skipped.
            if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                continue;
            auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (change->atom == m_property && change->state == XCB_PROPERTY_NEW_VALUE)
                return true;
        }
        return false;
    }

    // The next event, or nullptr once the deadline has passed or the connection is lost. The deadline
    // holds while events keep coming too: an owner sending a large answer in chunks is cut off by it.
    xcb_generic_event_t* nextEvent() {
        for (;;) {
            // Time left is in whole milliseconds, so less than one millisecond counts as expired.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
            if (left.count() <= 0 || xcb_connection_has_error(m_connection))
                return nullptr;
            // Events already queued are returned before the socket is waited on.
            if (xcb_generic_event_t* event = xcb_poll_for_event(m_connection))
                return event;
            pollfd descriptor{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            ::poll(&descriptor, 1, int(left.count()));
        }
    }

    const char* m_selectionName;
    const Clock::time_point m_deadline;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    xcb_atom_t m_property = XCB_ATOM_NONE;
    xcb_atom_t m_incremental = XCB_ATOM_NONE;
};

} // namespace

std::optional<QList<PasteboardItem>> X11SelectionReader::read(const char* selection,
                                                              std::chrono::milliseconds bound) {
    // One deadline covers the whole read: with a 1000 ms bound, the target list, the text and
    // every other target share that second.
    SelectionSession session(selection, Clock::now() + bound);
    if (!session.open())
        return std::nullopt;
    if (!session.hasOwner())
        return QList<PasteboardItem>{};
    QByteArray targetList;
    auto answer = session.convert(session.intern("TARGETS"), targetList);
    // A timeout abandons the whole read, so the contents are unknown rather than empty.
    if (answer == SelectionSession::Answer::TimedOut)
        return std::nullopt;
    if (answer == SelectionSession::Answer::Refused)
        return QList<PasteboardItem>{};

    // The target list is an array of 32-bit atoms; trailing bytes short of a whole atom are
    // dropped.
    std::vector<xcb_atom_t> targets(size_t(targetList.size()) / sizeof(xcb_atom_t));
    std::memcpy(targets.data(), targetList.constData(), targets.size() * sizeof(xcb_atom_t));
    QStringList names;
    // One round trip per name; a name that cannot be fetched comes back empty and is skipped
    // later.
    for (auto target : targets)
        names << session.atomName(target);

    // The text once, in the best encoding offered; STRING is Latin-1.
    PasteboardItem item;
    // Tried from best to worst; a refused encoding falls through to the next, and the first one
    // that answers ends the search.
    for (const char* encoding : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING"}) {
        auto index = names.indexOf(QString::fromLatin1(encoding));
        if (index < 0)
            continue;
        QByteArray text;
        answer = session.convert(targets[size_t(index)], text);
        if (answer == SelectionSession::Answer::TimedOut)
            return std::nullopt;
        if (answer == SelectionSession::Answer::Refused)
            continue;
        // STRING holds Latin-1, so it is converted to UTF-8; the other encodings are stored as
        // they are.
        item.insert("text/plain",
                    qstrcmp(encoding, "STRING") == 0 ? QString::fromLatin1(text).toUtf8() : text);
        break;
    }
    for (qsizetype index = 0; index < names.size(); ++index) {
        // The contains check also skips a name that the owner lists twice.
        if (!isKeptTarget(names[index]) || item.contains(names[index]))
            continue;
        QByteArray data;
        answer = session.convert(targets[size_t(index)], data);
        // A timeout here discards everything already collected; a refused target is simply left
        // out.
        if (answer == SelectionSession::Answer::TimedOut)
            return std::nullopt;
        if (answer == SelectionSession::Answer::Data)
            item.insert(names[index], data);
    }
    // An owner that offered nothing usable reads the same as an empty selection.
    if (item.isEmpty())
        return QList<PasteboardItem>{};
    return QList<PasteboardItem>{item};
}
