// Release-to-paste latency of 5-second dictations with the full-size random-weight models, through the
// real transcription service, engine worker and both model runtimes; the desktop is faked. Every dictation
// is a recording of its own, so the cleanup model reuses only the cached instructions, as a real second
// dictation would. Twenty dictations on a quiet machine, then twenty with two cores kept busy; then the
// cleanup of the same transcripts three ways, in this process: plain greedy decoding, drafts that always
// agree (the answer repeats its input) and drafts that never agree.
//
//   cmake --build build --target speech_bench_dictating_model llm_bench_model
//   build/bin/ReleaseToPasteBenchmark
#include "../BusyCores.h"
#include "Audio/AudioArchive.h"
#include "Cleanup/MLXQwenCleanupModelRuntime.h"
#include "Cleanup/QwenCleanupModelManager.h"
#include "Core/Deliver.h"
#include "Core/Logger.h"
#include "Core/Outcome.h"
#include "Fakes/FakeDesktop.h"
#include "Fakes/FakeHUDAnchorSource.h"
#include "Fakes/FakeLogSink.h"
#include "Fakes/FakeLoginItemService.h"
#include "Fakes/FakePasteboard.h"
#include "Fakes/FakeSoundPlayer.h"
#include "Fakes/FakeSpellChecker.h"
#include "Fakes/FakeSyntheticKeyboard.h"
#include "Fakes/FakeUserNotificationCenter.h"
#include "HUD/HUDController.h"
#include "Input/CursorInserter.h"
#include "Input/FocusedFieldProbe.h"
#include "Notices/Notifier.h"
#include "Storage/CorrectionStore.h"
#include "Storage/HistoryStore.h"
#include "Storage/Preferences.h"
#include "Storage/UsageTracker.h"
#include "Transcription/ParakeetModelManager.h"
#include "Transcription/ParakeetRuntime.h"
#include "Transcription/ShortcutReleaseClock.h"
#include "Transcription/TranscriptionService.h"
#include "Worker/EngineClient.h"
#include "llm/LanguageModel.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// Like the loop in the press benchmark, but the limit is in seconds. It pumps events for up to 20
// ms and sleeps 1 ms per round, so long waits for the models do not keep a core spinning.
bool runUntil(const std::function<bool()>& done, int seconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > seconds * 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

// What the shared logger has logged, as it logs it (its file is written later, on its own queue).
FakeLogSink* logged = nullptr;

// Keeps only the timing lines and drops their first field, e.g. `INFO PERF parakeet inference=812`
// becomes `PERF parakeet inference=812`.
QStringList perfLines() {
    QStringList lines;
    for (const auto& line : logged->lines())
        if (line.startsWith("INFO PERF "))
            lines << line.section(' ', 1);
    return lines;
}

// A full 40-character revision, so `linkSnapshot` uses it unchanged as the commit name.
const char* kQwenRevision = "a5339a4131f135d0fdc6a5c8b5bbed2753bbe0f3";

// The hub's cache layout: refs/<revision> names a commit whose snapshot links to blobs named by the
// files' SHA-256, which the hub client checks before a model loads.
void linkSnapshot(const QString& cache, const QString& repo, const QString& revision,
                  const std::string& folder, const QStringList& files) {
    // A short revision is padded with '0' to 40 characters for the snapshot folder, e.g. the
    // 7-character `8ae1553` gets 33 zeros. The ref file keeps the short name and holds the padded
    // commit.
    const QString commit = revision.size() == 40 ? revision : revision + QString(40 - revision.size(), '0');
    // Each slash in the repository name becomes `--`, e.g. `a/b` lands in `models--a--b`.
    const QString root = cache + "/models--" + QString(repo).replace("/", "--");
    QDir().mkpath(root + "/refs");
    QDir().mkpath(root + "/blobs");
    QDir().mkpath(root + "/snapshots/" + commit);
    QFile ref(root + "/refs/" + revision);
    ref.open(QIODevice::WriteOnly);
    ref.write(commit.toUtf8());
    for (const auto& file : files) {
        const QString source = QString::fromStdString(folder) + "/" + file;
        QFile contents(source);
        contents.open(QIODevice::ReadOnly);
        QCryptographicHash sha256(QCryptographicHash::Sha256);
        // The whole file is hashed to name its blob. Blob and snapshot entries are symbolic links,
        // so the large weights are not copied. The snapshot entry is relative,
        // `../../blobs/<hash>`, which resolves from `snapshots/<commit>/` back to the repository
        // root.
        sha256.addData(&contents);
        const QString blob = QString::fromLatin1(sha256.result().toHex());
        QFile::link(source, root + "/blobs/" + blob);
        QFile::link("../../blobs/" + blob, root + "/snapshots/" + commit + "/" + file);
    }
}

// Takes the values by copy so sorting leaves the caller's order alone. An even count averages the
// two middle values, e.g. {3,1,4,2} sorts to 1,2,3,4 and gives 2.5. The input must not be empty;
// `reportMedianAndWorst` checks that first.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double worst(const std::vector<double>& values) {
    return *std::max_element(values.begin(), values.end());
}

