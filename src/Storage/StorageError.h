#pragma once

#include <QString>
#include <stdexcept>

// The one error type of the storage layer: a database, file or folder operation that failed.
class StorageError : public std::runtime_error {
public:
    explicit StorageError(const QString& description)
        : std::runtime_error(description.toStdString()), m_description(description) {}

    const QString& localizedDescription() const { return m_description; }

private:
    QString m_description;
};
