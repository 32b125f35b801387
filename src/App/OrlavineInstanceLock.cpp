#include "App/OrlavineInstanceLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr auto kRuntimeDirectoryName = "com.talmoren.orlavine-runtime";
constexpr auto kLockFileName = "active-instance.lock";
constexpr auto kAnotherCopy = "Another copy of Orlavine";

// Creates the directory and any missing parents with mode 0700; an existing directory is kept as it is.
bool makeOwnerOnlyDirectory(const QString& path) {
    if (QFileInfo(path).isDir())
        return true;
    auto parent = QFileInfo(path).absolutePath();
    if (parent != path && !makeOwnerOnlyDirectory(parent))
        return false;
    if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0)
        return true;
    return errno == EEXIST && QFileInfo(path).isDir();
}

} // namespace

OrlavineInstanceLock::Owner OrlavineInstanceLock::Owner::current(const BundleInfo& bundle) {
    return {static_cast<qint32>(::getpid()), bundle.bundleIdentifier(), bundle.displayName(),
            bundle.shortVersion()};
}

QByteArray OrlavineInstanceLock::Owner::toJson() const {
    QJsonObject object{
        {"processID", processID}, {"bundleID", bundleID}, {"displayName", displayName}, {"version", version}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<OrlavineInstanceLock::Owner> OrlavineInstanceLock::Owner::fromJson(const QByteArray& bytes) {
    QJsonParseError error;
    auto document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    auto object = document.object();
    auto processID = object.value("processID");
    auto bundleID = object.value("bundleID");
    auto displayName = object.value("displayName");
    auto version = object.value("version");
    if (!processID.isDouble() || !bundleID.isString() || !displayName.isString() || !version.isString())
        return std::nullopt;
    auto number = processID.toDouble();
    if (number != static_cast<double>(static_cast<qint32>(number)))
        return std::nullopt;
    return Owner{static_cast<qint32>(number), bundleID.toString(), displayName.toString(),
                 version.toString()};
}

OrlavineInstanceLock::LockError::LockError(Kind kind, std::optional<Owner> owner, QString path,
                                           qint32 errorNumber)
    : m_kind(kind), m_owner(std::move(owner)), m_path(std::move(path)), m_errorNumber(errorNumber),
      m_what(description().toStdString()) {}

OrlavineInstanceLock::LockError OrlavineInstanceLock::LockError::alreadyRunning(std::optional<Owner> owner) {
    return LockError(Kind::alreadyRunning, std::move(owner), {}, 0);
}

OrlavineInstanceLock::LockError OrlavineInstanceLock::LockError::cannotCreateDirectory(QString path) {
    return LockError(Kind::cannotCreateDirectory, std::nullopt, std::move(path), 0);
}

OrlavineInstanceLock::LockError OrlavineInstanceLock::LockError::cannotOpen(QString path, qint32 error) {
    return LockError(Kind::cannotOpen, std::nullopt, std::move(path), error);
}

OrlavineInstanceLock::LockError OrlavineInstanceLock::LockError::cannotLock(QString path, qint32 error) {
    return LockError(Kind::cannotLock, std::nullopt, std::move(path), error);
}

QString OrlavineInstanceLock::LockError::description() const {
    switch (m_kind) {
    case Kind::alreadyRunning:
        return (m_owner ? m_owner->displayName : QString(kAnotherCopy)) + " is already running.";
    case Kind::cannotCreateDirectory:
        return "Couldn't create the Orlavine runtime directory at " + m_path + ".";
    case Kind::cannotOpen:
        return "Couldn't open the Orlavine instance lock at " + m_path + " (errno " +
               QString::number(m_errorNumber) + ").";
    case Kind::cannotLock:
        return "Couldn't acquire the Orlavine instance lock at " + m_path + " (errno " +
               QString::number(m_errorNumber) + ").";
    }
    return {};
}

QString OrlavineInstanceLock::defaultLockURL() {
    auto caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return caches + "/" + kRuntimeDirectoryName + "/" + kLockFileName;
}

OrlavineInstanceLock::OrlavineInstanceLock(const QString& lockURL, const Owner& owner) {
    auto directory = QFileInfo(lockURL).absolutePath();
    if (!makeOwnerOnlyDirectory(directory))
        throw LockError::cannotCreateDirectory(directory);

    int descriptor = ::open(QFile::encodeName(lockURL).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0)
        throw LockError::cannotOpen(lockURL, errno);

    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        QFile file(lockURL);
        auto holder = file.open(QIODevice::ReadOnly) ? Owner::fromJson(file.readAll()) : std::nullopt;
        ::close(descriptor);
        if (error == EWOULDBLOCK)
            throw LockError::alreadyRunning(holder);
        throw LockError::cannotLock(lockURL, error);
    }

    m_fileDescriptor = descriptor;
    writeOwner(owner);
}

OrlavineInstanceLock::~OrlavineInstanceLock() {
    if (m_fileDescriptor < 0)
        return;
    ::flock(m_fileDescriptor, LOCK_UN);
    ::close(m_fileDescriptor);
}

void OrlavineInstanceLock::writeOwner(const Owner& owner) {
    auto bytes = owner.toJson();
    if (bytes.isEmpty())
        return;
    // Write and flush errors are ignored: the flock is the guarantee, the record only names its holder.
    [[maybe_unused]] auto truncated = ::ftruncate(m_fileDescriptor, 0);
    ::lseek(m_fileDescriptor, 0, SEEK_SET);
    [[maybe_unused]] auto written =
        ::write(m_fileDescriptor, bytes.constData(), static_cast<size_t>(bytes.size()));
    ::fsync(m_fileDescriptor);
}
