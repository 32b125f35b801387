/*
 * Tests AudioArchive, which moves finished recordings into the Orlavine/Audio data folder under
 * the entry id, prunes the folder to the newest files by modification time, sweeps leftover
 * rec-*.wav recordings from a folder, and empties the folder on demand. The fixture gives each
 * test its own preferences file and calls deleteAll first, so the archive folder starts empty. The
 * archived helper plants files with chosen ages, and contents lists everything but . and .. by
 * name, hidden files included. Further cases cover keep-audio off, a keep count of zero, failed
 * moves, a separate small disk, and sweeps that must skip links, foreign files and foreign
 * folders.
 */
#include "Audio/AudioArchive.h"
#include "Fakes/FakeLoginItemService.h"
#include "LogLines.h"
#include "Storage/Preferences.h"
#include "Support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

class AudioArchiveTest : public ::testing::Test {
protected:
    AudioArchiveTest()
        : m_preferences(m_directory.file("preferences.ini"), std::make_unique<FakeLoginItemService>()),
          m_archive(m_preferences) {
        // The archive folder is a real user folder, so it is emptied before every test.
        m_archive.deleteAll();
    }

    QString folder() const {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Orlavine/Audio";
    }
    QString recording(const QString& name = "rec.wav", const QByteArray& bytes = "RIFF") {
        auto path = m_directory.file(name);
        writeFile(path, bytes);
        return path;
    }
    // A file in the archive, modified `age` seconds ago.
    void archived(const QString& name, int age) {
        auto path = folder() + "/" + name;
        writeFile(path, "x");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Times count back from one fixed base, so a larger age is always older and the order does
        // not depend on the clock.
        ASSERT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(1'700'000'000 - age),
                                     QFileDevice::FileModificationTime));
    }
    QStringList contents() const {
        // Hidden entries are listed so tests can see what pruning leaves alone.
        auto list =
            QDir(folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
        return list;
    }

    ScratchDirectory m_directory;
    Preferences m_preferences;
    AudioArchive m_archive;
};

TEST_F(AudioArchiveTest, MovesTheRecordingUnderTheEntryId) {
    auto source = recording("rec.wav", "audio bytes");
    // The entry id becomes the file name, with the .wav suffix added.
    auto archived = m_archive.archive(source, "0A1B-ID");
    ASSERT_TRUE(archived.has_value());
    EXPECT_EQ(*archived, folder() + "/0A1B-ID.wav");
    EXPECT_EQ(readFile(*archived), "audio bytes");
    EXPECT_FALSE(QFileInfo::exists(source));
}

TEST_F(AudioArchiveTest, ReplacesAnEarlierFileOfTheSameId) {
    m_archive.archive(recording("a.wav", "old"), "ID");
    auto archived = m_archive.archive(recording("b.wav", "new"), "ID");
    ASSERT_TRUE(archived.has_value());
    EXPECT_EQ(readFile(*archived), "new");
    // A second archive under the same id overwrites the first and leaves a single file.
    EXPECT_EQ(contents(), QStringList{"ID.wav"});
}

