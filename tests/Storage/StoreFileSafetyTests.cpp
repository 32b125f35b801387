/*
 * Tests how the history and correction stores behave when their SQLite file or its folder cannot
 * be used. StoreKind bundles, per store, the file name, the expected log text and two callbacks,
 * so one parameterised test drives both stores through six kinds of damage. It checks that
 * bootstrap fails, that exactly two log lines appear, that pending changes go to a .unsaved file
 * beside the database, and that the damaged file is left byte for byte as it was. Further tests
 * cover a folder blocked by a file, a history store that opens at a later try once its path is
 * cleared, and a lock released before bootstrap.
 */
#include "Fakes/FakeSpellChecker.h"
#include "Storage/CorrectionStore.h"
#include "Storage/HistoryStore.h"
#include "Storage/StoreTestSupport.h"
#include "Support/SavedHistory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <functional>
#include <gtest/gtest.h>

namespace {

// One of the two stores, driven through what both have in common.
struct StoreKind {
    // Prefix of the generated test names.
    const char* name;
    const char* fileName;
    // Only the prefix is fixed; the reason after it depends on the damage.
    const char* failureLine;
    // The changes the store has not written when it goes without having opened the file, named as its log
    // lines name them.
    const char* changesName;
    // The number of writes its bootstrapAndWrite makes: three for history (save, deleteAll, purge)
    // and two for corrections (upsert, ingest).
    int changesAtExit;
    // Creates a healthy file holding one record and waits until it is on disk, so the damage
    // applied afterwards spoils real data.
    std::function<void(DataHome&, Logger&)> createFile;
    // Bootstraps a store, then tries a write; returns whether the store opened.
    std::function<bool(DataHome&, Logger&)> bootstrapAndWrite;
};

// A minimal saved transcript with the given id and the current time.
TranscriptionEntry entry(const QString& id) {
    TranscriptionEntry value;
    value.id = id;
    value.createdAt = QDateTime::currentDateTimeUtc();
    value.rawTranscript = value.finalTranscript = "kept words";
    value.pasteStatus = "pasted";
    value.transcriptionStatus = "ok";
    return value;
}

// A user-managed rule for the speech-to-text pass.
CorrectionRow rule(const QString& from, const QString& to) {
    CorrectionRow row;
    row.fromText = from;
    row.toText = to;
    row.lastSeen = QDateTime::currentDateTimeUtc();
    row.userManaged = true;
    row.appliesTo = CorrectionAppliesTo::Stt;
    return row;
}

const StoreKind kHistory{"History",
                         "history.sqlite",
                         "ERROR HistoryStore bootstrap failed: ",
                         "history",
                         3,
                         [](DataHome& home, Logger& logger) {
                             // Each callback builds its own store and destroys it on return, so
                             // the file is closed before the test damages it.
                             HistoryStore store(home.bundle(), logger);
                             store.bootstrap();
                             store.save(entry("kept"));
                             EXPECT_TRUE(waitUntilSaved(store));
                         },
                         [](DataHome& home, Logger& logger) {
                             HistoryStore store(home.bundle(), logger);
                             QSignalSpy cannotSave(&store, &HistoryStore::cannotSave);
                             store.bootstrap();
                             // Waits until the store either opens or reports it cannot save,
                             // whichever comes first, for at most ten seconds.
                             EXPECT_TRUE(waitUntil([&] { return store.isOpen() || !cannotSave.isEmpty(); },
                                                   std::chrono::seconds(10)));
                             // Counts as opened only if the entry written by createFile is
                             // readable, so a store that starts a fresh empty file instead does
                             // not pass.
                             bool opened = store.isOpen() && store.entry("kept").has_value();
                             // These three writes are the changes counted by changesAtExit when
                             // the store never opens.
                             store.save(entry("new"));
                             store.deleteAll();
                             store.purge(1, 1);
                             return opened;
                         }};

const StoreKind kCorrections{
    "Corrections",
    "corrections.sqlite",
    "ERROR CorrectionStore bootstrap failed: ",
    "correction",
    2,
    [](DataHome& home, Logger& logger) {
        CorrectionStore store(home.bundle(), std::make_unique<FakeSpellChecker>(), logger);
        store.bootstrap();
        store.upsert(rule("kubernetis", "Kubernetes"));
        EXPECT_TRUE(waitUntilSaved(store));
    },
    [](DataHome& home, Logger& logger) {
        CorrectionStore store(home.bundle(), std::make_unique<FakeSpellChecker>(), logger);
        QSignalSpy cannotSave(&store, &CorrectionStore::cannotSave);
        store.bootstrap();
        EXPECT_TRUE(
            waitUntil([&] { return store.isOpen() || !cannotSave.isEmpty(); }, std::chrono::seconds(10)));
        // As for history, opening counts only if the rule written by createFile is still there.
        bool opened = store.isOpen() && !store.all().isEmpty();
        store.upsert(rule("a", "b"));
        store.ingest({{"teh", "the", false}});
        return opened;
    }};

enum class Damage {
    NotADatabase,
    Corrupt,
    CorruptDeepInside,
    DirectoryInItsPlace,
    ReadOnly,
    LockedByAnotherConnection
};

// Suffixes for test names; Locked is shortened, and a value outside the enumerators gives an empty
// string.
std::string damageName(Damage damage) {
    switch (damage) {
    case Damage::NotADatabase:
        return "NotADatabase";
    case Damage::Corrupt:
        return "Corrupt";
    case Damage::CorruptDeepInside:
        return "CorruptDeepInside";
    case Damage::DirectoryInItsPlace:
        return "DirectoryInItsPlace";
    case Damage::ReadOnly:
        return "ReadOnly";
    case Damage::LockedByAnotherConnection:
        return "Locked";
    }
    return {};
}

struct SafetyCase {
    StoreKind store;
    Damage damage;
};

class StoreFileSafetyTest : public ::testing::TestWithParam<SafetyCase> {
protected:
    // The store's path under the XDG data home that m_home redirects.
    QString file() const { return m_home.file(QStringLiteral("data/Orlavine/") + GetParam().store.fileName); }

