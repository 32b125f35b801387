/*
 * Exercises Logger, which writes timestamped, level-tagged lines to a log file in a given folder
 * and forwards every message to a LogSink. The fixture builds each logger over a FakeLogSink and a
 * scratch folder, keeping a raw pointer to the sink so tests can inspect what it received after
 * ownership moves into the logger. Tests call bootstrap to write the version banner, log, then
 * destroy the logger so queued lines reach the file before it is read. Coverage spans line format,
 * level mapping, size-based rotation, ordering under many threads, and folder or file failures
 * that must not stop delivery to the sink.
 */
#include "Core/Logger.h"
#include "Fakes/FakeLogSink.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace {

// Drops the empty piece after the final newline, so a file of N terminated lines gives N entries
// and an empty file gives an empty list.
QStringList fileLines(const QString& path) {
    auto text = QString::fromUtf8(readFile(path));
    auto lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

class LoggerTest : public ::testing::Test {
protected:
    // Each call replaces m_sink with the new logger's sink, and that pointer is valid only while
    // the returned logger lives.
    std::unique_ptr<Logger> makeLogger(const QString& version = "1.2.3") {
        auto sink = std::make_unique<FakeLogSink>();
        m_sink = sink.get();
        return std::make_unique<Logger>(m_directory.file("Orlavine"), version, std::move(sink));
    }
    QString logFile() const { return m_directory.file("Orlavine/orlavine.log"); }

    ScratchDirectory m_directory;
    FakeLogSink* m_sink = nullptr;
};

TEST_F(LoggerTest, WritesTimestampTagAndMessageLines) {
    auto logger = makeLogger();
    logger->bootstrap();
    logger->error("save entry failed: disk I/O error");
    logger->warn("usage record failed: busy");
    logger->info("PERF process total=12ms — ünïcode ✓");
    logger->debug("Ignored sub-minimum recording (120ms)");
    // Destroying the logger here writes out pending lines before the file is read.
    logger.reset();

    auto lines = fileLines(logFile());
    // The banner plus three messages: the debug line reaches the sink but is never written to the
    // file.
    ASSERT_EQ(lines.size(), 4);
    // Timestamps are UTC to the second with a trailing Z, and DEBUG is not among the allowed tags.
    QRegularExpression format(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (ERROR|WARN|INFO) .+$)");
    for (const auto& line : lines)
        EXPECT_TRUE(format.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(lines[0].endsWith(" INFO Orlavine booting up, version 1.2.3"));
    EXPECT_TRUE(lines[1].endsWith(" ERROR save entry failed: disk I/O error"));
    EXPECT_TRUE(lines[2].endsWith(" WARN usage record failed: busy"));
    EXPECT_TRUE(lines[3].endsWith(" INFO PERF process total=12ms — ünïcode ✓"));
}

// No bootstrap is called, so the sink holds exactly these four messages in order, each level
// mapped to its own sink type.
TEST_F(LoggerTest, RoutesLevelsToTheSystemLogTypes) {
    auto logger = makeLogger();
    logger->error("e");
    logger->warn("w");
    logger->info("i");
    logger->debug("d");
    auto entries = m_sink->entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].type, LogSink::Type::Error);
    EXPECT_EQ(entries[1].type, LogSink::Type::Warning);
    EXPECT_EQ(entries[2].type, LogSink::Type::Info);
    EXPECT_EQ(entries[3].type, LogSink::Type::Debug);
    EXPECT_EQ(entries[3].message, "d");
}

// The version is printed exactly as given, including a placeholder such as "?".
TEST_F(LoggerTest, BannerShowsQuestionMarkWithoutAVersion) {
    makeLogger("?")->bootstrap();
    auto lines = fileLines(logFile());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith("INFO Orlavine booting up, version ?"));
}

// size is the log's size before bootstrap; rotates says whether bootstrap must move it aside to
// .1.
struct RotationCase {
    const char* name;
    qint64 size;
    bool olderCopiesPresent;
    bool rotates;
};

class LoggerRotation : public LoggerTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(LoggerRotation, RotatesAtFiveMebibytesKeepingThreeCopies) {
    const auto& testCase = GetParam();
    QByteArray big(testCase.size, 'x');
    writeFile(logFile(), big);
    if (testCase.olderCopiesPresent) {
        writeFile(logFile() + ".1", "one");
        writeFile(logFile() + ".2", "two");
        writeFile(logFile() + ".3", "three");
    }
    makeLogger()->bootstrap();

    // Without rotation the banner is appended after the existing contents and .1 is untouched;
    // when no copies were made, reading the absent .1 is expected to give empty bytes.
    if (!testCase.rotates) {
        EXPECT_TRUE(readFile(logFile()).startsWith(big));
        EXPECT_TRUE(readFile(logFile()).endsWith("Orlavine booting up, version 1.2.3\n"));
        EXPECT_EQ(readFile(logFile() + ".1"), testCase.olderCopiesPresent ? "one" : "");
        return;
    }
    auto lines = fileLines(logFile());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("Orlavine booting up"));
    EXPECT_EQ(QFileInfo(logFile() + ".1").size(), testCase.size);
    if (testCase.olderCopiesPresent) {
        EXPECT_EQ(readFile(logFile() + ".2"), "one");
        EXPECT_EQ(readFile(logFile() + ".3"), "two");
    } else {
        EXPECT_FALSE(QFileInfo::exists(logFile() + ".2"));
        EXPECT_FALSE(QFileInfo::exists(logFile() + ".3"));
    }
    EXPECT_FALSE(QFileInfo::exists(logFile() + ".4"));
}

