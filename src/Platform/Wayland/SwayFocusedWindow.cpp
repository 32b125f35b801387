/*
 * Tracks the screen position of sway's focused window over the i3-style IPC socket. connect
 * subscribes to window and workspace events and asks for the tree once. readMessages reassembles
 * framed messages from the stream, asks for a fresh tree after each event, and hands each tree
 * reply to takeTree. takeTree stores the content origin and signals only when it changes.
 */
#include "Platform/Wayland/SwayFocusedWindow.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstring>

namespace {

// i3's IPC framing, which sway speaks: the magic, then the payload's length and the message type in
// the machine's byte order.
constexpr char kMagic[] = "i3-ipc";
constexpr qsizetype kMagicSize = sizeof(kMagic) - 1;
// The header is 14 bytes: 6 of magic plus two 32-bit fields.
constexpr qsizetype kHeaderSize = kMagicSize + 2 * qsizetype(sizeof(quint32));
constexpr quint32 kSubscribe = 2;
constexpr quint32 kGetTree = 4;
// Event messages carry the high bit in their type, so they never match reply types such as
// kGetTree.
constexpr quint32 kWorkspaceEvent = 0x80000000;
constexpr quint32 kWindowEvent = 0x80000003;

// The search is depth-first, tiled children before floating ones, and the first focused node found
// is returned.
std::optional<QJsonObject> focusedNode(const QJsonObject& node) {
    if (node.value("focused").toBool())
        return node;
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const auto& child : node.value(children).toArray()) {
            if (auto found = focusedNode(child.toObject()))
                return found;
        }
    }
    return std::nullopt;
}

} // namespace

// Returns nothing for an empty path or a socket that does not connect.
std::unique_ptr<SwayFocusedWindow> SwayFocusedWindow::connect(const QString& socketPath) {
    if (socketPath.isEmpty())
        return nullptr;
    std::unique_ptr<SwayFocusedWindow> window(new SwayFocusedWindow);
    // A local socket connects at once or not at all.
    window->m_socket.connectToServer(socketPath);
    if (window->m_socket.state() != QLocalSocket::ConnectedState)
        return nullptr;
    // Events are subscribed first and the tree is requested once, so an origin is known before any
    // focus change.
    QObject::connect(&window->m_socket, &QLocalSocket::readyRead, window.get(),
                     &SwayFocusedWindow::readMessages);
    window->send(kSubscribe, R"(["window", "workspace"])");
    window->send(kGetTree, {});
    return window;
}

// Length and type are copied as raw bytes of quint32, so they go out in the host's byte order, as
// the framing requires.
void SwayFocusedWindow::send(quint32 type, const QByteArray& payload) {
    QByteArray message(kMagic, kMagicSize);
    const auto length = quint32(payload.size());
    message.append(reinterpret_cast<const char*>(&length), sizeof(length));
    message.append(reinterpret_cast<const char*>(&type), sizeof(type));
    message.append(payload);
    m_socket.write(message);
}

// Bytes are buffered until a whole message is present; one read may hold part of a message or
// several. Example: a header announcing 30 bytes needs 44 bytes in m_received.
void SwayFocusedWindow::readMessages() {
    m_received.append(m_socket.readAll());
    while (m_received.size() >= kHeaderSize) {
        // Without the magic at the front the stream cannot be resynchronized, so the connection is
        // dropped.
        if (!m_received.startsWith(QByteArray(kMagic, kMagicSize))) {
            m_socket.abort();
            return;
        }
        quint32 length = 0;
        quint32 type = 0;
        std::memcpy(&length, m_received.constData() + kMagicSize, sizeof(length));
        std::memcpy(&type, m_received.constData() + kMagicSize + sizeof(length), sizeof(type));
        // The partial message stays buffered for the next readyRead.
        if (m_received.size() - kHeaderSize < qsizetype(length))
            return;
        const QByteArray payload = m_received.mid(kHeaderSize, length);
        m_received.remove(0, kHeaderSize + length);
        // The subscribe reply is ignored, and event payloads are not parsed; each event just
        // triggers a fresh tree request.
        if (type == kGetTree)
            takeTree(payload);
        else if (type == kWindowEvent || type == kWorkspaceEvent)
            send(kGetTree, {});
    }
}

// The origin is the node's rect plus the window_rect offset inside it. Example: rect (100, 50)
// with window_rect (2, 24) gives (102, 74). The "con" suffix accepts both "con" and
// "floating_con".
void SwayFocusedWindow::takeTree(const QByteArray& tree) {
    std::optional<QPoint> origin;
    // Only a window has content; a focused workspace or output leaves the origin unknown.
    if (auto node = focusedNode(QJsonDocument::fromJson(tree).object());
        node && node->value("type").toString().endsWith("con")) {
        const auto rect = node->value("rect").toObject();
        const auto content = node->value("window_rect").toObject();
        origin = QPoint(rect.value("x").toInt() + content.value("x").toInt(),
                        rect.value("y").toInt() + content.value("y").toInt());
    }
    // A change to or from no origin also emits; repeated trees with the same origin emit nothing.
    if (origin == m_origin)
        return;
    m_origin = origin;
    Q_EMIT originChanged();
}
