/*
 * Times the storage layer: a history of ten thousand rows (reload, bootstrap and filtered
 * searches), a corrections store that ingests pairs, and the word diff that finds corrections.
 * Everything lives in one temporary directory that exists for the whole process, and main points
 * XDG_DATA_HOME into it before any benchmark runs. The history store is built and filled once, by
 * the first benchmark that asks for it, and every later benchmark reuses it. The stores do their
 * work on their own queue, so setup pumps the Qt event loop until the result shows on the main
 * thread.
 */
#include "Core/Logger.h"
#include "Platform/SpellChecker/HunspellSpellChecker.h"
#include "Storage/CorrectionStore.h"
#include "Storage/DatabaseQueue.h"
#include "Storage/HistoryFile.h"
#include "Storage/HistoryStore.h"
#include "Text/DiffEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <functional>
#include <random>

namespace {

QTemporaryDir& scratch() {
    // The directory is created on first use and, as a QTemporaryDir with default settings, removed
    // when the program exits.
    static QTemporaryDir directory;
    return directory;
}

Logger& benchLogger() {
    // Writes under scratch()/logs, which main creates before any benchmark runs.
    static Logger logger(scratch().filePath("logs"), "bench");
    return logger;
}

BundleInfo bundle(const QString& name) {
    // Each store gets its own bundle file and name, so the history and the corrections stores keep
    // separate files under the scratch directory.
    auto path = scratch().filePath(name + ".json");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QStringLiteral(R"({"CFBundleName": "%1", "OrlavineChannel": "stable"})").arg(name).toUtf8());
    return BundleInfo(path);
}

// A fixed vocabulary with one accented word, so searches and folding also meet text outside ASCII.
const QStringList kWords{"the",     "meeting",  "moved",   "to",      "Thursday", "because", "Kubernetes",
                         "cluster", "needs",    "a",       "restart", "and",      "we",      "should",
                         "review",  "Postgres", "backups", "before",  "launch",   "café",    "notes"};

QString sentence(std::mt19937& random, int words) {
    QStringList result;
    for (int index = 0; index < words; ++index)
        result.append(kWords[int(random() % kWords.size())]);
    return result.join(' ');
}

// Waits on the main thread for what the store does on its queue.
void processEventsUntil(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

HistoryStore& historyWithTenThousandEntries() {
    // The lambda runs once. The store stays alive until exit and is shared by every history
    // benchmark.
    static HistoryStore* store = [] {
        auto* created = new HistoryStore(bundle("BenchHistory"), benchLogger());
        created->bootstrap();
        processEventsUntil([created] { return created->isOpen(); });
        std::mt19937 random(7);
        // The rows go in straight through a DatabaseQueue rather than through the store; the FTS
        // 'rebuild' command then builds the full-text index over them, so searches can find the
        // new rows.
        DatabaseQueue(created->databaseURL()).write([&](Database& database) {
            for (int index = 0; index < 10000; ++index) {
                auto text = sentence(random, 40);
                database.execute(
                    "INSERT INTO transcriptions VALUES (?, ?, 1000, 'parakeet', 'tdt-0.6b-v2-int8', ?, ?, "
                    "0, NULL, NULL, 'pasted', 'ok', NULL, NULL)",
                    {QStringLiteral("entry-%1").arg(index), 1.7e9 + index, text, text});
            }
            database.execute("INSERT INTO transcriptions_fts(transcriptions_fts) VALUES('rebuild')");
        });
        // The store only knows about the rows after a reload, and it finishes that reload on its
        // queue, so the wait goes on until all 10,000 entries are visible.
        created->reload();
        processEventsUntil([created] { return created->entries().size() == 10000; });
        return created;
    }();
    return *store;
}

// Reading and decoding the whole table, as the store's queue does after each change.
void BM_HistoryReload(benchmark::State& state) {
    historyWithTenThousandEntries();
    // Opens the file by the name that the filled store was given, so it reads the same 10,000
    // rows.
    StoreFile file("BenchHistory", HistoryFile::schema(benchLogger()), benchLogger());
    file.startOpening();
    // The Open pass runs once, outside the loop, so each timed iteration is only a Reload pass and
    // the read it triggers.
    file.sync(std::nullopt, StoreFile::Pass::Open, {});
    qsizetype entries = 0;
    for (auto _ : state)
        file.sync(std::nullopt, StoreFile::Pass::Reload,
                  [&](DatabaseQueue& queue) { entries = HistoryFile::readEntries(queue).size(); });
    // Taken from the last reload; it should read 10,000.
    state.counters["entries"] = double(entries);
}
BENCHMARK(BM_HistoryReload)->Unit(benchmark::kMillisecond);

// Opening, checking and migrating the file, then the first read: the launch cost, paid on the queue.
void BM_HistoryBootstrap(benchmark::State& state) {
    historyWithTenThousandEntries();
    for (auto _ : state) {
        // A new StoreFile on each iteration, so opening, checking and migrating are paid every
        // time and not just once.
        StoreFile file("BenchHistory", HistoryFile::schema(benchLogger()), benchLogger());
        file.startOpening();
        qsizetype entries = 0;
        file.sync(std::nullopt, StoreFile::Pass::Open,
                  [&](DatabaseQueue& queue) { entries = HistoryFile::readEntries(queue).size(); });
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_HistoryBootstrap)->Unit(benchmark::kMillisecond);

void BM_HistoryFilteredSearch(benchmark::State& state) {
    auto& store = historyWithTenThousandEntries();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.filtered("  POSTGRES backups\n", HistoryFilter::All));
}
BENCHMARK(BM_HistoryFilteredSearch)->Unit(benchmark::kMillisecond);

// The first search after a change also folds the transcripts that it changed.
void BM_HistoryFilteredAfterChange(benchmark::State& state) {
    auto& store = historyWithTenThousandEntries();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The edit happens with timing paused. The round number makes each text different, so
        // every iteration is a real change that the timed search must take into account.
        store.updateFinalTranscript("entry-42", QStringLiteral("edited %1").arg(++round),
                                    QDateTime::currentDateTimeUtc());
        state.ResumeTiming();
        benchmark::DoNotOptimize(store.filtered("meeting", HistoryFilter::All));
    }
}
BENCHMARK(BM_HistoryFilteredAfterChange)->Unit(benchmark::kMillisecond);

