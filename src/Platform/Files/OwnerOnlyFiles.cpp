/*
 * Creates and checks files and folders meant for their owner only. Each helper looks at what is
 * actually at a path rather than following links where it matters: lstat, O_NOFOLLOW, O_EXCL, and
 * descriptor-relative calls when walking a tree.
 */
#include "Platform/Files/OwnerOnlyFiles.h"

#include "Platform/Files/ExclusiveFileLock.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// umask is process-wide, so it applies to whatever any thread creates afterwards.
void restrictNewFilesToOwner() {
    ::umask(077);
}

std::optional<QString> preparePrivateDirectory(const QString& path) {
    auto name = QFile::encodeName(path);
    struct stat status {};
    // lstat rather than stat, so a symbolic link to a folder fails the S_ISDIR check below instead
    // of passing it.
    if (::lstat(name.constData(), &status) != 0) {
        if (errno != ENOENT || !makeOwnerOnlyDirectory(path))
            return QString("The folder %1 could not be created: %2")
                .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        // The folder is read again after creating it, so the checks below apply to a new folder
        // too.
        if (::lstat(name.constData(), &status) != 0)
            return QString("The folder %1 could not be read: %2")
                .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (!S_ISDIR(status.st_mode))
        return QString("%1 is not a folder").arg(path);
    if (status.st_uid != ::geteuid())
        return QString("The folder %1 belongs to another user").arg(path);
    // Writable by group or others is refused rather than repaired; only other extra bits are
    // cleared. For example, 0755 is changed to 0700, while 0775 is refused.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QString("The folder %1 can be changed by other users").arg(path);
    if ((status.st_mode & 07777) != 0700 && ::chmod(name.constData(), 0700) != 0)
        return QString("The folder %1 could not be made private: %2")
            .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return std::nullopt;
}

QString makeUniquePrivateDirectory(const QString& parent, const QString& prefix) {
    auto pattern = QFile::encodeName(parent + "/" + prefix + "XXXXXX");
    // mkdtemp replaces the six X's in this buffer and creates the folder with mode 0700, so the
    // decoded buffer is the name of the folder made.
    if (::mkdtemp(pattern.data()) == nullptr)
        return {};
    return QFile::decodeName(pattern);
}

CreatedFile createPrivateFile(const QString& path) {
    // O_EXCL with O_CREAT fails on any existing entry, a dangling link included, because it does
    // not follow links.
    int descriptor = ::open(QFile::encodeName(path).constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return {-1, errno};
    return {descriptor, 0};
}

bool isOwnRegularFile(const QString& path) {
    // O_NONBLOCK: a planted FIFO must not hold the launch up.
    int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // O_NOFOLLOW makes opening a link fail, which returns false here.
    if (descriptor < 0)
        return false;
    struct stat status {};
    bool own = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
    ::close(descriptor);
    return own;
}

namespace {

void tightenAt(int folder, const char* name) {
    struct stat status {};
    // Links are left alone. The mode is then reduced by masking with 07700, which keeps the owner
    // and special bits: 0644 becomes 0600, and a 0755 folder becomes 0700. An entry already
    // without group or other bits is not changed.
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(status.st_mode))
        return;
    // One we may not change is left as it is, with what it holds.
    if ((status.st_mode & 077) != 0 && ::fchmodat(folder, name, status.st_mode & 07700, 0) != 0)
        return;
    if (!S_ISDIR(status.st_mode))
        return;
    // Entries are reached through this descriptor, so names resolve inside the folder that was
    // opened, not through its path again.
    int inner = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0)
        return;
    // On success fdopendir owns inner and closedir closes it; only on failure is it closed here.
    DIR* listing = ::fdopendir(inner);
    if (!listing) {
        ::close(inner);
        return;
    }
    while (auto* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            tightenAt(inner, entry->d_name);
    }
    ::closedir(listing);
}

} // namespace

void tightenToOwner(const QString& path) {
    // AT_FDCWD makes a relative path resolve from the working directory.
    tightenAt(AT_FDCWD, QFile::encodeName(path).constData());
}
