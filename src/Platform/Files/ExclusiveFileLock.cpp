/*
 * Takes a non-blocking flock on a lock file and holds it through an owned descriptor until
 * destruction, letting the holder replace the file's contents. Also creates owner-only directory
 * trees.
 */
#include "Platform/Files/ExclusiveFileLock.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

std::variant<std::unique_ptr<ExclusiveFileLock>, ExclusiveFileLock::Failure>
ExclusiveFileLock::tryLock(const QString& path) {
    // O_CLOEXEC keeps programs started later from inheriting the descriptor, and with it the lock.
    int descriptor = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return Failure{Failure::Kind::cannotOpen, errno};
    // errno is saved before close, which may overwrite it. EWOULDBLOCK means another open file
    // holds the lock.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(descriptor);
        return Failure{error == EWOULDBLOCK ? Failure::Kind::heldElsewhere : Failure::Kind::cannotLock,
                       error};
    }
    return std::unique_ptr<ExclusiveFileLock>(new ExclusiveFileLock(descriptor));
}

ExclusiveFileLock::~ExclusiveFileLock() {
    ::flock(m_fileDescriptor, LOCK_UN);
    ::close(m_fileDescriptor);
}

// Truncating does not move the offset, so seeking back to 0 keeps the new bytes from landing after
// a gap left by the old contents.
void ExclusiveFileLock::rewrite(const QByteArray& bytes) {
    [[maybe_unused]] auto truncated = ::ftruncate(m_fileDescriptor, 0);
    ::lseek(m_fileDescriptor, 0, SEEK_SET);
    [[maybe_unused]] auto written =
        ::write(m_fileDescriptor, bytes.constData(), static_cast<size_t>(bytes.size()));
    ::fsync(m_fileDescriptor);
}

bool makeOwnerOnlyDirectory(const QString& path) {
    if (QFileInfo(path).isDir())
        return true;
    auto parent = QFileInfo(path).absolutePath();
    // The recursion stops at the root, whose absolutePath is itself.
    if (parent != path && !makeOwnerOnlyDirectory(parent))
        return false;
    if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0)
        return true;
    // EEXIST with a directory there covers one created by someone else between the isDir check and
    // mkdir.
    return errno == EEXIST && QFileInfo(path).isDir();
}
