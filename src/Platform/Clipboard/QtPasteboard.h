#pragma once

#include "Platform/Clipboard/Pasteboard.h"

#include <QClipboard>
#include <QObject>
#include <chrono>
#include <memory>

class QMimeData;
class SelectionRequestWatcher;

// One of the desktop's selections through Qt, the clipboard or the primary selection. It holds one item; its
// change counter follows the clipboard's change signal, which fires for our own writes and for every other
// owner's. On X11 it sees the other clients' requests for our data on Qt's own connection and our own
// windows' reads of it, and reads other
// owners off the main thread.
class QtPasteboard final : public QObject, public Pasteboard {
    Q_OBJECT

public:
    // A responsive owner answers in milliseconds; a hung one costs this much once per dictation.
    static constexpr std::chrono::milliseconds kReadBound{1000};

    QtPasteboard(QClipboard* clipboard, QClipboard::Mode mode, QObject* parent = nullptr);
    ~QtPasteboard() override;

    QFuture<std::optional<QList<PasteboardItem>>> readItems() override;
    quint64 changeCount() const override { return m_changeCount; }
    void clear() override;
    void setString(const QString& text) override;
    void writeItems(const QList<PasteboardItem>& items) override;
    void setFetchObserver(std::function<void()> observer) override;

private:
    // Data for the selection that reports our own windows' reads of it as fetches.
    QMimeData* ownedData();

    QClipboard* m_clipboard;
    QClipboard::Mode m_mode;
    quint64 m_changeCount = 0;
    std::function<void()> m_fetchObserver;
    std::unique_ptr<SelectionRequestWatcher> m_watcher;
};
