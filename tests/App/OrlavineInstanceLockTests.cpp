/*
 * Tests the single-instance lock: a file under the cache folder, held while an
 * OrlavineInstanceLock lives, holding a compact JSON record of the owner's process id, bundle
 * identifier, display name and version. Contention is tested across real processes with the
 * InstanceLockHolder helper. The helper takes the lock with its own owner record, prints "locked"
 * or the error text, and holds the lock until its standard input closes. Other tests cover parsing
 * the owner record, directory and file permissions, stale records left by a crash, and each
 * LockError kind with its description.
 */
#include "App/OrlavineInstanceLock.h"
#include "Support/TestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Owner = OrlavineInstanceLock::Owner;
using LockError = OrlavineInstanceLock::LockError;

// The owner written in most tests; its fields are compared after a round trip through the lock
// file.
const Owner kOwner{4242, "com.talmoren.orlavine", "Orlavine", "1.4.0"};

// Expects the constructor to throw and returns the LockError; if the lock is taken instead, it
// records a test failure and returns a cannotLock error with errno 0, so callers still have a
// value to inspect.
LockError lockFailure(const QString& path, const Owner& owner = kOwner) {
    try {
        // When nothing is thrown, the lock is released at the end of this scope.
        OrlavineInstanceLock lock(path, owner);
    } catch (const LockError& error) {
        return error;
    }
    ADD_FAILURE() << "the lock was taken at " << path.toStdString();
    return LockError::cannotLock(path, 0);
}

mode_t permissions(const QString& path) {
    struct stat status {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    // Only the permission bits are kept, without the file type bits, so results compare directly
    // with 0700 or 0600.
    return status.st_mode & 0777;
}

// Another process holding the lock through the helper program.
class LockHolderProcess {
public:
    explicit LockHolderProcess(const QString& lockPath) {
        m_process.start(QCoreApplication::applicationDirPath() + "/InstanceLockHolder", {lockPath});
        EXPECT_TRUE(m_process.waitForStarted());
        // The wait ends on a first line or on the helper's exit, so a helper that quits without
        // printing does not hold the test until the limit.
        EXPECT_TRUE(
            waitUntil([&] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; }));
        m_firstLine = m_process.readLine().trimmed();
    }
    ~LockHolderProcess() {
        // Closing the helper's standard input ends its read loop, so the lock is released before
        // the next test.
        m_process.closeWriteChannel();
        m_process.waitForFinished();
    }
    qint32 processID() const { return static_cast<qint32>(m_process.processId()); }
    const QByteArray& firstLine() const { return m_firstLine; }

private:
    QProcess m_process;
    QByteArray m_firstLine;
};

class InstanceLockTest : public ::testing::Test {
protected:
    QString lockPath() const {
        // Neither directory on this path exists in the scratch directory until a test or the lock
        // creates it.
        return m_directory.file("caches/com.talmoren.orlavine-runtime/active-instance.lock");
    }
    ScratchDirectory m_directory;
};

TEST_F(InstanceLockTest, DefaultLocationIsFixedUnderTheCacheFolder) {
    EXPECT_EQ(OrlavineInstanceLock::defaultLockURL(),
              qEnvironmentVariable("XDG_CACHE_HOME") + "/com.talmoren.orlavine-runtime/active-instance.lock");
}

TEST_F(InstanceLockTest, HolderCreatesOwnerOnlyDirectoryAndFileWithCompactRecord) {
    OrlavineInstanceLock lock(lockPath(), kOwner);
    // The lock creates the missing directory owner-only (0700) and the file as 0600.
    EXPECT_EQ(permissions(QFileInfo(lockPath()).absolutePath()), 0700u);
    EXPECT_EQ(permissions(lockPath()), 0600u);
    auto bytes = readFile(lockPath());
    // No spaces or newlines shows the record is written as compact JSON.
    EXPECT_FALSE(bytes.contains(' ') || bytes.contains('\n')) << bytes.toStdString();
    EXPECT_EQ(Owner::fromJson(bytes), kOwner);
}

TEST_F(InstanceLockTest, ExistingDirectoryIsAcceptedUnchanged) {
    auto directory = QFileInfo(lockPath()).absolutePath();
    QDir().mkpath(directory);
    ::chmod(QFile::encodeName(directory).constData(), 0755);
    OrlavineInstanceLock lock(lockPath(), kOwner);
    EXPECT_EQ(permissions(directory), 0755u);
}

TEST_F(InstanceLockTest, SecondCopyInAnotherProcessIsToldWhoRuns) {
    LockHolderProcess holder(lockPath());
    ASSERT_EQ(holder.firstLine(), "locked");

    auto error = lockFailure(lockPath());
    EXPECT_EQ(error.kind(), LockError::Kind::alreadyRunning);
    // The error carries the record the helper wrote, including its real process id, read back from
    // the lock file.
    EXPECT_EQ(error.owner(),
              (Owner{holder.processID(), "com.example.orlavine-beta", "Orlavine Beta", "2.0"}));
    // The description names the running copy by the display name in its record.
    EXPECT_EQ(error.description(), "Orlavine Beta is already running.");
}

TEST_F(InstanceLockTest, LockIsFreeAgainOnceTheHolderIsDestroyed) {
    { OrlavineInstanceLock first(lockPath(), kOwner); }
    Owner next{7, "com.example.other-build", "Orlavine Dev", "?"};
    OrlavineInstanceLock second(lockPath(), next);
    EXPECT_EQ(Owner::fromJson(readFile(lockPath())), next);
}

