/*
 * Times the transcript cleanup stages without any model work: the deterministic cleanup alone, the
 * guarded cleanup around a model that echoes its input, two hundred replace rules, and the rules
 * followed by the guarded cleanup. Each benchmark builds its inputs once, outside the timed loop:
 * a passage repeated ten times, one pause per copy and, where needed, the rule list. The per_word
 * counter turns the time of one iteration into a time per word of the input.
 */
#include "Cleanup/DeterministicLocalTranscriptCleanup.h"
#include "Cleanup/QwenLocalTranscriptCleanup.h"
#include "Core/Outcome.h"
#include "Transcription/ParakeetTranscriptionClient.h"

#include <benchmark/benchmark.h>

namespace {

// The model's cost is not measured here: it hands the prepared text back.
class IdentityModel final : public QwenCleanupModelRuntimeProtocol {
public:
    QFuture<void> loadAndWarmUp(QwenCleanupProgressHandler) override { return QtFuture::makeReadyFuture(); }
    // The input comes back unchanged in an already finished future, so the time measured is the
    // cleanup code around the model.
    QFuture<QString> cleanup(const QString& text) override { return QtFuture::makeReadyFuture(text); }
};

// Thirty words with the defects the cleanup repairs, ten times over.
QString transcript() {
    const QString passage =
        "so um i think we should. Try the new build , it dont crash anymore and "
        "im gonna ship it tomorrow, uh, if the tests pass.Teh team wanna know kinda soon ";
    QString text;
    for (int copy = 0; copy < 10; ++copy)
        text += passage;
    return text;
}

// One pause per copy of the passage, with a first field of copy * 30 + 5 (5, 35, 65, ..., 275), so
// it falls at the same place in each thirty-word repeat; 0.8 is the same second field for all ten.
QList<ParakeetPause> pauses() {
    QList<ParakeetPause> list;
    for (int copy = 0; copy < 10; ++copy)
        list.append({copy * 30 + 5, 0.8});
    return list;
}

QList<ReplaceRule> rules() {
    // The three leading rules hit words that occur in the passage; the filler rules run from index
    // 3 to 199 so the list holds exactly 200, and their keys never occur in the text, so they add
    // only search cost.
    QList<ReplaceRule> list{{"teh", "the"}, {"build", "Build"}, {"tests", "test suite"}};
    for (qsizetype index = list.size(); index < 200; ++index)
        list.append({QString("vocabulary%1 term").arg(index), QString("Vocabulary %1").arg(index)});
    return list;
}

void setWordCounter(benchmark::State& state, const QString& text) {
    // kIsIterationInvariantRate multiplies the word count by the iterations and divides by the
    // time, giving words per second; kInvert turns that into seconds per word. The count is always
    // taken from the text before any rules ran.
    state.counters["per_word"] =
        benchmark::Counter(double(wordTokens(text).size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DeterministicCleanup(benchmark::State& state) {
    auto text = transcript();
    auto list = pauses();
    for (auto _ : state)
        benchmark::DoNotOptimize(DeterministicLocalTranscriptCleanup::cleanupText(text, list));
    setWordCounter(state, text);
}
BENCHMARK(BM_DeterministicCleanup)->Unit(benchmark::kMicrosecond);

void BM_GuardedCleanup(benchmark::State& state) {
    auto text = transcript();
    auto list = pauses();
    QwenLocalTranscriptCleanup cleanup(std::make_shared<IdentityModel>());
    for (auto _ : state) {
        auto outcome = Outcome<LocalTranscriptCleanupResult>::fromFuture(cleanup.cleanup(text, list));
        // Passing the value to DoNotOptimize keeps the result in use, so the cleanup cannot be
        // dropped as dead code.
        benchmark::DoNotOptimize(outcome.value());
    }
    setWordCounter(state, text);
}
BENCHMARK(BM_GuardedCleanup)->Unit(benchmark::kMicrosecond);

void BM_TwoHundredRules(benchmark::State& state) {
    auto text = transcript();
    auto list = rules();
    for (auto _ : state)
        benchmark::DoNotOptimize(ParakeetTranscriptionClient::applyReplaceRules(text, list));
    setWordCounter(state, text);
}
BENCHMARK(BM_TwoHundredRules)->Unit(benchmark::kMicrosecond);

void BM_RulesThenGuardedCleanup(benchmark::State& state) {
    auto text = transcript();
    auto list = pauses();
    auto ruleList = rules();
    QwenLocalTranscriptCleanup cleanup(std::make_shared<IdentityModel>());
    for (auto _ : state) {
        // The rules run inside the timed loop on every iteration, so the time is the sum of both
        // stages; the pause list still belongs to the text as it was before the rules.
        auto afterRules = ParakeetTranscriptionClient::applyReplaceRules(text, ruleList);
        auto outcome =
            Outcome<LocalTranscriptCleanupResult>::fromFuture(cleanup.cleanup(afterRules.text, list));
        benchmark::DoNotOptimize(outcome.value());
    }
    setWordCounter(state, text);
}
BENCHMARK(BM_RulesThenGuardedCleanup)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