void BM_HistoryFilteredNoMatch(benchmark::State& state) {
    auto& store = historyWithTenThousandEntries();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.filtered(QString::fromUtf8("zz\u00e9"), HistoryFilter::NotPasted));
}
BENCHMARK(BM_HistoryFilteredNoMatch)->Unit(benchmark::kMillisecond);

// What the main thread pays for one edit; the file takes it on the store's queue.
void BM_Ingest50Pairs(benchmark::State& state) {
    // Created once, the first time this benchmark runs, with five user-managed proper-noun rows.
    // The wait lasts until the store is open and nothing is left unsaved, so the timed loop starts
    // with no pending writes.
    static CorrectionStore* store = [] {
        auto* created = new CorrectionStore(bundle("BenchCorrections"),
                                            std::make_unique<HunspellSpellChecker>("en_US"), benchLogger());
        created->bootstrap();
        for (const auto& name : {"Kubernetes", "Postgres", "Orlavine", "Rustin", "Grafana"}) {
            CorrectionRow row;
            row.fromText = QString(name).toLower() + "x";
            row.toText = name;
            row.lastSeen = QDateTime::currentDateTimeUtc();
            row.isProperNoun = true;
            row.userManaged = true;
            row.appliesTo = CorrectionAppliesTo::Stt;
            created->upsert(row);
        }
        processEventsUntil([created] { return created->isOpen() && created->unsavedChanges() == 0; });
        return created;
    }();
    std::vector<CorrectionPair> pairs;
    // Fifty pairs that alternate: even indexes pair a misspelled name with true, odd ones pair a
    // "teh" variant with "the" and false. The index suffix keeps every source text distinct.
    for (int index = 0; index < 50; ++index) {
        if (index % 2 == 0)
            pairs.push_back({QStringLiteral("Kubernetis%1").arg(index), "Kubernetes", true});
        else
            pairs.push_back({QStringLiteral("teh%1").arg(index), "the", false});
    }
    for (auto _ : state)
        store->ingest(pairs);
    // The row count after all iterations, including the five seeded rows.
    state.counters["rows"] = double(store->all().size());
}
BENCHMARK(BM_Ingest50Pairs)->Unit(benchmark::kMillisecond);

void BM_DiffCorrections300Words(benchmark::State& state) {
    std::mt19937 random(11);
    QStringList oldWords = sentence(random, 300).split(' ');
    QStringList newWords = oldWords;
    // Starting at index 5, every 23rd word is replaced (5, 28, ..., 281: thirteen places). Joining
    // the new words with ", " also changes every separator, so the diff sees punctuation changes
    // next to the word changes.
    for (int index = 5; index < newWords.size(); index += 23)
        newWords[index] = "Kubernetes";
    auto from = oldWords.join(' ');
    auto to = newWords.join(", ");
    for (auto _ : state)
        benchmark::DoNotOptimize(DiffEngine::corrections(from, to));
}
BENCHMARK(BM_DiffCorrections300Words)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The application object must exist before any store is created, so that processEvents has an
    // event loop to drive.
    QCoreApplication application(argc, argv);
    // Set before RunSpecifiedBenchmarks, which is where the stores are first created, so their
    // data files land in the scratch directory.
    qputenv("XDG_DATA_HOME", scratch().filePath("data").toLocal8Bit());
    QDir().mkpath(scratch().filePath("logs"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
