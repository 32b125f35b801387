#include "Platform/Clipboard/QtPasteboard.h"

#include <QClipboard>
#include <QMimeData>

QtPasteboard::QtPasteboard(QClipboard* clipboard, QObject* parent) : QObject(parent), m_clipboard(clipboard) {
    connect(m_clipboard, &QClipboard::dataChanged, this, [this] { ++m_changeCount; });
}

QList<PasteboardItem> QtPasteboard::items() const {
    const QMimeData* data = m_clipboard->mimeData(QClipboard::Clipboard);
    if (!data)
        return {};
    PasteboardItem item;
    for (const auto& format : data->formats()) {
        auto bytes = data->data(format);
        if (!bytes.isEmpty())
            item.insert(format, bytes);
    }
    if (item.isEmpty())
        return {};
    return {item};
}

void QtPasteboard::clear() {
    m_clipboard->clear(QClipboard::Clipboard);
}

void QtPasteboard::setString(const QString& text) {
    m_clipboard->setText(text, QClipboard::Clipboard);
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
    m_clipboard->setMimeData(data, QClipboard::Clipboard);
}