TEST_F(InstanceLockTest, OtherProcessIsRefusedWhileWeHoldTheLock) {
    OrlavineInstanceLock lock(lockPath(), kOwner);
    LockHolderProcess other(lockPath());
    // The helper prints the error's what() text, which names this process's display name from
    // kOwner.
    EXPECT_EQ(other.firstLine(), "Orlavine is already running.");
}

TEST_F(InstanceLockTest, StaleRecordOfACrashedCopyIsOverwritten) {
    // The stale record is longer than the new one, so the exact comparison shows the file is cut
    // to the new length and no old bytes are left at the end.
    writeFile(lockPath(),
              R"({"processID":99999,"bundleID":"com.talmoren.orlavine","displayName":"Orlavine Old",)"
              R"("version":"0.9","padding":"a much longer record than the new one"})");
    OrlavineInstanceLock lock(lockPath(), kOwner);
    EXPECT_EQ(readFile(lockPath()), kOwner.toJson());
}

// Each parameter is a set of file contents that must give no owner: empty, not JSON, cut-off JSON,
// no version, a string or fractional process id, and an array in place of an object.
class UnreadableOwnerRecord : public InstanceLockTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnreadableOwnerRecord, GivesAlreadyRunningWithoutAnOwner) {
    // The lock is held in this process and its record is then overwritten, so the second attempt
    // meets a held lock with an unreadable record.
    OrlavineInstanceLock holder(lockPath(), kOwner);
    writeFile(lockPath(), GetParam());
    auto error = lockFailure(lockPath());
    EXPECT_EQ(error.kind(), LockError::Kind::alreadyRunning);
    EXPECT_EQ(error.owner(), std::nullopt);
    EXPECT_EQ(error.description(), "Another copy of Orlavine is already running.");
}

INSTANTIATE_TEST_SUITE_P(
    Records, UnreadableOwnerRecord,
    ::testing::Values("", "not json at all", "{\"processID\":1,\"bundleID\":\"b\",\"displayName\":\"d\"",
                      R"({"processID":1,"bundleID":"b","displayName":"d"})",
                      R"({"processID":"1","bundleID":"b","displayName":"d","version":"v"})",
                      R"({"processID":1.5,"bundleID":"b","displayName":"d","version":"v"})",
                      R"([1,"b","d","v"])"));

TEST(InstanceLockOwner, ReadsMembersByKeyInAnyOrder) {
    // The extra key is ignored, and the members are found by key in any order.
    EXPECT_EQ(Owner::fromJson(R"({"version":"1.4.0","displayName":"Orlavine","processID":4242,)"
                              R"("bundleID":"com.talmoren.orlavine","extra":true})"),
              kOwner);
}

TEST(InstanceLockOwner, CurrentRecordComesFromTheBundleWithItsFallbacks) {
    ScratchDirectory directory;
    writeFile(directory.file("full.json"),
              R"({"CFBundleName":"Orlavine Nightly","CFBundleIdentifier":"com.x.nightly",)"
              R"("CFBundleShortVersionString":"3.1"})");
    // bare.json has no name or identifier and gives the version as a number, so the name and
    // identifier fall back to defaults and the version to "?".
    writeFile(directory.file("bare.json"), R"({"CFBundleShortVersionString":7})");
    auto pid = static_cast<qint32>(::getpid());
    EXPECT_EQ(Owner::current(BundleInfo(directory.file("full.json"))),
              (Owner{pid, "com.x.nightly", "Orlavine Nightly", "3.1"}));
    EXPECT_EQ(Owner::current(BundleInfo(directory.file("bare.json"))),
              (Owner{pid, "com.talmoren.orlavine", "Orlavine", "?"}));
}

TEST_F(InstanceLockTest, CacheFolderThatCannotHoldTheDirectory) {
    // A plain file named caches stops the directory below it from being made, so the failure comes
    // before any lock file is tried.
    writeFile(m_directory.file("caches"), "a file where the folder should be");
    auto error = lockFailure(lockPath());
    EXPECT_EQ(error.kind(), LockError::Kind::cannotCreateDirectory);
    auto directory = m_directory.file("caches/com.talmoren.orlavine-runtime");
    // The error names the runtime directory, not the lock file.
    EXPECT_EQ(error.path(), directory);
    EXPECT_EQ(error.description(), "Couldn't create the Orlavine runtime directory at " + directory + ".");
}

TEST_F(InstanceLockTest, LockPathThatCannotBeOpened) {
    // A directory at the lock path makes opening fail with EISDIR, which the error keeps and
    // prints in its description.
    QDir().mkpath(lockPath());
    auto error = lockFailure(lockPath());
    EXPECT_EQ(error.kind(), LockError::Kind::cannotOpen);
    EXPECT_EQ(error.errorNumber(), EISDIR);
    EXPECT_EQ(error.description(), "Couldn't open the Orlavine instance lock at " + lockPath() + " (errno " +
                                       QString::number(EISDIR) + ").");
}

TEST(InstanceLockError, CannotLockDescription) {
    // cannotLock puts the errno it is given, here 9, into the description.
    EXPECT_EQ(LockError::cannotLock("/c/active-instance.lock", 9).description(),
              "Couldn't acquire the Orlavine instance lock at /c/active-instance.lock (errno 9).");
}

} // namespace
