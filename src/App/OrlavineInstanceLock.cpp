/*
 * Takes a single-instance lock on a file under the user's cache folder and reports why it could
 * not. The constructor calls makeOwnerOnlyDirectory on the lock's folder, then asks
 * ExclusiveFileLock to try the lock. On success it keeps the lock and writes this process's Owner
 * record into the file as compact JSON. On failure it throws a LockError whose kind follows the
 * failure, and when another process holds the lock it reads that process's record back so the
 * message can name it. LockError builds its what() text once, at construction, from description().
 */
#include "App/OrlavineInstanceLock.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace {

// Joined with kLockFileName under the generic cache location to form the path that every copy
// locks.
constexpr auto kRuntimeDirectoryName = "com.talmoren.orlavine-runtime";
constexpr auto kLockFileName = "active-instance.lock";
// Stands in for the holder's display name when its record can't be read or parsed.
constexpr auto kAnotherCopy = "Another copy of Orlavine";

} // namespace

// The process ID is narrowed to qint32 to match the record's field and the integer check in
// fromJson.
OrlavineInstanceLock::Owner OrlavineInstanceLock::Owner::current(const BundleInfo& bundle) {
    return {static_cast<qint32>(QCoreApplication::applicationPid()), bundle.bundleIdentifier(),
            bundle.displayName(), bundle.shortVersion()};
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
    // A missing key yields an undefined value, which fails these type checks, so any absent or
    // mistyped key gives nothing.
    if (!processID.isDouble() || !bundleID.isString() || !displayName.isString() || !version.isString())
        return std::nullopt;
    // JSON numbers arrive as doubles, so fractions are rejected here: 1234.5 casts to 1234, which
    // differs, and the record is refused.
    auto number = processID.toDouble();
    if (number != static_cast<double>(static_cast<qint32>(number)))
        return std::nullopt;
    return Owner{static_cast<qint32>(number), bundleID.toString(), displayName.toString(),
                 version.toString()};
}

// m_what is declared last, so it is initialised after the fields that description() reads.
OrlavineInstanceLock::LockError::LockError(Kind kind, std::optional<Owner> owner, QString path,
                                           qint32 errorNumber)
    : m_kind(kind), m_owner(std::move(owner)), m_path(std::move(path)), m_errorNumber(errorNumber),
      m_what(description().toStdString()) {}

// Only the owner matters for this kind, so the path is empty and the error number is zero.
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
        // A record with displayName "Dictation" gives "Dictation is already running.", and no
        // record gives the generic phrase.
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
    // Reached only if m_kind holds a value outside the enum.
    return {};
}

QString OrlavineInstanceLock::defaultLockURL() {
    auto caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return caches + "/" + kRuntimeDirectoryName + "/" + kLockFileName;
}

OrlavineInstanceLock::OrlavineInstanceLock(const QString& lockURL, const Owner& owner) {
    // The folder must exist before tryLock can open the file inside it, so its failure is reported
    // first.
    auto directory = QFileInfo(lockURL).absolutePath();
    if (!makeOwnerOnlyDirectory(directory))
        throw LockError::cannotCreateDirectory(directory);

    // Returns at once with either the held lock or a Failure; it does not wait for the holder.
    auto attempt = ExclusiveFileLock::tryLock(lockURL);
    if (auto* failure = std::get_if<ExclusiveFileLock::Failure>(&attempt)) {
        switch (failure->kind) {
        case ExclusiveFileLock::Failure::Kind::heldElsewhere: {
            // Reads the record the holder wrote. If the file can't be opened or the JSON is bad,
            // the error carries no owner.
            QFile file(lockURL);
            throw LockError::alreadyRunning(file.open(QIODevice::ReadOnly) ? Owner::fromJson(file.readAll())
                                                                           : std::nullopt);
        }
        case ExclusiveFileLock::Failure::Kind::cannotOpen:
            throw LockError::cannotOpen(lockURL, failure->errorNumber);
        case ExclusiveFileLock::Failure::Kind::cannotLock:
            throw LockError::cannotLock(lockURL, failure->errorNumber);
        }
    }
    // Every listed Failure kind throws above, so here the variant holds the lock.
    m_lock = std::move(std::get<std::unique_ptr<ExclusiveFileLock>>(attempt));
    // The record is written only once the lock is held, so a losing copy never overwrites the
    // holder's record.
    writeOwner(owner);
}

OrlavineInstanceLock::~OrlavineInstanceLock() = default;

// Uses m_lock, which the constructor always sets before it returns without throwing.
void OrlavineInstanceLock::writeOwner(const Owner& owner) {
    auto bytes = owner.toJson();
    // An empty serialisation leaves the file as it was.
    if (!bytes.isEmpty())
        m_lock->rewrite(bytes);
}
