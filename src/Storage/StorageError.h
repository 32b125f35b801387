#pragma once

#include <QString>
#include <stdexcept>

// The one error type of the storage layer: a database, file or folder operation that failed.
class StorageError : public std::runtime_error {
public:
    explicit StorageError(const QString& description)
        : std::runtime_error(description.toStdString()), m_description(description) {}

    // A failure that the same operation may get past later unchanged: the file busy or locked by
    // another program, not writable, or the disk full or failing for now.
    static StorageError temporary(const QString& description) {
        StorageError error(description);
        error.m_temporary = true;
        return error;
    }

    const QString& localizedDescription() const { return m_description; }
    bool isTemporary() const { return m_temporary; }

private:
    QString m_description;
    bool m_temporary = false;
};