void reportMedianAndWorst(benchmark::State& state, const std::string& name,
                          const std::vector<double>& values) {
    // Without values no counters are written, e.g. no `total_*` counters when no paste was seen.
    if (values.empty())
        return;
    state.counters[name + "_median_ms"] = median(values);
    state.counters[name + "_worst_ms"] = worst(values);
}

// The number after `key=` in a log line, or -1.
double numberAfter(const QString& line, const QString& key) {
    // Only the first `key=` counts. The digits and dots right after it are read, e.g. key
    // `inference` in `inference=812.5ms cleanup=240` gives 812.5. A key followed by no digits
    // yields 0.
    const qsizetype at = line.indexOf(key + "=");
    if (at < 0)
        return -1;
    QString digits;
    for (qsizetype i = at + key.size() + 1; i < line.size() && (line[i].isDigit() || line[i] == '.'); ++i)
        digits += line[i];
    return digits.toDouble();
}

struct Stages {
    // Times in milliseconds for each dictation. `total` comes from the paste timing and the other
    // two from the log, so their lengths can differ.
    std::vector<double> total, speech, cleanup;
};

// The speech and cleanup times of the dictation that just ended, from the service's timing line.
void recordStages(Stages& stages) {
    // Walks from the newest timing line back and takes the first one from the speech stage. If
    // none is found, nothing is added; a line without `cleanup=` adds -1.
    const QStringList lines = perfLines();
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line->contains("parakeet inference=")) {
            stages.speech.push_back(numberAfter(*line, "inference"));
            stages.cleanup.push_back(numberAfter(*line, "cleanup"));
            break;
        }
    }
}

// The cleanup of one transcript as the runtime asks for it: a generation per chunk of words.
struct CleanupPrompt {
    // `chunks[i]` and `maxTokens[i]` describe the same chunk.
    std::vector<std::vector<int32_t>> chunks;
    std::vector<int> maxTokens;
};

// Uses the runtime's own word chunking, instructions, prompt wording and token limit. Each chunk
// carries the same system instructions, which is what lets the cleanup benchmark reuse cached
// positions between chunks.
CleanupPrompt cleanupPrompt(const llm::Tokenizer& tokenizer, const QString& transcript) {
    CleanupPrompt prompt;
    const std::string system = MLXQwenCleanupModelRuntime::systemInstructions.toStdString();
    for (const auto& chunk : MLXQwenCleanupModelRuntime::wordChunks(transcript)) {
        prompt.chunks.push_back(tokenizer.encode(
            tokenizer.applyChatTemplate(system, MLXQwenCleanupModelRuntime::prompt(chunk).toStdString())));
        prompt.maxTokens.push_back(MLXQwenCleanupModelRuntime::maxTokens(chunk));
    }
    return prompt;
}