TEST_F(AudioArchiveTest, DeletesTheRecordingWhenAudioIsNotKept) {
    m_preferences.setKeepAudio(false);
    archived("kept.wav", 10);
    auto source = recording();
    // With keep-audio off the recording is deleted rather than moved, and the files already
    // archived stay.
    EXPECT_EQ(m_archive.archive(source, "ID"), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_EQ(contents(), QStringList{"kept.wav"});
}

TEST_F(AudioArchiveTest, PrunesToTheNewestFilesWhenArchiving) {
    for (int i = 0; i < 25; ++i)
        archived(QString("old-%1.wav").arg(i, 2, 10, QChar('0')), 100 + i);
    auto result = m_archive.archive(recording(), "NEW");
    ASSERT_TRUE(result.has_value());
    auto left = contents();
    EXPECT_EQ(left.size(), 20);
    EXPECT_TRUE(left.contains("NEW.wav"));
    // The oldest six went: old-19 ... old-24.
    EXPECT_TRUE(left.contains("old-18.wav"));
    EXPECT_FALSE(left.contains("old-19.wav"));
}

TEST_F(AudioArchiveTest, KeepingNoFilesEmptiesTheFolderAndReturnsNothing) {
    m_preferences.setKeepAudioCount(0);
    archived("a.wav", 5);
    // A keep count of zero removes the new recording and everything already archived, so there is
    // no path to return.
    EXPECT_EQ(m_archive.archive(recording(), "ID"), std::nullopt);
    EXPECT_TRUE(contents().isEmpty());
}

struct PruneCase {
    int keep;
    int left;
};

class AudioArchivePrune : public AudioArchiveTest, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(AudioArchivePrune, KeepsTheNewest) {
    archived("a.wav", 30);
    archived("b.txt", 20);
    archived("c", 10);
    archived(".hidden", 1000);
    QDir().mkpath(folder() + "/folder");
    // The four non-hidden entries (a.wav, b.txt, c and the folder) are pruned; -1 and 0 leave
    // none, 2 and 4 leave that many, 10 leaves all four.
    m_archive.prune(GetParam().keep);
    // Hidden files are left alone; folders and files of any name are pruned alike.
    auto left = contents();
    EXPECT_TRUE(left.contains(".hidden"));
    EXPECT_EQ(left.size() - 1, GetParam().left) << left.join(',').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioArchivePrune,
                         ::testing::Values(PruneCase{-1, 0}, PruneCase{0, 0}, PruneCase{2, 2},
                                           PruneCase{4, 4}, PruneCase{10, 4}));

TEST_F(AudioArchiveTest, PruneKeepsNewestByModificationDate) {
    archived("newest.wav", 1);
    archived("oldest.wav", 300);
    archived("middle.wav", 100);
    LogLines log;
    m_archive.prune(2);
    EXPECT_EQ(contents(), (QStringList{"middle.wav", "newest.wav"}));
    // The log line gives the count removed and the argument, followed by the stored keep
    // preferences.
    EXPECT_EQ(log.matching("INFO AudioArchive pruned 1 recordings beyond the newest 2 (keepAudio true, "
                           "keepAudioCount 20)")
                  .size(),
              1);
    m_archive.prune(2);
    EXPECT_EQ(log.matching("INFO AudioArchive pruned").size(), 1) << "a prune that removes nothing is quiet";
}

TEST_F(AudioArchiveTest, EqualDatesKeepTheListingOrder) {
    archived("one.wav", 50);
    archived("two.wav", 50);
    // With equal dates the survivor is the first entry in an unsorted listing.
    auto listing = QDir(folder()).entryList(QDir::Files, QDir::Unsorted);
    m_archive.prune(1);
    EXPECT_EQ(contents(), QStringList{listing.first()});
}

TEST_F(AudioArchiveTest, AFailedMoveLeavesTheRecordingInPlace) {
    LogLines log;
    auto source = recording();
    // A folder where the destination file should be cannot be replaced by a file.
    QDir().mkpath(folder() + "/ID.wav/inner");
    EXPECT_EQ(m_archive.archive(source, "ID"), std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(source));
    EXPECT_EQ(log.matching("WARN AudioArchive move failed: ").size(), 1);
}

// A small tmpfs over the archive folder: a disk of its own, so the move copies, and one that fills.
class SmallDisk {
public:
    // Mounting needs privileges; a failure is kept as text so the test can skip.
    SmallDisk(const QString& folder, const char* size) : m_folder(QFile::encodeName(folder)) {
        QDir().mkpath(folder);
        auto options = QByteArray("size=") + size;
        if (::mount("tmpfs", m_folder.constData(), "tmpfs", 0, options.constData()) != 0)
            m_failure = QString::fromLocal8Bit(std::strerror(errno));
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    ~SmallDisk() {
        // Only a mount that succeeded is detached, lazily, so busy files do not block it.
        if (m_failure.isEmpty())
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    const QString& failure() const { return m_failure; }

private:
    QByteArray m_folder;
    QString m_failure;
};

struct DiskCase {
    const char* size;
    bool fits;
};

class AudioArchiveDisk : public AudioArchiveTest, public ::testing::WithParamInterface<DiskCase> {};

TEST_P(AudioArchiveDisk, MovesAcrossFileSystemsOrKeepsTheOriginal) {
    SmallDisk disk(folder(), GetParam().size);
    if (!disk.failure().isEmpty())
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.failure().toStdString()
                     << "); the full-disk move needs mount rights";
    LogLines log;
    // 256 KiB fits on the 1m disk but not on the 64k one.
    QByteArray audio(256 * 1024, 'a');
    auto source = recording("rec.wav", audio);
    auto archived = m_archive.archive(source, "ID");
    if (GetParam().fits) {
        ASSERT_TRUE(archived.has_value());
        EXPECT_EQ(readFile(*archived), audio);
        EXPECT_FALSE(QFileInfo::exists(source));
        return;
    }
    // On a full disk the move fails with the no-space error, the source stays intact, the folder
    // is empty, and only that warning is logged.
    EXPECT_EQ(archived, std::nullopt);
    EXPECT_EQ(readFile(source), audio);
    EXPECT_TRUE(contents().isEmpty());
    EXPECT_EQ(
        log.matching("WARN AudioArchive move failed: ").join("\n").toStdString(),
        ("WARN AudioArchive move failed: " + QString::fromLocal8Bit(std::strerror(ENOSPC))).toStdString());
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioArchiveDisk,
                         ::testing::Values(DiskCase{"1m", true}, DiskCase{"64k", false}));

struct SweepCase {
    bool keepAudio;
    QStringList archived;
};

class AudioArchiveSweep : public AudioArchiveTest, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(AudioArchiveSweep, LeftoverRecordingsFollowTheKeepRule) {
    m_preferences.setKeepAudio(GetParam().keepAudio);
    ScratchDirectory temporary;
    // Two rec-*.wav leftovers are swept, while notes.txt does not match the pattern and stays.
    writeFile(temporary.file("rec-A.wav"), "a");
    writeFile(temporary.file("rec-B.wav"), "b");
    writeFile(temporary.file("notes.txt"), "n");
    m_archive.sweepLeftovers(temporary.path());
    EXPECT_EQ(QDir(temporary.path()).entryList(QDir::Files, QDir::Name), QStringList{"notes.txt"});
    // With keep-audio on the leftovers are archived under their own names; with it off they are
    // deleted.
    EXPECT_EQ(contents(), GetParam().archived);
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioArchiveSweep,
                         ::testing::Values(SweepCase{true, {"rec-A.wav", "rec-B.wav"}},
                                           SweepCase{false, {}}));

// A planted folder, a link and another user's file once went into the archive as the user's own.
TEST_F(AudioArchiveTest, TheSweepTakesOnlyTheUsersOwnFilesFromAFolderOfTheirsAlone) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // lchown gives the path itself to nobody without following a link.
    auto giveAway = [&](const QString& path) {
        ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    };
    ScratchDirectory scratch;
    auto folder = scratch.file("Orlavine");
    writeFile(folder + "/rec-OWN.wav", "own");
    writeFile(folder + "/rec-THEIRS.wav", "theirs");
    giveAway(folder + "/rec-THEIRS.wav");
    writeFile(scratch.file("secret.wav"), "someone's secret");
    // rec-LINK.wav points at a file outside the swept folder, whose contents must survive the
    // sweep.
    ASSERT_EQ(::symlink(QFile::encodeName(scratch.file("secret.wav")).constData(),
                        QFile::encodeName(folder + "/rec-LINK.wav").constData()),
              0);
    LogLines log;
    m_archive.sweepLeftovers(folder);
    EXPECT_EQ(contents(), QStringList{"rec-OWN.wav"});
    // System is added so the listing also shows the link; the link and the foreign file stay where
    // they were.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::System, QDir::Name),
              (QStringList{"rec-LINK.wav", "rec-THEIRS.wav"}));
    EXPECT_EQ(readFile(scratch.file("secret.wav")), "someone's secret");
    // One warning each for the link and the other user's file.
    EXPECT_EQ(log.matching("WARN AudioArchive sweep skipped rec-").size(), 2)
        << log.lines().join('\n').toStdString();

    // A folder of another user's is not swept at all.
    auto planted = scratch.file("Planted");
    writeFile(planted + "/rec-PLANTED.wav", "planted");
    giveAway(planted + "/rec-PLANTED.wav");
    // The folder itself now belongs to nobody, so the sweep skips it as a whole, logs why and
    // takes nothing.
    giveAway(planted);
    m_archive.sweepLeftovers(planted);
    EXPECT_EQ(contents(), QStringList{"rec-OWN.wav"});
    EXPECT_TRUE(QFileInfo::exists(planted + "/rec-PLANTED.wav"));
    EXPECT_EQ(
        log.matching("WARN AudioArchive sweep skipped: The folder " + planted + " belongs to another user")
            .size(),
        1);
}

TEST_F(AudioArchiveTest, DeleteAllEmptiesAndRecreatesTheFolder) {
    archived("a.wav", 1);
    archived(".hidden", 1);
    // deleteAll removes hidden files too, yet leaves the folder itself in place.
    m_archive.deleteAll();
    EXPECT_TRUE(QFileInfo(folder()).isDir());
    EXPECT_TRUE(contents().isEmpty());
}

TEST(RemoveFileQuietly, RemovesFilesAndFoldersAndIgnoresWhatIsMissing) {
    ScratchDirectory directory;
    writeFile(directory.file("f.wav"), "x");
    writeFile(directory.file("d/inner.wav"), "x");
    removeFileQuietly(directory.file("f.wav"));
    removeFileQuietly(directory.file("d"));
    // A missing path is simply ignored.
    removeFileQuietly(directory.file("missing"));
    EXPECT_FALSE(QFileInfo::exists(directory.file("f.wav")));
    EXPECT_FALSE(QFileInfo::exists(directory.file("d")));
}

} // namespace
