#pragma once

#include "Cleanup/LocalTranscriptCleanupRuntime.h"
#include "Core/TranscriptionRecords.h"
#include "Transcription/ParakeetRuntimeProtocol.h"
#include "Transcription/TranscriptionClient.h"

#include <QList>
#include <memory>

// One on-device transcription: recognition, the user's dictation rules, the cleanup, one timing line.
class ParakeetTranscriptionClient final : public TranscriptionClient {
public:
    struct RulesApplied {
        QString text;
        int replacements = 0;

        bool operator==(const RulesApplied&) const = default;
    };

    ParakeetTranscriptionClient(std::shared_ptr<ParakeetRuntimeProtocol> runtime,
                                QList<ReplaceRule> replaceRules,
                                std::shared_ptr<LocalTranscriptCleanupRuntime> cleanupRuntime);

    // Fails with TranscriptionError; cancelling stops the recognition or the cleanup under way.
    QFuture<TranscriptionResult> transcribe(const QString& audioFile) override;

    // Each rule in turn, whole words or phrases in any letter case; at most kMaxRules of them.
    static RulesApplied applyReplaceRules(const QString& text, const QList<ReplaceRule>& rules);
    static QString timingLine(const ParakeetTranscription& recognised,
                              const LocalTranscriptCleanupResult& cleanup, qsizetype ruleCount,
                              int replacements);

    static constexpr qsizetype kMaxRules = 200;
    static constexpr const char* kProviderModelLabel = "parakeet tdt-0.6b-v2-int8";

private:
    const std::shared_ptr<ParakeetRuntimeProtocol> m_runtime;
    const QList<ReplaceRule> m_replaceRules;
    const std::shared_ptr<LocalTranscriptCleanupRuntime> m_cleanupRuntime;
};