enum class DraftOutcome { Agree, Disagree };

// The forward passes drafted decoding runs for `answer` when every draft agrees (a pass keeps the next token
// and the whole draft after it) or none does (a pass keeps the next token only), after the prompt's own run;
// the drafts' lengths follow the model's own rule.
void runDraftedPasses(llm::Qwen2Model& model, llm::KvCache& cache, size_t cachedPrefix,
                      const std::vector<int32_t>& prompt, const std::vector<int32_t>& answer,
                      DraftOutcome outcome, size_t longestDraft) {
    // Precondition: `cachedPrefix` is smaller than the prompt's size, so at least one prompt token
    // is fed here. An empty answer leaves the loop below unentered.
    cache.truncate(cachedPrefix);
    model.forward(std::span(prompt).subspan(cachedPrefix), cache);
    size_t position = 0;
    size_t draftLength = longestDraft;
    while (position < answer.size()) {
        // Each pass takes the next answer token plus up to `draftLength` following ones. Near the
        // end fewer remain, so the run is padded with its last token to keep every pass at 1 +
        // draftLength tokens. E.g. with 10 answer tokens, position 8 and length 4, two tokens are
        // padded to five.
        std::vector<int32_t> run(answer.begin() + static_cast<std::ptrdiff_t>(position),
                                 answer.begin() + static_cast<std::ptrdiff_t>(
                                                      std::min(answer.size(), position + 1 + draftLength)));
        run.resize(1 + draftLength, run.back());
        const size_t base = cache.length();
        model.forward(run, cache, true);
        const size_t kept = outcome == DraftOutcome::Agree ? draftLength : 0;
        // Agreement keeps every position of the pass; disagreement keeps only the first, and the
        // rest is dropped from the cache. With Agree and a length that stays at 4, a 12-token
        // answer takes passes at positions 0, 5 and 10.
        cache.truncate(base + 1 + kept);
        position += 1 + kept;
        draftLength = llm::nextDraftLength(draftLength, draftLength, kept, longestDraft);
    }
}

// Counts the equal leading tokens, e.g. {1,2,3} and {1,2,9,9} share 2.
size_t sharedPrefix(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
    size_t shared = 0;
    while (shared < std::min(a.size(), b.size()) && a[shared] == b[shared])
        ++shared;
    return shared;
}

} // namespace

