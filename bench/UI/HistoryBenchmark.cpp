// The History section over 10,000 dictations: the first show, one search keystroke until the list is
// repainted, one page of scrolling, and the store round trip of one edit. Goals: 50 ms, 16 ms, 16 ms.
// Run on the test display (source tests/test-services.sh; orlavine_services_start) or offscreen.
#include "Core/FailedFuture.h"
#include "Core/Logger.h"
#include "Fakes/FakePasteboard.h"
#include "Fakes/FakeSpellChecker.h"
#include "Platform/AudioServer/AudioFilePlayer.h"
#include "Storage/CorrectionStore.h"
#include "Storage/DatabaseQueue.h"
#include "Storage/HistoryStore.h"
#include "UI/History/HistoryView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>
#include <random>
#include <sys/resource.h>

namespace {

// The number of rows written, and the count that setup waits for before any benchmark runs.
constexpr int kEntries = 10000;

QTemporaryDir& scratch() {
    static QTemporaryDir directory;
    return directory;
}

Logger& benchLogger() {
    static Logger logger(scratch().filePath("logs"), "bench");
    return logger;
}

// Both stores are built from this one bundle, and each call rewrites the same file.
BundleInfo bundle() {
    auto path = scratch().filePath("bundle-info.json");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(R"({"CFBundleName": "BenchHistoryView", "OrlavineChannel": "stable"})");
    return BundleInfo(path);
}

double peakResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives megabytes. It is the peak of
    // the whole process so far, including earlier benchmarks.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

const QStringList kWords{"the",     "meeting",  "moved",   "to",      "Thursday", "because", "Kubernetes",
                         "cluster", "needs",    "a",       "restart", "and",      "we",      "should",
                         "review",  "Postgres", "backups", "before",  "launch",   "café",    "notes"};

QString sentence(std::mt19937& random, int words) {
    QStringList result;
    for (int index = 0; index < words; ++index)
        result.append(kWords[int(random() % kWords.size())]);
    return result.join(' ');
}

class NoPlayback final : public AudioFilePlayback {
public:
    // Every open fails at once, so the view's audio actions never reach a real player.
    QFuture<std::shared_ptr<AudioFilePlayer>> open(const QString&) override {
        return makeFailedFuture<std::shared_ptr<AudioFilePlayer>>(
            AudioPlaybackError("no playback in the benchmark"));
    }
};

// The stores over 10,000 entries of every kind: edited, not pasted, failed and empty, with audio.
struct Services {
    Services()
        : history(bundle(), benchLogger()),
          corrections(bundle(), std::make_unique<FakeSpellChecker>(), benchLogger()) {
        // Rows can only be written once the history is open, so the event loop is pumped until the
        // store on its queue reports that it is.
        history.bootstrap();
        corrections.bootstrap();
        while (!history.isOpen())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::mt19937 random(7);
        DatabaseQueue(history.databaseURL()).write([&](Database& database) {
            for (int index = 0; index < kEntries; ++index) {
                // The row mix: every 11th index fails and has empty text; even indexes have an
                // audio path; every 5th that has not failed is clipboard_only; every 7th gets a
                // last value 30 s after its timestamp. Index 35, for example, is clipboard_only
                // and edited, with no audio. Timestamps are one minute apart, durations are 800 +
                // index % 9000, and texts run from 12 to 61 words.
                const bool failed = index % 11 == 0;
                const auto text = failed ? QString() : sentence(random, 12 + int(random() % 50));
                database.execute(
                    "INSERT INTO transcriptions VALUES (?, ?, ?, 'parakeet', 'tdt-0.6b-v2-int8', ?, ?, 0, ?, "
                    "'org.example.Editor', ?, ?, NULL, ?)",
                    {QStringLiteral("entry-%1").arg(index), 1.7e9 + index * 60.0,
                     std::int64_t(800 + index % 9000), text, text,
                     index % 2 == 0 ? SqlValue(QStringLiteral("/tmp/audio/entry-%1.wav").arg(index))
                                    : SqlValue(),
                     failed ? "failed" : (index % 5 == 0 ? "clipboard_only" : "pasted"),
                     failed ? "failed" : "ok",
                     index % 7 == 0 ? SqlValue(1.7e9 + index * 60.0 + 30) : SqlValue()});
            }
            database.execute("INSERT INTO transcriptions_fts(transcriptions_fts) VALUES('rebuild')");
        });
        // The store reads the directly written rows only after a reload, which finishes
        // asynchronously.
        history.reload();
        while (history.entries().size() != kEntries)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    HistoryServices view() {
        // The two callbacks do nothing, so any action the view routes through them has no effect
        // in the benchmark.
        return {history,
                corrections,
                pasteboard,
                playback,
                benchLogger(),
                [](const QString&) {},
                [](const QString&) {},
                "en_US"};
    }

    HistoryStore history;
    CorrectionStore corrections;
    FakePasteboard pasteboard;
    NoPlayback playback;
};

Services& services() {
    // Built on the first call and kept until exit. The first call pays for the whole 10,000-row
    // setup, which is why benchmarks call services() before their timed loop.
    static auto* created = new Services;
    return *created;
}

// Counts the paints of a widget, so a measure ends when the change is on screen.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

