#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// One clipboard item: each of its types (MIME types) with its data.
using PasteboardItem = QMap<QString, QByteArray>;

// The system clipboard with a counter that rises on every change, ours or another client's.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    virtual QList<PasteboardItem> items() const = 0;
    virtual quint64 changeCount() const = 0;
    virtual void clear() = 0;
    // Replaces every item with the plain text.
    virtual void setString(const QString& text) = 0;
    // Replaces every item with these, in one write.
    virtual void writeItems(const QList<PasteboardItem>& items) = 0;
};
