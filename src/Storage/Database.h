#pragma once

#include "Storage/SqlValue.h"

#include <QString>
#include <optional>
#include <vector>

struct sqlite3;

// One SQLite connection. SQL text is always a constant of ours; values travel as bound arguments.
// Every failure throws StorageError with SQLite's message.
class Database {
public:
    enum class Access { ReadWrite, ReadOnly };

    // Opens (creating it in ReadWrite) and reads the file's schema, so that a file which is not a
    // database or is locked fails here rather than on first use; in ReadWrite, so does a file that
    // cannot be written or fails SQLite's quick check. Never modifies the file.
    Database(const QString& path, Access access);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs one statement.
    void execute(const QString& sql, const std::vector<SqlValue>& arguments = {});
    std::vector<Row> fetchAll(const QString& sql, const std::vector<SqlValue>& arguments = {});
    std::optional<Row> fetchOne(const QString& sql, const std::vector<SqlValue>& arguments = {});

private:
    [[noreturn]] void fail(const QString& sql) const;
    std::vector<Row> run(const QString& sql, const std::vector<SqlValue>& arguments, int maximumRows);

    sqlite3* m_handle = nullptr;
};
