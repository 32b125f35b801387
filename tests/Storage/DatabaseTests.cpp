/*
 * Tests the SQLite layer beneath the stores: a queue that runs read and write closures against a
 * file, typed column values with conversions, error messages that carry SQLite's code and the
 * failing statement, read-only access, and a migrator that records each applied migration by name.
 * Each test works in its own scratch directory and checks results through a separate raw handle on
 * the same file.
 */
#include "Storage/DatabaseMigrator.h"
#include "Storage/DatabaseQueue.h"
#include "Storage/StorageError.h"
#include "Storage/StoreTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// QString size counts UTF-16 units, so this returns at least 102400 units of mixed scripts, emoji
// and non-ASCII letters.
QString hundredKilobytes() {
    QString text;
    while (text.size() < 100 * 1024)
        text += "Straße 🚀 שלום ";
    return text;
}

class DatabaseTest : public ::testing::Test {
protected:
    QString path() const { return m_directory.file("test.sqlite"); }
    ScratchDirectory m_directory;
};

// Parameterised over awkward texts, including SQL-like text and placeholder-like text ("?1 :name
// @p $v") that must be bound as a plain value.
class TextRoundTrip : public DatabaseTest, public ::testing::WithParamInterface<QString> {};

TEST_P(TextRoundTrip, BoundTextComesBackUnchanged) {
    DatabaseQueue queue(path());
    queue.write([](Database& database) { database.execute("CREATE TABLE t (value TEXT)"); });
    queue.write(
        [&](Database& database) { database.execute("INSERT INTO t (value) VALUES (?)", {GetParam()}); });
    auto value =
        queue.read([](Database& database) { return database.fetchOne("SELECT value FROM t")->at(0); });
    EXPECT_EQ(value.text(), GetParam());
    // Exactly one row shows that the injection-like strings were stored, not run.
    EXPECT_EQ(RawDatabase(path()).scalar("SELECT count(*) FROM t"), "1");
}

INSTANTIATE_TEST_SUITE_P(Texts, TextRoundTrip,
                         ::testing::Values(QString(), "it's \"quoted\"", "x'); DROP TABLE t; --",
                                           QString::fromUtf8("\x01\x02\x7f\xc3\xbf binary-looking \x1b[0m"),
                                           "emoji 👩‍👩‍👧 🇯🇵", "مرحبا بالعالم עברית",
                                           "?1 :name @p $v", hundredKilobytes()));

TEST_F(DatabaseTest, ReadsEachStorageClassWithConversions) {
    DatabaseQueue queue(path());
    auto row = queue.read([](Database& database) {
        return *database.fetchOne("SELECT ? AS i, ? AS r, ? AS t, ? AS n, ? AS b",
                                  {std::int64_t(42), 2.5, "7", std::nullopt, QByteArray("ab")});
    });
    EXPECT_EQ(row["i"].integer(), 42);
    EXPECT_EQ(row["r"].real(), 2.5);
    EXPECT_EQ(row["t"].text(), "7");
    // Text "7" read as an integer gives 7. Below, a blob read as text gives its bytes, NULL text
    // gives nullopt, and an unknown column name reads as null instead of throwing.
    EXPECT_EQ(row["t"].integer(), 7);
    EXPECT_TRUE(row["n"].isNull());
    EXPECT_EQ(row["n"].text(), std::nullopt);
    EXPECT_EQ(row["b"].text(), "ab");
    EXPECT_TRUE(row["missing"].isNull());
}

TEST_F(DatabaseTest, WriteRollsBackEverythingWhenTheWorkThrows) {
    DatabaseQueue queue(path());
    queue.write([](Database& database) { database.execute("CREATE TABLE t (value INTEGER UNIQUE)"); });
    // Two kinds of failure inside a write: a UNIQUE violation raised by SQLite, and an exception
    // thrown by the closure itself. Both undo every statement in that write.
    EXPECT_THROW(queue.write([](Database& database) {
        database.execute("INSERT INTO t VALUES (1)");
        database.execute("INSERT INTO t VALUES (1)");
    }),
                 StorageError);
    EXPECT_THROW(queue.write([](Database& database) {
        database.execute("INSERT INTO t VALUES (2)");
        throw StorageError("stop");
    }),
                 StorageError);
    EXPECT_EQ(RawDatabase(path()).scalar("SELECT count(*) FROM t"), "0");
    // The connection is usable afterwards, outside any transaction.
    queue.write([](Database& database) { database.execute("INSERT INTO t VALUES (3)"); });
    EXPECT_EQ(RawDatabase(path()).scalar("SELECT count(*) FROM t"), "1");
}

