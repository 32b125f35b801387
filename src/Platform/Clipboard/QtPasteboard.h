#pragma once

#include "Platform/Clipboard/Pasteboard.h"

#include <QObject>

class QClipboard;

// The desktop's clipboard through Qt. It holds one item; its change counter follows the clipboard's
// change signal, which fires for our own writes and for every other owner's.
class QtPasteboard final : public QObject, public Pasteboard {
    Q_OBJECT

public:
    explicit QtPasteboard(QClipboard* clipboard, QObject* parent = nullptr);

    QList<PasteboardItem> items() const override;
    quint64 changeCount() const override { return m_changeCount; }
    void clear() override;
    void setString(const QString& text) override;
    void writeItems(const QList<PasteboardItem>& items) override;

private:
    QClipboard* m_clipboard;
    quint64 m_changeCount = 0;
};
