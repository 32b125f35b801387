#pragma once

#include <QFuture>
#include <QList>
#include <QString>

// A pause of the speaker after the word at afterWordIndex (0-based, in the engine's word order).
struct ParakeetPause {
    int afterWordIndex = 0;
    double seconds = 0;

    bool operator==(const ParakeetPause&) const = default;
};

struct LocalTranscriptCleanupResult {
    QString text;
    bool changed = false;
    QString reason;
    double elapsedSeconds = 0;

    bool operator==(const LocalTranscriptCleanupResult&) const = default;
};

// A cleanup pass over recognised text; never fails.
class LocalTranscriptCleanupRuntime {
public:
    virtual ~LocalTranscriptCleanupRuntime() = default;
    virtual QFuture<LocalTranscriptCleanupResult> cleanup(const QString& text,
                                                          const QList<ParakeetPause>& pauses) = 0;
};
