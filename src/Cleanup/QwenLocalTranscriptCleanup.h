#pragma once

#include "Cleanup/LocalTranscriptCleanupRuntime.h"
#include "Cleanup/QwenCleanupModelRuntimeProtocol.h"

#include <memory>
#include <optional>

// The cleanup every dictation goes through: the deterministic repairs, then speech normalisation,
// then the language model, whose answer is kept only when it holds exactly the words it was given.
class QwenLocalTranscriptCleanup final : public LocalTranscriptCleanupRuntime {
public:
    explicit QwenLocalTranscriptCleanup(std::shared_ptr<QwenCleanupModelRuntimeProtocol> modelRuntime);

    // Cancelling the returned future stops the model between chunks.
    QFuture<LocalTranscriptCleanupResult> cleanup(const QString& text,
                                                  const QList<ParakeetPause>& pauses) override;

private:
    const std::shared_ptr<QwenCleanupModelRuntimeProtocol> m_modelRuntime;
};

// expandColloquialisms, then removeFillerWords, then tidyNormalizedText.
QString normalizeSpeech(const QString& text);
// gonna, wanna, kinda, shoulda, coulda written out, outside quotes.
QString expandColloquialisms(const QString& text);
// um, uh and erm dropped with their surrounding commas, unless quoted, in capitals or talked about.
QString removeFillerWords(const QString& text);
// Single spaces, no space before marks, no runs of , ; : and a capital first letter.
QString tidyNormalizedText(const QString& text);
// Whether an odd number of " or more “ than ” precede location (a UTF-16 index).
bool isInsideQuotes(const QString& text, qsizetype location);
// Whether the text before position ends with a word like "say" or "word" and white space.
bool followsMetaWord(const QString& text, qsizetype position);
// The model's answer trimmed and unquoted, or nothing when it is empty, echoes the prompt's labels or
// runs over more than two lines.
std::optional<QString> sanitizeCandidate(const QString& answer);
