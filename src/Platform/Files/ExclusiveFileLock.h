#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <variant>

// An advisory exclusive lock (flock) on one file, held while the object lives. The holder may rewrite
// the file's contents in place, for instance to name itself.
class ExclusiveFileLock {
public:
    struct Failure {
        enum class Kind { heldElsewhere, cannotOpen, cannotLock };
        Kind kind;
        int errorNumber = 0;
    };

    // Opens (creating it owner-only) and locks the file without waiting.
    static std::variant<std::unique_ptr<ExclusiveFileLock>, Failure> tryLock(const QString& path);

    ~ExclusiveFileLock();
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

    // Replaces the file's contents and syncs them; failures are ignored, the lock is what counts.
    void rewrite(const QByteArray& bytes);

private:
    explicit ExclusiveFileLock(int fileDescriptor) : m_fileDescriptor(fileDescriptor) {}

    int m_fileDescriptor;
};

// Creates the directory and any missing parents with mode 0700; an existing directory is kept as it is.
bool makeOwnerOnlyDirectory(const QString& path);
