#pragma once

#include <QString>
#include <stdexcept>

// The one error type of the storage layer: a database, file or folder operation that failed.
class StorageError : public std::runtime_error {
public:
    // The statement, when there is one, goes into the description but not into the reason.
    explicit StorageError(const QString& reason, const QString& statement = {})
        : std::runtime_error(describe(reason, statement).toStdString()), m_reason(reason),
          m_description(describe(reason, statement)) {}

    // A failure that the same operation may get past later unchanged: the file busy or locked by
    // another program, not writable, or the disk full or failing for now.
    static StorageError temporary(const QString& reason, const QString& statement = {}) {
        StorageError error(reason, statement);
        error.m_temporary = true;
        return error;
    }

    // For the log: the reason and the statement that failed.
    const QString& localizedDescription() const { return m_description; }
    // For the user: what went wrong, without the statement.
    const QString& reason() const { return m_reason; }
    bool isTemporary() const { return m_temporary; }

private:
    static QString describe(const QString& reason, const QString& statement) {
        return statement.isEmpty() ? reason : reason + " - while executing `" + statement + "`";
    }

    QString m_reason;
    QString m_description;
    bool m_temporary = false;
};