    // Declared before m_log, so the data home is set up first and torn down last.
    DataHome m_home;
    LogCapture m_log;
};

TEST_P(StoreFileSafetyTest, AnUnusableFileLeavesTheStoreInertAndTheFileUntouched) {
    const auto& store = GetParam().store;
    // Declared outside the switch so the exclusive lock stays held through bootstrapAndWrite and
    // is released only when the test ends.
    std::unique_ptr<RawDatabase> lock;
    switch (GetParam().damage) {
    case Damage::NotADatabase:
        writeFile(file(), QByteArray("my only copy of something else\n").repeated(200));
        break;
    case Damage::Corrupt: {
        store.createFile(m_home, m_log.logger());
        QFile damaged(file());
        ASSERT_TRUE(damaged.open(QIODevice::ReadWrite));
        // Overwrites 1000 bytes starting at offset 100 of a valid file.
        damaged.seek(100);
        damaged.write(QByteArray(1000, '\xA5'));
        break;
    }
    case Damage::CorruptDeepInside: {
        store.createFile(m_home, m_log.logger());
        // The schema on the first page stays readable; the last page (a table's data) does not.
        QFile damaged(file());
        ASSERT_TRUE(damaged.open(QIODevice::ReadWrite));
        // At least four pages, so the overwritten last page cannot be the first one.
        ASSERT_GE(damaged.size(), 4 * 4096);
        damaged.seek(damaged.size() - 4096);
        damaged.write(QByteArray(4096, '\x5A'));
        break;
    }
    case Damage::DirectoryInItsPlace:
        // A directory at the file's path, with a file inside whose contents must survive.
        QDir().mkpath(file());
        writeFile(file() + "/inside.txt", "keep me");
        break;
    case Damage::ReadOnly: {
        store.createFile(m_home, m_log.logger());
        // A file-format write version above 2 makes SQLite treat the file as read-only.
        QFile readOnly(file());
        ASSERT_TRUE(readOnly.open(QIODevice::ReadWrite));
        readOnly.seek(18);
        readOnly.write(QByteArray(1, '\x03'));
        break;
    }
    case Damage::LockedByAnotherConnection:
        store.createFile(m_home, m_log.logger());
        lock = std::make_unique<RawDatabase>(file());
        lock->exec("BEGIN EXCLUSIVE");
        break;
    }
    m_log.lines();
    // Baseline, so only lines logged by bootstrapAndWrite are counted.
    auto linesBefore = m_log.lines().size();
    QFileInfo info(file());
    // A directory has no bytes to compare; its inside.txt is checked instead.
    auto bytesBefore = info.isDir() ? QByteArray() : readFile(file());

    EXPECT_FALSE(store.bootstrapAndWrite(m_home, m_log.logger()));

    // What the file did not take waits beside it for the next launch.
    auto lines = m_log.lines().mid(linesBefore);
    // One bootstrap failure line and one line with the number of changes kept.
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(store.failureLine)) << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("WARN %1 changes kept for the next launch: %2")
                            .arg(store.changesName)
                            .arg(store.changesAtExit));
    // The unwritten changes exist beside the database path.
    EXPECT_TRUE(QFileInfo::exists(file() + ".unsaved"));
    if (info.isDir()) {
        EXPECT_EQ(readFile(file() + "/inside.txt"), "keep me");
    } else {
        EXPECT_EQ(readFile(file()), bytesBefore);
    }
    // No rollback journal beside the file, so no write was begun in it.
    EXPECT_FALSE(QFileInfo::exists(file() + "-journal"));
}

