#pragma once

#include "Core/BundleInfo.h"
#include "Platform/Files/ExclusiveFileLock.h"

#include <QString>
#include <exception>
#include <memory>
#include <optional>
#include <string>

// An advisory exclusive lock on one file in the user's cache folder, shared by every copy of Orlavine
// whatever its bundle identifier or location. The holder writes its owner record into the file so that
// a second copy can name the first. Destroying the object releases the lock.
class OrlavineInstanceLock {
public:
    struct Owner {
        qint32 processID = 0;
        QString bundleID;
        QString displayName;
        QString version;

        // This process's record, from the bundle information beside the executable.
        static Owner current(const BundleInfo& bundle = BundleInfo::main());
        // Compact JSON with the four keys.
        QByteArray toJson() const;
        // Nothing unless the bytes are a JSON object holding all four keys with the right types.
        static std::optional<Owner> fromJson(const QByteArray& bytes);

        bool operator==(const Owner&) const = default;
    };

    class LockError : public std::exception {
    public:
        enum class Kind { alreadyRunning, cannotCreateDirectory, cannotOpen, cannotLock };

        static LockError alreadyRunning(std::optional<Owner> owner);
        static LockError cannotCreateDirectory(QString path);
        static LockError cannotOpen(QString path, qint32 error);
        static LockError cannotLock(QString path, qint32 error);

        Kind kind() const { return m_kind; }
        const std::optional<Owner>& owner() const { return m_owner; }
        const QString& path() const { return m_path; }
        qint32 errorNumber() const { return m_errorNumber; }
        QString description() const;
        const char* what() const noexcept override { return m_what.c_str(); }

    private:
        LockError(Kind kind, std::optional<Owner> owner, QString path, qint32 errorNumber);

        Kind m_kind;
        std::optional<Owner> m_owner;
        QString m_path;
        qint32 m_errorNumber = 0;
        std::string m_what;
    };

    // $XDG_CACHE_HOME/com.talmoren.orlavine-runtime/active-instance.lock
    static QString defaultLockURL();

    // Takes the lock and writes the owner record, or throws LockError.
    OrlavineInstanceLock(const QString& lockURL, const Owner& owner);
    ~OrlavineInstanceLock();
    OrlavineInstanceLock(const OrlavineInstanceLock&) = delete;
    OrlavineInstanceLock& operator=(const OrlavineInstanceLock&) = delete;

    // Rewrites the lock file in place with the record.
    void writeOwner(const Owner& owner);

private:
    std::unique_ptr<ExclusiveFileLock> m_lock;
};
