#include "Platform/SpellChecker/HunspellSpellChecker.h"
#include "Storage/CorrectionLearning.h"
#include "Storage/CorrectionStore.h"
#include "Storage/HistoryStore.h"
#include "Storage/StoreTestSupport.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

TEST(HunspellSpellChecker, UsesTheInstalledEnglishDictionary) {
    HunspellSpellChecker fallback("xx_XX");
    EXPECT_EQ(fallback.dictionaryName(), "en_US");
    HunspellSpellChecker checker("en_US");
    EXPECT_FALSE(checker.isMisspelled("rusting"));
    EXPECT_FALSE(checker.isMisspelled("dictionary"));
    EXPECT_TRUE(checker.isMisspelled("Kubernetis"));
    EXPECT_TRUE(checker.isMisspelled("teh"));
    EXPECT_TRUE(isLikelySpellingOfApprovedName("Kubernetis", "Kubernetes", checker));
    EXPECT_FALSE(isLikelySpellingOfApprovedName("rusting", "Rustin", checker));

    HunspellSpellChecker none("en_US", "/nonexistent");
    EXPECT_TRUE(none.dictionaryName().isEmpty());
    EXPECT_FALSE(none.isMisspelled("Kubernetis"));
}

TEST(HunspellSpellChecker, ACorrectlySpelledWordNeverBecomesADictationRule) {
    DataHome home;
    LogCapture log;
    CorrectionStore store(home.bundle(), std::make_unique<HunspellSpellChecker>("en_US"), log.logger());
    store.bootstrap();
    CorrectionRow approved;
    approved.fromText = "rustan";
    approved.toText = "Rustin";
    approved.lastSeen = QDateTime::currentDateTimeUtc();
    approved.isProperNoun = true;
    approved.userManaged = true;
    approved.appliesTo = CorrectionAppliesTo::Stt;
    store.upsert(approved);

    store.ingest({{"rusting", "Rustin", true}, {"Rustinn", "Rustin", true}});
    std::map<QString, CorrectionAppliesTo> learned;
    for (const auto& row : store.all())
        learned[row.fromText] = row.appliesTo;
    EXPECT_EQ(learned["rusting"], CorrectionAppliesTo::Local);
    EXPECT_EQ(learned["Rustinn"], CorrectionAppliesTo::Stt);
}

TEST(StoreFile, AFileLockedByAnotherProcessLeavesTheStoreInert) {
    DataHome home;
    LogCapture log;
    auto path = home.file("data/Orlavine/history.sqlite");
    {
        HistoryStore creator(home.bundle(), log.logger());
        creator.bootstrap();
        TranscriptionEntry entry;
        entry.id = "kept";
        entry.createdAt = QDateTime::currentDateTimeUtc();
        entry.pasteStatus = "pasted";
        entry.transcriptionStatus = "ok";
        creator.save(entry);
    }
    auto bytes = readFile(path);

    QProcess holder;
    holder.start("/usr/bin/python3", {"-c",
                                      "import sqlite3, sys\n"
                                      "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                      "c.execute('BEGIN EXCLUSIVE')\n"
                                      "print('locked', flush=True)\n"
                                      "sys.stdin.read()\n",
                                      path});
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_EQ(holder.readAllStandardOutput().trimmed(), "locked");

    HistoryStore locked(home.bundle(), log.logger());
    locked.bootstrap();
    EXPECT_EQ(locked.dbQueue(), nullptr);
    EXPECT_TRUE(locked.entries().isEmpty());
    locked.deleteAll();
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0],
              "ERROR HistoryStore bootstrap failed: SQLite error 5: database is locked - while executing "
              "`SELECT count(*) FROM sqlite_master`");

    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(10000));
    EXPECT_EQ(readFile(path), bytes);
    HistoryStore reopened(home.bundle(), log.logger());
    reopened.bootstrap();
    ASSERT_EQ(reopened.entries().size(), 1);
    EXPECT_EQ(reopened.entries()[0].id, "kept");
}

} // namespace