// Twelve cases: each store with each of the six kinds of damage.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreFileSafetyTest,
    ::testing::Values(
        SafetyCase{kHistory, Damage::NotADatabase}, SafetyCase{kHistory, Damage::Corrupt},
        SafetyCase{kHistory, Damage::CorruptDeepInside}, SafetyCase{kCorrections, Damage::CorruptDeepInside},
        SafetyCase{kHistory, Damage::DirectoryInItsPlace}, SafetyCase{kHistory, Damage::ReadOnly},
        SafetyCase{kHistory, Damage::LockedByAnotherConnection},
        SafetyCase{kCorrections, Damage::NotADatabase}, SafetyCase{kCorrections, Damage::Corrupt},
        SafetyCase{kCorrections, Damage::DirectoryInItsPlace}, SafetyCase{kCorrections, Damage::ReadOnly},
        SafetyCase{kCorrections, Damage::LockedByAnotherConnection}),
    [](const auto& info) { return std::string(info.param.store.name) + damageName(info.param.damage); });

class StoreFolderTest : public ::testing::TestWithParam<StoreKind> {};

TEST_P(StoreFolderTest, AFolderThatCannotBeCreatedLogsOnceAndLeavesTheStoreSilent) {
    DataHome home;
    LogCapture log;
    // A file where the store's folder should be.
    writeFile(home.file("data/Orlavine"), "in the way");
    EXPECT_FALSE(GetParam().bootstrapAndWrite(home, log.logger()));
    // Nor is there a place for the changes to wait in.
    auto lines = log.lines();
    // Three lines: the bootstrap failure, the .unsaved file that could not be written either, and
    // the count of changes lost.
    ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(GetParam().failureLine)) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(
        QStringLiteral("ERROR unsaved %1 changes not kept: ").arg(GetParam().changesName)))
        << lines[1].toStdString();
    EXPECT_EQ(lines[2], QStringLiteral("ERROR %1 changes not saved: %2")
                            .arg(GetParam().changesName)
                            .arg(GetParam().changesAtExit));
    // The blocking file is left as it was.
    EXPECT_EQ(readFile(home.file("data/Orlavine")), "in the way");
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreFolderTest, ::testing::Values(kHistory, kCorrections),
                         [](const auto& info) { return std::string(info.param.name); });

// The user is told which file it is and why; moved aside, the file is opened at a later try.
TEST(StoreFile, AHistoryThatCannotOpenNamesItsFileAndTheReasonAndOpensOnceMovedAside) {
    DataHome home;
    LogCapture log;
    // Short timings given at construction keep the later try within the test's waits.
    HistoryStore store(home.bundle(), log.logger(),
                       {std::chrono::milliseconds(20), std::chrono::milliseconds(100)});
    QSignalSpy cannotSave(&store, &HistoryStore::cannotSave);
    writeFile(home.file("data/Orlavine/history.sqlite/inside.txt"), "a folder in its place");
    store.bootstrap();
    // Saved while the store cannot open; it must survive until a later try succeeds.
    store.save(entry("said meanwhile"));
    ASSERT_TRUE(cannotSave.wait());
    // The signal's first argument is the database path and the second the reason, which also ends
    // the first log line.
    EXPECT_EQ(cannotSave[0][0].toString(), home.file("data/Orlavine/history.sqlite"));
    const auto reason = cannotSave[0][1].toString();
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_TRUE(log.lines().value(0).endsWith(reason));

    // Moving the folder aside clears the path for the next try.
    ASSERT_TRUE(QFile::rename(home.file("data/Orlavine/history.sqlite"), home.file("data/Orlavine/aside")));
    ASSERT_TRUE(waitUntilSaved(store)) << "opened at a later try";
    EXPECT_EQ(RawDatabase(home.file("data/Orlavine/history.sqlite")).scalar("SELECT id FROM transcriptions"),
              "said meanwhile");
    // The failed tries and the one that succeeds add no further signal or log line.
    EXPECT_EQ(cannotSave.count(), 1);
    EXPECT_EQ(log.lines().size(), 1);
}

// Even when the folder is what cannot be made, the signal names the database file's path.
TEST(StoreFile, AHistoryFolderThatCannotBeCreatedIsNamed) {
    DataHome home;
    LogCapture log;
    writeFile(home.file("data/Orlavine"), "in the way");
    HistoryStore store(home.bundle(), log.logger());
    QSignalSpy cannotSave(&store, &HistoryStore::cannotSave);
    store.bootstrap();
    ASSERT_TRUE(cannotSave.wait());
    EXPECT_EQ(cannotSave[0][0].toString(), home.file("data/Orlavine/history.sqlite"));
}

// A lock taken and committed before bootstrap leaves nothing behind: the store opens and logs
// nothing.
TEST(StoreFile, ALockReleasedBeforeBootstrapDoesNotMatter) {
    DataHome home;
    LogCapture log;
    kHistory.createFile(home, log.logger());
    {
        RawDatabase lock(home.file("data/Orlavine/history.sqlite"));
        lock.exec("BEGIN EXCLUSIVE; COMMIT;");
    }
    EXPECT_TRUE(kHistory.bootstrapAndWrite(home, log.logger()));
    EXPECT_TRUE(log.lines().isEmpty());
}

} // namespace
