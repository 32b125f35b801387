#pragma once

#include "Cleanup/LocalTranscriptCleanupRuntime.h"

#include <QList>
#include <QString>
#include <QStringList>

// Fixed repairs of recogniser output (spacing, contractions, sentence breaks made at hesitations),
// accepted only when the repaired text holds exactly the words of its input.
class DeterministicLocalTranscriptCleanup final : public LocalTranscriptCleanupRuntime {
public:
    QFuture<LocalTranscriptCleanupResult> cleanup(const QString& text,
                                                  const QList<ParakeetPause>& pauses) override;
    // The same cleanup, done on the calling thread.
    static LocalTranscriptCleanupResult cleanupText(const QString& text, const QList<ParakeetPause>& pauses);

    static constexpr double kMinimumPauseSeconds = 0.55;
};

// Single spaces, no space before , . ! ? ; : and one after a mark directly followed by an ASCII letter.
QString normalizePunctuationSpacing(const QString& text);
// The words used to count positions for pauses: runs of letters, numbers and apostrophes.
QStringList wordTokens(const QString& text);
// Joins "word. Word" where the recogniser broke a sentence at a long pause.
QString repairPauseBoundaries(const QString& text, const QList<ParakeetPause>& pauses);
// Puts the apostrophe back into contractions written without it.
QString repairContractions(const QString& text);
// The words two texts are compared by: apostrophes removed, punctuation ignored, each word lower-cased.
QStringList contentWords(const QString& text);