int main(int argc, char** argv) {
    // The offscreen platform lets the overlay run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home(QDir::tempPath() + "/orlavine-bench-XXXXXX");
    for (const char* variable :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "TMPDIR"}) {
        QDir().mkpath(home.filePath(variable));
        qputenv(variable, home.filePath(variable).toLocal8Bit());
    }
    // The hub cache sits inside the temporary home, where `linkSnapshot` places the cleanup model
    // below.
    qputenv("HF_HUB_CACHE", home.filePath("hub").toLocal8Bit());
    QApplication application(argc, argv);
    auto sink = std::make_unique<FakeLogSink>();
    logged = sink.get();
    Logger::shared().installSink(std::move(sink));
    Logger::shared().bootstrap();

    // Both folders come from macros defined outside this file and must already hold
    // `model.safetensors`.
    const std::string speechModel = RELEASE_BENCH_SPEECH_MODEL;
    const std::string cleanupModel = RELEASE_BENCH_CLEANUP_MODEL;
    if (!QFile::exists(QString::fromStdString(speechModel + "/model.safetensors")) ||
        !QFile::exists(QString::fromStdString(cleanupModel + "/model.safetensors"))) {
        std::fprintf(stderr, "Generate the full-size models first (see the top of this file).\n");
        return 1;
    }
    // The models stand in the caches as if downloaded, so preparation only loads them.
    const QString speechCache = home.filePath("XDG_DATA_HOME") + "/Orlavine/models/speech";
    linkSnapshot(speechCache, "mlx-community/parakeet-tdt-0.6b-v2", "8ae1553", speechModel,
                 {"config.json", "model.safetensors"});
    linkSnapshot(home.filePath("hub"), "mlx-community/Qwen2.5-0.5B-Instruct-4bit", kQwenRevision,
                 cleanupModel,
                 {"config.json", "model.safetensors", "tokenizer.json", "tokenizer_config.json"});
    // Hub requests are pointed at a local address, so anything missing from the cache is not
    // fetched from the public hub.
    qputenv("HF_ENDPOINT", "http://127.0.0.1:9");

    Preferences preferences(home.filePath("preferences.ini"), std::make_unique<FakeLoginItemService>());
    preferences.setKeepAudio(false);
    preferences.setPlaySounds(false);
    // The engine worker is the executable next to this benchmark. The speech runtime is passed
    // twice, as the runtime and as the model files.
    auto engine = std::make_shared<EngineClient>(EngineClient::Options{
        QCoreApplication::applicationDirPath() + "/orlavine-engine", std::chrono::minutes(5)});
    auto speechRuntime = std::make_shared<ParakeetRuntime>(engine);
    ParakeetModelManager parakeetModel(speechRuntime, speechRuntime);
    auto cleanupRuntime = std::make_shared<MLXQwenCleanupModelRuntime>(engine);
    QwenCleanupModelManager qwenCleanupModel(*cleanupRuntime);
    HistoryStore historyStore(BundleInfo::main(), Logger::shared());
    CorrectionStore correctionStore(BundleInfo::main(), std::make_unique<FakeSpellChecker>(),
                                    Logger::shared());
    historyStore.bootstrap();
    correctionStore.bootstrap();
    UsageTracker usage(historyStore);
    AudioArchive archive(preferences);
    FakePasteboard pasteboard;
    FakeSyntheticKeyboard keyboard;
    // The paste lands when the keystroke reaches the focused window, which then reads the clipboard.
    double pastedAt = 0;
    // The paste moment is stamped when the synthetic paste key fires. The clipboard is read right
    // after, so serving it stays inside the measured time.
    keyboard.onPaste = [&] {
        pastedAt = monotonicSeconds();
        pasteboard.fetchByTarget();
    };
    FakePasteboard primarySelection;
    FakeActiveApplicationSource applications;
    FakeAccessibilityTree accessibility;
    // The fake tree reports this focused element, so the probe and the inserter find a paste
    // target.
    accessibility.focused = FocusedElement{"text", true, true, std::nullopt, std::nullopt, false, {}};
    CursorInserter inserter(pasteboard, primarySelection, keyboard, applications, accessibility);
    FocusedFieldProbe probe(applications, accessibility);
    HUDController hud(preferences, std::make_unique<FakeHUDAnchorSource>());
    Notifier notifier(
        std::make_unique<FakeUserNotificationCenter>(std::make_shared<FakeUserNotificationCenter::State>()));
    FakeSoundPlayer sounds;
    TranscriptionService service({preferences, parakeetModel, qwenCleanupModel, cleanupRuntime,
                                  correctionStore, historyStore, archive, inserter, probe, hud, notifier,
                                  usage, sounds});

    std::fprintf(stderr, "Preparing both models (download from the local hub, load, warm-up)...\n");
    service.prepareModels();
    // Preparation gets up to 900 s, since it loads and warms two full-size models.
    if (!runUntil([&] { return service.modelsReady(); }, 900)) {
        std::fprintf(stderr, "The models did not become ready.\n");
        return 1;
    }

    QStringList recordings;
    const char* sentences[] = {
        "Please send the quarterly report to the whole team by Friday afternoon at the latest",
        "Remind me to call the dentist tomorrow morning and move the meeting to three",
        "The new design looks great but the buttons on the settings page feel too small",
        "Can you check whether the invoice from last month was paid before the deadline",
        "We should book the flights early because prices go up around the holidays",
        "Add milk eggs bread and a bag of coffee beans to the shopping list for Saturday",
        "I think the bug happens when the window loses focus while the upload is running",
        "Let us meet at the cafe near the station at half past nine on Thursday",
        "The draft needs a shorter introduction and a clearer summary at the very end",
        "Tell Sarah that the launch moves to next week and the budget stays the same",
        "Our team finished the migration and the old servers can be switched off tonight",
        "Please water the plants on the balcony while I am away for the long weekend",
        "The results look promising but we need more data before we publish anything",
        "Schedule a review of the contract with the lawyers before we sign on Monday",
        "My train is running twenty minutes late so start the call without me please",
        "The library closes early on Sundays so return the books by Saturday evening",
        "Write a short note thanking everyone who helped with the charity event last night",
        "Check the oven temperature again because the bread came out too dark last time",
        "We need two more chairs and a projector for the workshop in the big room",
        "Forward the photos from the trip to my sister and ask her to print a few",
    };
    // Each sentence is spoken by espeak-ng, then converted by sox to 16 kHz mono 16-bit. The
    // conversion pads 5 s of silence and trims to the first 5 s, so every recording lasts exactly
    // 5 s whatever the phrase length.
    for (const char* sentence : sentences) {
        const auto index = QString::number(recordings.size());
        const auto phrase = home.filePath("phrase-" + index + ".wav");
        const auto recording = home.filePath("five-seconds-" + index + ".wav");
        QProcess::execute("espeak-ng", {"-w", phrase, sentence});
        QProcess::execute("sox", {phrase, "-r", "16000", "-c", "1", "-b", "16", recording, "pad", "0", "5",
                                  "trim", "0", "5"});
        recordings << recording;
    }

    // `context` is the receiver handed to `deliver` for the completion callback. `transcripts` is
    // filled only by the quiet dictation run, and the cleanup benchmarks need it: without that run
    // they skip with an error.
    QObject context;
    QStringList transcripts;
    const auto dictate = [&](benchmark::State& state, int busyCores) {
        // Keeps the requested cores busy until this benchmark function returns.
        const BusyCores busy(busyCores);
        Stages stages;
        qsizetype next = 0;
        for (auto _ : state) {
            // Each dictation gets a fresh file cycling through the 20 recordings; the old file is
            // removed first because QFile::copy does not overwrite.
            const auto recording = home.filePath("recording.wav");
            QFile::remove(recording);
            QFile::copy(recordings[next++ % recordings.size()], recording);
            // The service is handed the same release instant that the total is measured from.
            const double releasedAt = monotonicSeconds();
            setLastShortcutReleaseAt(releasedAt);
            // Reset so an iteration that never pastes adds no total.
            pastedAt = 0;
            bool done = false;
            deliver(service.process({{recording, 5.0}, false}), &context,
                    [&](const Outcome<void>&) { done = true; });
            if (!runUntil([&] { return done; }, 120))
                state.SkipWithError("the dictation did not finish");
            recordStages(stages);
            // In milliseconds, e.g. a release at 100.000 s and a paste at 101.350 s give 1350 ms.
            if (pastedAt > 0)
                stages.total.push_back((pastedAt - releasedAt) * 1000);
            // Only the quiet run collects transcripts, from the history's first entry.
            if (busyCores == 0 && !historyStore.entries().isEmpty())
                transcripts << historyStore.entries().front().rawTranscript;
        }
        reportMedianAndWorst(state, "total", stages.total);
        reportMedianAndWorst(state, "speech", stages.speech);
        reportMedianAndWorst(state, "cleanup", stages.cleanup);
    };
    // Two dictation benchmarks, 0 and 2 busy cores, each with one iteration per recording, timed
    // in real time.
    for (const int busyCores : {0, 2})
        benchmark::RegisterBenchmark(("ReleaseToPaste/5s/busyCores:" + std::to_string(busyCores)).c_str(),
                                     [&, busyCores](benchmark::State& state) { dictate(state, busyCores); })
            ->Iterations(recordings.size())
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);

    // The same transcripts' cleanup in this process, the instructions cached as in the worker.
    std::unique_ptr<llm::LanguageModel> cleanupModelInProcess;
    const auto cleanUp = [&](benchmark::State& state, const char* mode) {
        // The model is loaded once and shared by the three modes; each mode starts with a fresh
        // cache.
        if (!cleanupModelInProcess)
            cleanupModelInProcess = llm::LanguageModel::load(cleanupModel);
        auto& language = *cleanupModelInProcess;
        auto cache = language.model().makeCache();
        if (transcripts.isEmpty()) {
            state.SkipWithError("no dictation gave a transcript");
            return;
        }
        // The instructions are cached before the first cleanup, as in the worker after its warm-up.
        const auto warm = cleanupPrompt(language.tokenizer(), transcripts.back()).chunks.front();
        language.generate(warm, {1, 512, 0});
        language.model().forward(warm, cache);
        std::vector<int32_t> cachedTokens = warm; // what the first positions of `cache` hold
        std::vector<double> milliseconds;
        double answerTokens = 0;
        qsizetype next = 0;
        for (auto _ : state) {
            const auto prompt = cleanupPrompt(language.tokenizer(), transcripts[next++ % transcripts.size()]);
            double elapsed = 0;
            for (size_t chunk = 0; chunk < prompt.chunks.size(); ++chunk) {
                const auto& tokens = prompt.chunks[chunk];
                const int maxTokens = prompt.maxTokens[chunk];
                // The drafted modes replay the greedy answer; its own generation is not theirs to time.
                const bool greedy = std::string_view(mode) == "greedy";
                if (!greedy)
                    state.PauseTiming();
                const auto start = std::chrono::steady_clock::now();
                const auto answer = language.generate(tokens, {maxTokens, 512, 0});
                const auto greedyEnd = std::chrono::steady_clock::now();
                if (!greedy)
                    state.ResumeTiming();
                answerTokens += double(answer.size());
                if (greedy) {
                    elapsed += std::chrono::duration<double, std::milli>(greedyEnd - start).count();
                    continue;
                }
                const auto draftedStart = std::chrono::steady_clock::now();
                // Reuses the positions shared with what the cache holds, capped at size - 1 so at
                // least one prompt token is fed. E.g. a repeated 300-token chunk reuses 299.
                const size_t cached = std::min(sharedPrefix(tokens, cachedTokens), tokens.size() - 1);
                runDraftedPasses(language.model(), cache, cached, tokens, answer,
                                 std::string_view(mode) == "agree" ? DraftOutcome::Agree
                                                                   : DraftOutcome::Disagree,
                                 llm::GenerateParameters{}.draftLength);
                // The first positions of the cache now hold this chunk's tokens; the answer
                // positions after them are cut by the next truncate.
                cachedTokens = tokens;
                elapsed +=
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - draftedStart)
                        .count();
            }
            // One value per transcript: the sum over its chunks.
            milliseconds.push_back(elapsed);
        }
        reportMedianAndWorst(state, "cleanup", milliseconds);
        // The mean answer length per transcript, over all its chunks.
        state.counters["answer_tokens"] = answerTokens / double(state.iterations());
    };
    // Three cleanup benchmarks, one per mode, with as many iterations as there are recordings.
    for (const char* mode : {"greedy", "agree", "disagree"})
        benchmark::RegisterBenchmark((std::string("Cleanup/drafts:") + mode).c_str(),
                                     [&, mode](benchmark::State& state) { cleanUp(state, mode); })
            ->Iterations(recordings.size())
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    // Benchmarks run in registration order, so the quiet dictations fill `transcripts` before any
    // cleanup mode needs it.
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
