#pragma once

#include "Platform/Clipboard/Pasteboard.h"

#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <chrono>
#include <memory>

class RemoteDesktopSession;

// The clipboard through the desktop portal's Clipboard interface, tied to a RemoteDesktop session that
// asked for it before it started: set and read without keyboard focus. The portal holds one item; what we
// offer is served when a client asks for it (SelectionTransfer), and another client's is read by type.
// Until the desktop has enabled the clipboard for the session (the user has not allowed it yet, or the
// session was lost), the fallback serves instead.
class PortalPasteboard final : public QObject, public Pasteboard {
    Q_OBJECT

public:
    // How long another owner may take to hand over its data, and a target to take ours.
    static constexpr std::chrono::milliseconds kTransferBound{1000};

    // `session` outlives the pasteboard.
    PortalPasteboard(RemoteDesktopSession& session, std::unique_ptr<Pasteboard> fallback,
                     QObject* parent = nullptr);
    ~PortalPasteboard() override;

    QFuture<std::optional<QList<PasteboardItem>>> readItems() override;
    quint64 changeCount() const override { return m_changeCount + m_fallback->changeCount(); }
    void clear() override;
    void setString(const QString& text) override;
    void writeItems(const QList<PasteboardItem>& items) override;
    void setFetchObserver(std::function<void()> observer) override;

private Q_SLOTS:
    void onSelectionOwnerChanged(const QDBusObjectPath& session, const QVariantMap& options);
    void onSelectionTransfer(const QDBusObjectPath& session, const QString& mimeType, uint serial);

private:
    struct Read;

    bool isOurs(const QDBusObjectPath& session) const;
    void offer(const PasteboardItem& item);
    void readType(const std::shared_ptr<Read>& read, const QString& type);
    void writeDone(uint serial, bool success);

    RemoteDesktopSession& m_session;
    std::unique_ptr<Pasteboard> m_fallback;
    // What we hold on the clipboard, until another client takes it over.
    std::optional<PasteboardItem> m_own;
    // The types another owner offers, as the portal last said.
    QStringList m_offeredTypes;
    quint64 m_changeCount = 0;
    std::function<void()> m_fetchObserver;
};