TEST_F(DatabaseTest, ErrorsCarrySQLiteMessages) {
    DatabaseQueue queue(path());
    try {
        queue.read([](Database& database) { database.execute("SELECT * FROM nowhere"); });
        FAIL();
    } catch (const StorageError& error) {
        // Messages follow "SQLite error <code>: <message> - while executing `<sql>`".
        EXPECT_EQ(error.localizedDescription(),
                  "SQLite error 1: no such table: nowhere - while executing `SELECT * FROM nowhere`");
    }
    // A placeholder with no bound value fails, and so does more than one statement in a single
    // execute.
    EXPECT_THROW(queue.read([](Database& database) { database.execute("SELECT ?", {}); }), StorageError);
    EXPECT_THROW(queue.read([](Database& database) { database.execute("SELECT 1; SELECT 2"); }),
                 StorageError);
}

TEST_F(DatabaseTest, ReadOnlyQueueNeitherCreatesNorWrites) {
    // Read-only access to a missing file throws without creating the file.
    EXPECT_THROW(DatabaseQueue(path(), Database::Access::ReadOnly), StorageError);
    EXPECT_FALSE(QFileInfo::exists(path()));

    RawDatabase(path()).exec("CREATE TABLE t (value INTEGER)");
    DatabaseQueue queue(path(), Database::Access::ReadOnly);
    // On an existing file, read-only access refuses writes but still serves reads.
    EXPECT_THROW(queue.write([](Database& database) { database.execute("INSERT INTO t VALUES (1)"); }),
                 StorageError);
    EXPECT_EQ(queue.read([](Database& database) { return database.fetchAll("SELECT * FROM t").size(); }), 0u);
}

TEST_F(DatabaseTest, OpeningSomethingThatIsNotADatabaseFailsAndLeavesItAlone) {
    writeFile(path(), "this is a text file, not a database\n");
    // Both a text file and a directory are refused and left exactly as they were.
    EXPECT_THROW(DatabaseQueue{path()}, StorageError);
    EXPECT_EQ(readFile(path()), "this is a text file, not a database\n");

    QDir().mkpath(m_directory.file("folder.sqlite"));
    EXPECT_THROW(DatabaseQueue{m_directory.file("folder.sqlite")}, StorageError);
    EXPECT_TRUE(QFileInfo(m_directory.file("folder.sqlite")).isDir());
}

TEST_F(DatabaseTest, MigratorAppliesEachNameOnceInRegistrationOrder) {
    std::vector<QString> ran;
    auto makeMigrator = [&](bool withThird) {
        DatabaseMigrator migrator;
        migrator.registerMigration("first", [&](Database& database) {
            ran.emplace_back("first");
            database.execute("CREATE TABLE t (value TEXT)");
        });
        migrator.registerMigration("second", [&](Database& database) {
            ran.emplace_back("second");
            database.execute("ALTER TABLE t ADD COLUMN other TEXT");
        });
        if (withThird)
            migrator.registerMigration("third", [&](Database&) { ran.emplace_back("third"); });
        return migrator;
    };
    DatabaseQueue queue(path());
    // The first two runs register the same two migrations and the third run adds 'third'. Each
    // name runs once, and 'second' relies on the table made by 'first'.
    makeMigrator(false).migrate(queue);
    makeMigrator(false).migrate(queue);
    makeMigrator(true).migrate(queue);
    EXPECT_EQ(ran, (std::vector<QString>{"first", "second", "third"}));
    EXPECT_EQ(RawDatabase(path()).column("SELECT identifier FROM applied_migrations ORDER BY rowid"),
              (QStringList{"first", "second", "third"}));
}

TEST_F(DatabaseTest, FailingMigrationLeavesNoTraceOfAnyMigration) {
    DatabaseMigrator migrator;
    migrator.registerMigration("good",
                               [](Database& database) { database.execute("CREATE TABLE t (value TEXT)"); });
    migrator.registerMigration("bad",
                               [](Database& database) { database.execute("CREATE TABLE t (value TEXT)"); });
    DatabaseQueue queue(path());
    // 'bad' creates t again and fails.
    EXPECT_THROW(migrator.migrate(queue), StorageError);
    RawDatabase raw(path());
    // Neither t nor the bookkeeping table remains, so a failing pass undoes every migration in it,
    // including the creation of applied_migrations.
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM sqlite_master WHERE name IN ('t', 'applied_migrations')"),
              "0");
}

} // namespace
