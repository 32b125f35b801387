#pragma once

#include "Platform/Clipboard/Pasteboard.h"

// A clipboard in memory; other clients' writes are simulated with writeFromElsewhere and a target's
// request for the text with fetchByTarget.
class FakePasteboard final : public Pasteboard {
public:
    QList<PasteboardItem> contents;
    quint64 count = 0;
    // False plays an owner that never answers: the contents cannot be read.
    bool ownerAnswers = true;
    // What targets fetched, in order.
    QStringList fetchedTexts;

    QFuture<std::optional<QList<PasteboardItem>>> readItems() override {
        if (!ownerAnswers)
            return QtFuture::makeReadyFuture(std::optional<QList<PasteboardItem>>());
        return QtFuture::makeReadyFuture(std::optional<QList<PasteboardItem>>(contents));
    }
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
    void setFetchObserver(std::function<void()> observer) override { m_observer = std::move(observer); }

    void writeFromElsewhere(const QString& text) { setString(text); }
    void fetchByTarget() {
        fetchedTexts << text();
        if (m_observer)
            m_observer();
    }
    QString text() const {
        return contents.isEmpty() ? QString() : QString::fromUtf8(contents[0].value("text/plain"));
    }

private:
    std::function<void()> m_observer;
};
