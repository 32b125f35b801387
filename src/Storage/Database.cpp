/*
 * Wraps one SQLite connection and turns every SQLite failure into a StorageError. The constructor
 * opens the file and, for read-write access, also refuses a file that SQLite opened read-only or
 * that fails the quick check. Each statement then goes through run, which prepares exactly one
 * statement, binds the arguments in order, steps it and copies each row's columns into SqlValues.
 * execute, fetchAll and fetchOne differ only in how many rows run keeps. The handle is opened
 * without SQLite's mutex, so a Database must be used by one thread at a time.
 */
#include "Storage/Database.h"

#include "Storage/StorageError.h"

#include <sqlite3.h>

namespace {

// Formats every error text made here as the code followed by SQLite's message.
QString describe(int code, const char* message) {
    return QStringLiteral("SQLite error %1: %2").arg(code).arg(QString::fromUtf8(message));
}

// Masks off the extended part of the code, so an extended code lands on its primary case. The
// listed causes (locks, unwritable or unopenable files, I/O, a full disk, permissions, memory,
// protocol) become temporary errors, and any other code a permanent one.
StorageError errorFor(int code, const QString& description, const QString& statement = {}) {
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_PERM:
    case SQLITE_NOMEM:
    case SQLITE_PROTOCOL:
        return StorageError::temporary(description, statement);
    default:
        return StorageError(description, statement);
    }
}