    // Spins the event loop with no timeout until at least one paint arrives after the count
    // `before`. Callers read paints before they cause the change, so a paint that arrives quickly
    // is still counted.
    void waitForPaint(int before) const {
        while (paints == before)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        // The base implementation returns false, so the paint event still reaches the widget.
        return QObject::eventFilter(watched, event);
    }
};

std::unique_ptr<HistoryView> shownView() {
    auto view = std::make_unique<HistoryView>(services().view());
    view->resize(750, 610);
    view->show();
    // Stops the whole run if the window is not exposed within QTest's default wait, since every
    // measure depends on paints reaching the screen.
    if (!QTest::qWaitForWindowExposed(view.get()))
        qFatal("the history view was never shown");
    return view;
}

QListView* listOf(HistoryView& view) {
    return view.findChild<QListView*>("historyList");
}

// From creating the view to the list's first paint.
void BM_HistoryFirstShow(benchmark::State& state) {
    services();
    for (auto _ : state) {
        // The view is built inside the timed region, so construction, the first layout and the
        // first paint of the list all count.
        auto view = std::make_unique<HistoryView>(services().view());
        PaintCounter counter(listOf(*view)->viewport());
        view->resize(750, 610);
        view->show();
        counter.waitForPaint(0);
        // Destroying the view and handling its pending events are kept out of the timing.
        state.PauseTiming();
        view.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["entries"] = double(services().history.entries().size());
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
}
BENCHMARK(BM_HistoryFirstShow)->Unit(benchmark::kMillisecond);

// One letter typed into the search field, until the list shows the new matches. The query grows
// letter by letter and starts again, as typing does.
void BM_HistorySearchKeystroke(benchmark::State& state) {
    auto view = shownView();
    auto* field = view->findChild<QLineEdit*>("searchField");
    PaintCounter counter(listOf(*view)->viewport());
    const QString query = "meeting thursday";
    for (auto _ : state) {
        // The query grows by one character per iteration, using the character at the current
        // length. When all 16 characters are in, the field is cleared with timing paused; after
        // "meeting", for example, the next click is the space.
        if (field->text().size() == query.size()) {
            state.PauseTiming();
            field->clear();
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
        const int before = counter.paints;
        QTest::keyClick(field, query[field->text().size()].toLatin1());
        // The iteration ends only when the list repaints, so filtering, the model update and the
        // paint are all timed.
        counter.waitForPaint(before);
    }
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
}
BENCHMARK(BM_HistorySearchKeystroke)->Unit(benchmark::kMillisecond);

// The first letter after a change of the history also folds the transcripts that changed.
void BM_HistoryFirstKeystrokeAfterChange(benchmark::State& state) {
    auto view = shownView();
    auto* field = view->findChild<QLineEdit*>("searchField");
    PaintCounter counter(listOf(*view)->viewport());
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The clear and the edit are both applied with timing paused, so each timed 'm' is the
        // first letter of a new query typed after a change of the history.
        field->clear();
        services().history.updateFinalTranscript("entry-7", QStringLiteral("changed %1").arg(++round),
                                                 QDateTime::currentDateTimeUtc());
        QCoreApplication::processEvents();
        state.ResumeTiming();
        const int before = counter.paints;
        QTest::keyClick(field, 'm');
        counter.waitForPaint(before);
    }
}
BENCHMARK(BM_HistoryFirstKeystrokeAfterChange)->Unit(benchmark::kMillisecond);

// One page down the full list, until it is repainted.
void BM_HistoryScrollPage(benchmark::State& state) {
    auto view = shownView();
    auto* list = listOf(*view);
    auto* bar = list->verticalScrollBar();
    PaintCounter counter(list->viewport());
    for (auto _ : state) {
        // At the bottom the list jumps back to the top, with timing paused, so every timed step is
        // a real scroll.
        if (bar->value() == bar->maximum()) {
            state.PauseTiming();
            bar->setValue(0);
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
        const int before = counter.paints;
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        counter.waitForPaint(before);
    }
    state.counters["rows_per_page"] =
        double(list->viewport()->height()) / list->visualRect(list->model()->index(0, 0)).height();
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
}
BENCHMARK(BM_HistoryScrollPage)->Unit(benchmark::kMillisecond);

// What an edit's commit costs on the main thread: the change of the entries and the list; the write
// runs on the store's queue.
void BM_HistoryCommitEdit(benchmark::State& state) {
    // The view is shown so that the list's reaction to the edit is part of the cost. Nothing waits
    // for a paint or for the queue, so only the work done synchronously on the main thread is
    // timed.
    auto view = shownView();
    int round = 0;
    for (auto _ : state)
        services().history.updateFinalTranscript("entry-42", QStringLiteral("edited %1").arg(++round),
                                                 QDateTime::currentDateTimeUtc());
}
BENCHMARK(BM_HistoryCommitEdit)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Set before the application and any store are created, so every data path resolves into the
    // scratch directory.
    qputenv("XDG_DATA_HOME", scratch().filePath("data").toLocal8Bit());
    QApplication application(argc, argv);
    // The logger is bootstrapped before any benchmark creates the services that write to it.
    benchLogger().bootstrap();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
