#include "Transcription/ParakeetTranscriptionClient.h"

#include "Async.h"
#include "Cleanup/IcuPattern.h"
#include "Storage/Logger.h"

namespace {

// Passes a TranscriptionError on and turns every other failure into one.
template <class T> T valueOrTranscriptionError(const Outcome<T>& outcome) {
    if (outcome.hasValue())
        return outcome.value();
    if (outcome.isCancelled())
        throw TranscriptionError::canceled();
    try {
        outcome.rethrow();
    } catch (const TranscriptionError&) {
        throw;
    } catch (const std::exception& error) {
        throw TranscriptionError::localModel(QString::fromUtf8(error.what()));
    } catch (...) {
    }
    throw TranscriptionError::localModel("unknown error");
}

QString rulePattern(const QString& find) {
    return QString::fromUtf8(R"((?i)(?<![\p{L}\p{N}_]))") + IcuPattern::escaped(find) +
           QString::fromUtf8(R"((?![\p{L}\p{N}_]))");
}

} // namespace

ParakeetTranscriptionClient::ParakeetTranscriptionClient(
    std::shared_ptr<ParakeetRuntimeProtocol> runtime, QList<ReplaceRule> replaceRules,
    std::shared_ptr<LocalTranscriptCleanupRuntime> cleanupRuntime)
    : m_runtime(std::move(runtime)), m_replaceRules(std::move(replaceRules)),
      m_cleanupRuntime(std::move(cleanupRuntime)) {}

QFuture<TranscriptionResult> ParakeetTranscriptionClient::transcribe(const QString& audioFile) {
    return runInBackground<TranscriptionResult>([runtime = m_runtime, rules = m_replaceRules,
                                                 cleanupRuntime = m_cleanupRuntime,
                                                 audioFile](QPromise<TranscriptionResult>& promise) {
        auto recognition = awaitOutcome(runtime->transcribe(audioFile), promise);
        if (promise.isCanceled())
            return;
        auto recognised = valueOrTranscriptionError(recognition);
        auto afterRules = applyReplaceRules(recognised.text, rules);
        auto cleaning = awaitOutcome(cleanupRuntime->cleanup(afterRules.text, recognised.pauses), promise);
        if (promise.isCanceled())
            return;
        auto cleaned = valueOrTranscriptionError(cleaning);
        Logger::shared().info(timingLine(recognised, cleaned, rules.size(), afterRules.replacements));

        TranscriptionResult result;
        result.text = cleaned.text;
        if (recognised.text != cleaned.text)
            result.rawText = recognised.text;
        result.cleanupApplied = cleaned.changed;
        result.providerModelLabel = kProviderModelLabel;
        result.audioSeconds = recognised.audioSeconds;
        promise.addResult(result);
    });
}

ParakeetTranscriptionClient::RulesApplied
ParakeetTranscriptionClient::applyReplaceRules(const QString& text, const QList<ReplaceRule>& rules) {
    RulesApplied applied{text, 0};
    for (const auto& rule : rules.first(std::min(rules.size(), kMaxRules))) {
        auto find = rule.find.trimmed();
        auto replacement = rule.replacement.trimmed();
        if (find.isEmpty() || replacement.isEmpty())
            continue;
        IcuPattern pattern(rulePattern(find));
        auto matches = pattern.count(applied.text);
        if (matches == 0)
            continue;
        applied.text = pattern.replaceAll(applied.text, IcuPattern::escapedReplacement(replacement));
        applied.replacements += int(matches);
    }
    return applied;
}

QString ParakeetTranscriptionClient::timingLine(const ParakeetTranscription& recognised,
                                                const LocalTranscriptCleanupResult& cleanup,
                                                qsizetype ruleCount, int replacements) {
    double rtfx = recognised.inferenceSeconds > 0 ? recognised.audioSeconds / recognised.inferenceSeconds : 0;
    return QString::asprintf(
        "PERF local parakeet inference=%.0fms cleanup=%.0fms audio=%.2fs rtfx=%.1f rules=%d "
        "replacements=%d cleanup_applied=%d reason=%s pauses=%d",
        recognised.inferenceSeconds * 1000, cleanup.elapsedSeconds * 1000, recognised.audioSeconds, rtfx,
        int(ruleCount), replacements, cleanup.changed ? 1 : 0, cleanup.reason.toUtf8().constData(),
        int(recognised.pauses.size()));
}
