#pragma once

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>

// One clipboard item: each of its types (MIME types) with its data.
using PasteboardItem = QMap<QString, QByteArray>;

// A system selection (the clipboard, or the primary selection of X11) with a counter that rises on every
// change, ours or another client's.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // The current items, read without holding the main thread. None when the owner did not answer in
    // time, so that the contents are unknown.
    virtual QFuture<std::optional<QList<PasteboardItem>>> readItems() = 0;
    virtual quint64 changeCount() const = 0;
    virtual void clear() = 0;
    // Replaces every item with the plain text.
    virtual void setString(const QString& text) = 0;
    // Replaces every item with these, in one write.
    virtual void writeItems(const QList<PasteboardItem>& items) = 0;
    // Called on the main thread after another client has fetched data we hold on the clipboard, once the
    // request has been answered. Asking only for the list of types does not count.
    virtual void setFetchObserver(std::function<void()> observer) = 0;
};
