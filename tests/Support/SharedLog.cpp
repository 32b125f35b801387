/*
 * Remembers the sink handed to the shared logger so tests can read its lines back. Until
 * installSharedLogSink runs, every reader sees no lines.
 */
#include "Support/SharedLog.h"

#include "Core/Logger.h"
#include "Fakes/FakeLogSink.h"

namespace {

// Owned by the shared logger, which lives until the program ends.
FakeLogSink* sharedSink = nullptr;

} // namespace

void installSharedLogSink() {
    auto sink = std::make_unique<FakeLogSink>();
    sharedSink = sink.get();
    Logger::shared().installSink(std::move(sink));
}

QStringList sharedLogLines() {
    return sharedSink ? sharedSink->lines() : QStringList{};
}

// From the lines ["WARN a", "INFO b"] with from = 1 this gives " INFO b\n". A from past the last
// line gives an empty string, since mid returns an empty list.
QString sharedLogText(qsizetype from) {
    QString text;
    for (const auto& line : sharedLogLines().mid(from))
        text += ' ' + line + '\n';
    return text;
}

bool sharedLogContains(const QString& fragment) {
    return sharedLogText().contains(fragment);
}
