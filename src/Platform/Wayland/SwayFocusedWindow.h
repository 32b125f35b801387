#pragma once

#include <QByteArray>
#include <QLocalSocket>
#include <QObject>
#include <QPoint>
#include <QString>
#include <memory>
#include <optional>

// Where sway's focused window stands on the screen, kept current from sway's IPC socket: Wayland tells a
// client nothing about other windows, and toolkits there report the caret relative to their window. The
// answer is read from the tree after each window or workspace event; asking never waits. sway sends no
// event when a floating window is only moved, so that is seen at the next event.
class SwayFocusedWindow final : public QObject {
    Q_OBJECT

public:
    // Nothing when `socketPath` names no socket that accepts us.
    static std::unique_ptr<SwayFocusedWindow> connect(const QString& socketPath);

    // The top-left corner of the focused window's content; nothing when no window has the focus.
    std::optional<QPoint> origin() const { return m_origin; }

Q_SIGNALS:
    void originChanged();

private:
    SwayFocusedWindow() = default;
    void send(quint32 type, const QByteArray& payload);
    void readMessages();
    void takeTree(const QByteArray& tree);

    QLocalSocket m_socket;
    QByteArray m_received;
    std::optional<QPoint> m_origin;
};