// Owns one prepared statement and finalises it on every exit path, including when run throws
// through fail. Copying is deleted so that the statement is finalised only once.
class Statement {
public:
    Statement(sqlite3* handle, const QByteArray& sql) {
        const char* tail = nullptr;
        m_result = sqlite3_prepare_v2(handle, sql.constData(), int(sql.size()), &m_statement, &tail);
        // Any text after the first statement that is not just whitespace makes the statement
        // invalid, so a string holding two statements never runs half of itself. An empty SQL text
        // prepares to a null statement and is invalid as well.
        if (m_result == SQLITE_OK && tail && !QByteArray(tail).trimmed().isEmpty())
            m_result = SQLITE_MISUSE;
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool isValid() const { return m_result == SQLITE_OK && m_statement; }
    sqlite3_stmt* get() const { return m_statement; }

private:
    sqlite3_stmt* m_statement = nullptr;
    int m_result = SQLITE_OK;
};

// Binds the alternative the SqlValue holds, checked as integer, real, text, then blob. An empty
// value binds NULL. The function returns SQLite's result so that run can fail on it.
int bind(sqlite3_stmt* statement, int index, const SqlValue& value) {
    const auto& storage = value.storage();
    if (auto integer = std::get_if<std::int64_t>(&storage))
        return sqlite3_bind_int64(statement, index, *integer);
    if (auto real = std::get_if<double>(&storage))
        return sqlite3_bind_double(statement, index, *real);
    if (auto text = std::get_if<QString>(&storage)) {
        auto utf8 = text->toUtf8();
        return sqlite3_bind_text64(statement, index, utf8.constData(), sqlite3_uint64(utf8.size()),
                                   SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (auto blob = std::get_if<QByteArray>(&storage))
        return sqlite3_bind_blob64(statement, index, blob->constData(), sqlite3_uint64(blob->size()),
                                   SQLITE_TRANSIENT);
    return sqlite3_bind_null(statement, index);
}

// Reads a column by its stored type rather than its declared one. Text is read with its byte
// count, so embedded NULs survive. NULL or an unknown type becomes an empty SqlValue.
SqlValue column(sqlite3_stmt* statement, int index) {
    switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
        return SqlValue(std::int64_t(sqlite3_column_int64(statement, index)));
    case SQLITE_FLOAT:
        return SqlValue(sqlite3_column_double(statement, index));
    case SQLITE_TEXT: {
        auto text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
        return SqlValue(QString::fromUtf8(text, sqlite3_column_bytes(statement, index)));
    }
    case SQLITE_BLOB: {
        auto bytes = static_cast<const char*>(sqlite3_column_blob(statement, index));
        return SqlValue(QByteArray(bytes, sqlite3_column_bytes(statement, index)));
    }
    default:
        return SqlValue();
    }
}

} // namespace

Database::Database(const QString& path, Access access) {
    // The queue admits one access at a time, so SQLite's own per-call locking is not needed.
    int flags =
        SQLITE_OPEN_NOMUTEX |
        (access == Access::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    int result = sqlite3_open_v2(path.toUtf8().constData(), &m_handle, flags, nullptr);
    if (result != SQLITE_OK) {
        // On failure SQLite usually still allocates a handle that carries the message. Without a
        // handle, the generic text for the code is used. Closing a null handle does nothing.
        auto description = describe(result, m_handle ? sqlite3_errmsg(m_handle) : sqlite3_errstr(result));
        sqlite3_close_v2(m_handle);
        throw errorFor(result, description);
    }
    // Another reader of the file (a backup, a database browser) may hold it for a moment: wait for it
    // rather than lose the dictation being saved. A file held for longer still fails.
    sqlite3_busy_timeout(m_handle, 2000);
    try {
        fetchAll("SELECT count(*) FROM sqlite_master");
        if (access == Access::ReadWrite) {
            // SQLite quietly falls back to reading when the file cannot be written; a store must not.
            if (sqlite3_db_readonly(m_handle, "main") == 1)
                throw errorFor(SQLITE_READONLY, describe(SQLITE_READONLY, sqlite3_errstr(SQLITE_READONLY)));
            // Writing into a damaged file could spread the damage over the user's only copy.
            auto problems = fetchAll("PRAGMA quick_check(1)");
            // quick_check(1) stops after one problem. An empty result counts as damage with an
            // empty verdict, and any answer other than "ok" is joined onto one line.
            auto verdict = problems.empty() ? QString() : problems.front().at(0).text().value_or(QString());
            if (verdict != QLatin1String("ok"))
                throw StorageError(describe(SQLITE_CORRUPT, sqlite3_errstr(SQLITE_CORRUPT)) + " - " +
                                   verdict.replace('\n', "; "));
        }
    } catch (...) {
        // A failure after the open, including the checks above, closes the handle before
        // rethrowing, because the destructor does not run for a constructor that throws.
        sqlite3_close_v2(m_handle);
        throw;
    }
}

Database::~Database() {
    sqlite3_close_v2(m_handle);
}

void Database::execute(const QString& sql, const std::vector<SqlValue>& arguments) {
    run(sql, arguments, 0);
}

std::vector<Row> Database::fetchAll(const QString& sql, const std::vector<SqlValue>& arguments) {
    return run(sql, arguments, -1);
}

std::optional<Row> Database::fetchOne(const QString& sql, const std::vector<SqlValue>& arguments) {
    auto rows = run(sql, arguments, 1);
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

void Database::fail(const QString& sql) const {
    int code = sqlite3_errcode(m_handle);
    throw errorFor(code, describe(code, sqlite3_errmsg(m_handle)), sql);
}

std::vector<Row> Database::run(const QString& sql, const std::vector<SqlValue>& arguments, int maximumRows) {
    Statement statement(m_handle, sql.toUtf8());
    if (!statement.isValid())
        fail(sql);
    if (sqlite3_bind_parameter_count(statement.get()) != int(arguments.size()))
        throw StorageError("SQLite error 25: wrong number of arguments", sql);
    for (size_t index = 0; index < arguments.size(); ++index) {
        if (bind(statement.get(), int(index) + 1, arguments[index]) != SQLITE_OK)
            fail(sql);
    }

    std::vector<Row> rows;
    std::shared_ptr<Row::ColumnIndex> columns;
    for (;;) {
        int result = sqlite3_step(statement.get());
        if (result == SQLITE_DONE)
            return rows;
        if (result != SQLITE_ROW)
            fail(sql);
        // With a limit of zero (execute), every row is stepped through but none is kept, so a
        // statement that returns rows still runs to completion.
        if (maximumRows == 0)
            continue;
        int count = sqlite3_column_count(statement.get());
        // The name-to-index map is built from the first row and shared by all rows of the result.
        // It is filled from the last column to the first, so for a repeated name the leftmost
        // column is inserted last.
        if (!columns) {
            columns = std::make_shared<Row::ColumnIndex>();
            for (int index = count - 1; index >= 0; --index)
                columns->insert(QString::fromUtf8(sqlite3_column_name(statement.get(), index)), index);
        }
        std::vector<SqlValue> values;
        values.reserve(size_t(count));
        for (int index = 0; index < count; ++index)
            values.push_back(column(statement.get(), index));
        rows.emplace_back(columns, std::move(values));
        if (maximumRows > 0 && int(rows.size()) == maximumRows)
            return rows;
    }
}
