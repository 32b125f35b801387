#pragma once

#include "Platform/Clipboard/Pasteboard.h"

// A clipboard in memory; other clients' writes are simulated with writeFromElsewhere.
class FakePasteboard final : public Pasteboard {
public:
    QList<PasteboardItem> contents;
    quint64 count = 0;

    QList<PasteboardItem> items() const override { return contents; }
    quint64 changeCount() const override { return count; }
    void clear() override {
        contents.clear();
        ++count;
    }
    void setString(const QString& text) override {
        contents = {PasteboardItem{{"text/plain", text.toUtf8()}}};
        ++count;
    }
    void writeItems(const QList<PasteboardItem>& items) override {
        contents = items;
        ++count;
    }
    void writeFromElsewhere(const QString& text) { setString(text); }
    QString text() const {
        return contents.isEmpty() ? QString() : QString::fromUtf8(contents[0].value("text/plain"));
    }
};
