// Release-to-paste latency of a 5-second dictation with the full-size random-weight models, through the
// real transcription service, engine worker and both model runtimes; the desktop is faked.
//
//   /usr/bin/python3 tests/engines/speech/make_fixture.py build/bench/full-model-speaking --full --speaking
//   cmake --build build --target llm_bench_model
//   build/bin/ReleaseToPasteBenchmark
#include "Audio/AudioArchive.h"
#include "Cleanup/MLXQwenCleanupModelRuntime.h"
#include "Cleanup/QwenCleanupModelManager.h"
#include "Core/Async.h"
#include "Core/Logger.h"
#include "Fakes/FakeDesktop.h"
#include "Fakes/FakeHUDAnchorSource.h"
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

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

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

QStringList perfLines() {
    Logger::shared().flush();
    QFile log(Logger::shared().logFile());
    log.open(QIODevice::ReadOnly);
    QStringList lines;
    for (const auto& line : QString::fromUtf8(log.readAll()).split('\n'))
        if (line.contains(" INFO PERF "))
            lines << line.section(' ', 2);
    return lines;
}

const char* kQwenRevision = "a5339a4131f135d0fdc6a5c8b5bbed2753bbe0f3";

// The hub's cache layout: refs/<revision> names a commit whose snapshot links to the files.
void linkSnapshot(const QString& cache, const QString& repo, const QString& revision,
                  const std::string& folder, const QStringList& files) {
    const QString commit = revision.size() == 40 ? revision : QString(40, '0');
    const QString root = cache + "/models--" + QString(repo).replace("/", "--");
    QDir().mkpath(root + "/refs");
    QDir().mkpath(root + "/snapshots/" + commit);
    QFile ref(root + "/refs/" + revision);
    ref.open(QIODevice::WriteOnly);
    ref.write(commit.toUtf8());
    for (const auto& file : files)
        QFile::link(QString::fromStdString(folder) + "/" + file, root + "/snapshots/" + commit + "/" + file);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home(QDir::tempPath() + "/orlavine-bench-XXXXXX");
    for (const char* variable :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "TMPDIR"}) {
        QDir().mkpath(home.filePath(variable));
        qputenv(variable, home.filePath(variable).toLocal8Bit());
    }
    qputenv("HF_HUB_CACHE", home.filePath("hub").toLocal8Bit());
    QApplication application(argc, argv);
    Logger::shared().bootstrap();

    const std::string speechModel = RELEASE_BENCH_SPEECH_MODEL;
    const std::string cleanupModel = RELEASE_BENCH_CLEANUP_MODEL;
    if (!QFile::exists(QString::fromStdString(speechModel + "/model.safetensors")) ||
        !QFile::exists(QString::fromStdString(cleanupModel + "/model.safetensors"))) {
        std::fprintf(stderr, "Generate the full-size models first (see the top of this file).\n");
        return 1;
    }
    // The models stand in the caches as if downloaded, so preparation only loads them.
    const QString speechCache = home.filePath("XDG_DATA_HOME") + "/Orlavine/models/speech";
    linkSnapshot(speechCache, "mlx-community/parakeet-tdt-0.6b-v2", "main", speechModel,
                 {"config.json", "model.safetensors"});
    linkSnapshot(home.filePath("hub"), "mlx-community/Qwen2.5-0.5B-Instruct-4bit", kQwenRevision,
                 cleanupModel,
                 {"config.json", "model.safetensors", "tokenizer.json", "tokenizer_config.json"});
    qputenv("HF_ENDPOINT", "http://127.0.0.1:9");

    Preferences preferences(home.filePath("preferences.ini"), std::make_unique<FakeLoginItemService>());
    preferences.setKeepAudio(false);
    preferences.setPlaySounds(false);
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
    CursorInserter inserter(pasteboard, keyboard);
    FakeActiveApplicationSource applications;
    FakeAccessibilityTree accessibility;
    accessibility.focused = FocusedElement{"text", true, true, std::nullopt, std::nullopt};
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
    if (!runUntil([&] { return service.modelsReady(); }, 900)) {
        std::fprintf(stderr, "The models did not become ready.\n");
        return 1;
    }

    auto phrase = home.filePath("phrase.wav");
    auto fiveSeconds = home.filePath("five-seconds.wav");
    QProcess::execute("espeak-ng",
                      {"-w", phrase, "Please send the quarterly report to the whole team by Friday"});
    QProcess::execute("sox", {phrase, "-r", "16000", "-c", "1", "-b", "16", fiveSeconds, "pad", "0", "5",
                              "trim", "0", "5"});

    QObject context;
    benchmark::RegisterBenchmark("ReleaseToPaste/5s",
                                 [&](benchmark::State& state) {
                                     for (auto _ : state) {
                                         auto recording = home.filePath("recording.wav");
                                         QFile::remove(recording);
                                         QFile::copy(fiveSeconds, recording);
                                         setLastShortcutReleaseAt(monotonicSeconds());
                                         bool done = false;
                                         deliver(service.process({{recording, 5.0}, false}), &context,
                                                 [&](const Outcome<void>&) { done = true; });
                                         if (!runUntil([&] { return done; }, 120))
                                             state.SkipWithError("the dictation did not finish");
                                     }
                                 })
        ->Iterations(5)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::fprintf(stderr, "Stages of the last dictation:\n");
    auto lines = perfLines();
    for (const auto& line : lines.mid(std::max<qsizetype>(0, lines.size() - 5)))
        std::fprintf(stderr, "  %s\n", line.toUtf8().constData());
    return 0;
}