// The boundary pair shows the threshold is inclusive: one byte under kRotationSize keeps the file,
// exactly kRotationSize rotates it.
INSTANTIATE_TEST_SUITE_P(
    Sizes, LoggerRotation,
    ::testing::Values(RotationCase{"just_below", Logger::kRotationSize - 1, false, false},
                      RotationCase{"exactly", Logger::kRotationSize, false, true},
                      RotationCase{"exactly_with_copies", Logger::kRotationSize, true, true},
                      RotationCase{"below_with_copies", 1000, true, false}),
    [](const auto& info) { return info.param.name; });

// Eight threads each log 500 lines through one logger; the file must hold all 4000 plus the
// banner, with each thread's lines in increasing order even though threads interleave.
TEST_F(LoggerTest, LosesNoLineWhenManyThreadsLog) {
    constexpr int threads = 8;
    constexpr int perThread = 500;
    {
        auto logger = makeLogger();
        logger->bootstrap();
        std::vector<std::thread> workers;
        workers.reserve(threads);
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                for (int i = 0; i < perThread; ++i)
                    logger->info(QString("thread %1 line %2").arg(t).arg(i));
            });
        for (auto& worker : workers)
            worker.join();
        // Destroying the logger drains its queue.
    }
    auto lines = fileLines(logFile());
    ASSERT_EQ(lines.size(), 1 + threads * perThread);
    // Starting at -1 means each thread's first line found must be number 0, and any gap or
    // reordering fails.
    std::vector<int> lastSeen(threads, -1);
    for (int i = 1; i < lines.size(); ++i) {
        auto match = QRegularExpression(R"(thread (\d+) line (\d+)$)").match(lines[i]);
        ASSERT_TRUE(match.hasMatch());
        int thread = match.captured(1).toInt();
        int line = match.captured(2).toInt();
        EXPECT_EQ(line, lastSeen[thread] + 1) << "lines of one thread keep their order";
        lastSeen[thread] = line;
    }
}

// After the file is removed, later lines still reach the sink but the running logger does not
// recreate the file; a fresh logger's bootstrap then creates one holding only its banner.
TEST_F(LoggerTest, ADeletedLogFileIsNotRecreatedWhileRunning) {
    auto logger = makeLogger();
    logger->bootstrap();
    ASSERT_TRUE(QFile::remove(logFile()));
    logger->error("after delete");
    EXPECT_EQ(m_sink->entries().back().message, "after delete");
    logger.reset();
    EXPECT_FALSE(QFileInfo::exists(logFile()));

    makeLogger()->bootstrap();
    EXPECT_EQ(fileLines(logFile()).size(), 1);
}

// A regular file where the log folder's parent should be makes folder creation fail; the sink
// still receives both the banner and the error, and no log file appears.
TEST_F(LoggerTest, AFolderThatCannotBeCreatedOnlyDropsFileLines) {
    writeFile(m_directory.file("blocker"), "a file where the folder should go");
    auto sink = std::make_unique<FakeLogSink>();
    auto* fake = sink.get();
    auto logger = std::make_unique<Logger>(m_directory.file("blocker/Orlavine"), "1", std::move(sink));
    logger->bootstrap();
    logger->error("still reported");
    ASSERT_EQ(fake->entries().size(), 2u);
    EXPECT_EQ(fake->entries()[1].message, "still reported");
    logger.reset();
    EXPECT_FALSE(QFileInfo::exists(m_directory.file("blocker/Orlavine/orlavine.log")));
}

// A directory sitting at the log file's path makes the file unopenable; messages still reach the
// sink and the directory is left in place.
TEST_F(LoggerTest, AnUnwritableLogFileOnlyDropsFileLines) {
    QDir().mkpath(logFile());
    auto logger = makeLogger();
    logger->bootstrap();
    logger->warn("goes to the system log");
    EXPECT_EQ(m_sink->entries().back().message, "goes to the system log");
    logger.reset();
    EXPECT_TRUE(QFileInfo(logFile()).isDir());
}

// The folder and an older copy start with other-readable bits set; bootstrap must reduce the
// folder, the new log and the existing .1 to owner-only permissions.
TEST_F(LoggerTest, KeepsTheFolderAndFilesToTheOwner) {
    constexpr auto ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    constexpr auto ownerOnlyFolder = ownerOnlyFile | QFileDevice::ExeOwner;
    QDir().mkpath(m_directory.file("Orlavine"));
    QFile::setPermissions(m_directory.file("Orlavine"),
                          ownerOnlyFolder | QFileDevice::ReadOther | QFileDevice::ExeOther);
    writeFile(logFile() + ".1", "an older log, readable by all");
    QFile::setPermissions(logFile() + ".1", ownerOnlyFile | QFileDevice::ReadOther);

    makeLogger()->bootstrap();
    // QFile::permissions also reports User bits for the current user; masking them leaves only the
    // Owner, Group and Other bits for comparison.
    const auto ownerBits = [](const QString& path) {
        return QFile::permissions(path) &
               ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    };
    EXPECT_EQ(ownerBits(m_directory.file("Orlavine")), ownerOnlyFolder);
    EXPECT_EQ(ownerBits(logFile()), ownerOnlyFile);
    EXPECT_EQ(ownerBits(logFile() + ".1"), ownerOnlyFile);
}

// The expected folder is built from XDG_STATE_HOME in the test environment plus the display name.
TEST(LoggerShared, LivesInTheStateFolderUnderTheDisplayName) {
    EXPECT_EQ(Logger::shared().logDirectory(), qEnvironmentVariable("XDG_STATE_HOME") + "/Orlavine");
    EXPECT_EQ(Logger::shared().logFile(), Logger::shared().logDirectory() + "/orlavine.log");
}

} // namespace
