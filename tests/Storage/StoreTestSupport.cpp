/*
 * Test helpers for the storage tests. LogCapture connects a Logger to a fake sink, and DataHome
 * points XDG_DATA_HOME at a scratch folder and writes a bundle-info.json with the given name and
 * channel. RawDatabase gives tests direct sqlite3 access to a store's file.
 */
#include "Storage/StoreTestSupport.h"

#include "Fakes/FakeLogSink.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

LogCapture::LogCapture() {
    auto sink = std::make_unique<FakeLogSink>();
    m_sink = sink.get();
    // The logger writes its files under the capture's own scratch directory.
    m_logger = std::make_unique<Logger>(m_directory.file("logs"), "test", std::move(sink));
    m_logger->bootstrap();
}

QStringList LogCapture::lines() {
    // Leaves out the first line the sink holds, so counts in tests start after it.
    return m_sink->lines().mid(1);
}

DataHome::DataHome(const QString& displayName, const QString& channel)
    : m_previous(qgetenv("XDG_DATA_HOME")) {
    qputenv("XDG_DATA_HOME", m_directory.file("data").toLocal8Bit());
    writeFile(m_directory.file("bundle-info.json"),
              QStringLiteral(R"({"CFBundleName": "%1", "OrlavineChannel": "%2"})")
                  .arg(displayName, channel)
                  .toUtf8());
}

DataHome::~DataHome() {
    qputenv("XDG_DATA_HOME", m_previous);
}

RawDatabase::RawDatabase(const QString& path) {
    // A failed open is recorded as a test failure, but the object is still built.
    EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &m_handle), SQLITE_OK);
}

RawDatabase::~RawDatabase() {
    sqlite3_close_v2(m_handle);
}

void RawDatabase::exec(const QString& sql) {
    auto error = tryExec(sql);
    // Records a failure that names both the SQLite message and the statement.
    EXPECT_TRUE(error.isEmpty()) << error.toStdString() << " in " << sql.toStdString();
}

QString RawDatabase::tryExec(const QString& sql) {
    char* message = nullptr;
    // Returns empty on success; otherwise SQLite's message, or "error" if it gave none.
    if (sqlite3_exec(m_handle, sql.toUtf8().constData(), nullptr, nullptr, &message) == SQLITE_OK)
        return {};
    QString error = QString::fromUtf8(message ? message : "error");
    // SQLite allocates the message, so it must be released with sqlite3_free.
    sqlite3_free(message);
    return error;
}

QStringList RawDatabase::column(const QString& sql) {
    QStringList values;
    sqlite3_stmt* statement = nullptr;
    // Only the first statement in sql is prepared; a failure is reported and yields an empty list.
    if (sqlite3_prepare_v2(m_handle, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(m_handle) << " in " << sql.toStdString();
        return values;
    }
    // Collects column 0 of each row and stops at the first step that yields no row, whether done
    // or an error.
    while (sqlite3_step(statement) == SQLITE_ROW) {
        auto text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        // A NULL value appears as the literal text NULL.
        values.append(text ? QString::fromUtf8(text) : QStringLiteral("NULL"));
    }
    sqlite3_finalize(statement);
    return values;
}
