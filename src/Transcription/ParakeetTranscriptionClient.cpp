#include "Transcription/ParakeetTranscriptionClient.h"

#include "Core/Background.h"
#include "Core/Logger.h"
#include "Core/Outcome.h"
#include "Core/StepChain.h"
#include "Text/IcuPattern.h"
#include "Text/TextUnits.h"

#include <unicode/uchar.h>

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

// A letter, digit or underscore beside a rule's phrase means it is part of a longer word. U+0345 joins the
// set because ICU's case-insensitive mode closes a set over case and it folds to a letter.
bool isWordCharacter(char32_t codePoint) {
    return (U_GET_GC_MASK(codePoint) & (U_GC_L_MASK | U_GC_N_MASK)) != 0 || codePoint == U'_' ||
           codePoint == U'\u0345';
}

// The rule's phrase in any letter case, not preceded or followed by a word character. The sides are
// checked here instead of by look-around in the pattern: with a letter class under case-insensitive
// matching ICU spends about 2 ms compiling each rule.
QList<IcuPattern::Match> phraseMatches(const QString& text, const QString& find) {
    IcuPattern pattern("(?i)" + IcuPattern::escaped(find));
    return pattern.matchesWhere(text, [&text](const IcuPattern::Match& match) {
        bool freeBefore = match.start == 0 || !isWordCharacter(codePointBefore(text, match.start));
        bool freeAfter = match.end == text.size() || !isWordCharacter(codePointAt(text, match.end));
        return freeBefore && freeAfter;
    });
}

// The cleanup of the text after the rules, then the result and its timing line.
void cleanUp(StepChain<TranscriptionResult>& chain, const ParakeetTranscription& recognised,
             qsizetype ruleCount, const ParakeetTranscriptionClient::RulesApplied& afterRules,
             LocalTranscriptCleanupRuntime& cleanupRuntime) {
    chain.await(cleanupRuntime.cleanup(afterRules.text, recognised.pauses),
                [recognised, ruleCount, replacements = afterRules.replacements](
                    auto& chain, const Outcome<LocalTranscriptCleanupResult>& cleaning) {
                    auto cleaned = valueOrTranscriptionError(cleaning);
                    Logger::shared().info(ParakeetTranscriptionClient::timingLine(recognised, cleaned,
                                                                                  ruleCount, replacements));

                    TranscriptionResult result;
                    result.text = cleaned.text;
                    if (recognised.text != cleaned.text)
                        result.rawText = recognised.text;
                    result.cleanupApplied = cleaned.changed;
                    result.providerModelLabel = ParakeetTranscriptionClient::kProviderModelLabel;
                    result.audioSeconds = recognised.audioSeconds;
                    chain.succeed(result);
                });
}

} // namespace

ParakeetTranscriptionClient::ParakeetTranscriptionClient(
    std::shared_ptr<ParakeetRuntimeProtocol> runtime, QList<ReplaceRule> replaceRules,
    std::shared_ptr<LocalTranscriptCleanupRuntime> cleanupRuntime)
    : m_runtime(std::move(runtime)), m_replaceRules(std::move(replaceRules)),
      m_cleanupRuntime(std::move(cleanupRuntime)) {}

QFuture<TranscriptionResult> ParakeetTranscriptionClient::transcribe(const QString& audioFile) {
    auto chain = StepChain<TranscriptionResult>::make();
    chain->await(m_runtime->transcribe(audioFile),
                 [rules = m_replaceRules, cleanupRuntime = m_cleanupRuntime](
                     auto& chain, const Outcome<ParakeetTranscription>& recognition) {
                     auto recognised = valueOrTranscriptionError(recognition);
                     // The rules compile a pattern each: off the step thread, which every chain shares.
                     auto applying =
                         runInBackground<RulesApplied>([text = recognised.text, rules](auto& promise) {
                             promise.addResult(applyReplaceRules(text, rules));
                         });
                     chain.await(applying, [recognised, ruleCount = rules.size(), cleanupRuntime](
                                               auto& chain, const Outcome<RulesApplied>& applied) {
                         if (endedBy(chain, applied))
                             return;
                         cleanUp(chain, recognised, ruleCount, applied.value(), *cleanupRuntime);
                     });
                 });
    return chain->future();
}

ParakeetTranscriptionClient::RulesApplied
ParakeetTranscriptionClient::applyReplaceRules(const QString& text, const QList<ReplaceRule>& rules) {
    RulesApplied applied{text, 0};
    for (const auto& rule : rules.first(std::min(rules.size(), kMaxRules))) {
        auto find = rule.find.trimmed();
        auto replacement = rule.replacement.trimmed();
        if (find.isEmpty() || replacement.isEmpty())
            continue;
        auto matches = phraseMatches(applied.text, find);
        if (matches.isEmpty())
            continue;
        applied.text = IcuPattern::replaced(applied.text, matches, replacement);
        applied.replacements += int(matches.size());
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
