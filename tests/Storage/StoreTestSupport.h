#pragma once

#include "Core/BundleInfo.h"
#include "Core/Logger.h"
#include "Storage/TranscriptionEntry.h"
#include "Support/TestSupport.h"

#include <QByteArray>
#include <QStringList>
#include <memory>
#include <optional>

class FakeLogSink;
struct sqlite3;

// The ids of the entries, in their order.
inline QStringList ids(const QList<TranscriptionEntry>& entries) {
    QStringList result;
    for (const auto& entry : entries)
        result.append(entry.id);
    return result;
}

// A logger writing to a scratch folder; lines() gives "LEVEL message" for every line after the banner.
class LogCapture {
public:
    LogCapture();
    Logger& logger() { return *m_logger; }
    QStringList lines();

private:
    ScratchDirectory m_directory;
    FakeLogSink* m_sink = nullptr;
    std::unique_ptr<Logger> m_logger;
};

// Points $XDG_DATA_HOME at a scratch folder for the life of the object and writes a bundle-info file.
class DataHome {
public:
    explicit DataHome(const QString& displayName = "Orlavine", const QString& channel = "stable");
    ~DataHome();
    QString file(const QString& relativePath) const { return m_directory.file(relativePath); }
    BundleInfo bundle() const { return BundleInfo(m_directory.file("bundle-info.json")); }

private:
    ScratchDirectory m_directory;
    QByteArray m_previous;
};

// A second connection to a database file, for preparing and inspecting it outside the store.
class RawDatabase {
public:
    explicit RawDatabase(const QString& path);
    ~RawDatabase();
    // Runs SQL (several statements allowed); fails the test on error.
    void exec(const QString& sql);
    // Runs SQL and returns SQLite's error message, or empty on success.
    QString tryExec(const QString& sql);
    // The first column of every row, as text ("NULL" for null).
    QStringList column(const QString& sql);
    QString scalar(const QString& sql) { return column(sql).value(0); }

private:
    sqlite3* m_handle = nullptr;
};
