#pragma once

#include <QString>
#include <functional>
#include <vector>

class Database;
class DatabaseQueue;

// Named schema migrations, applied once each in registration order. The names applied so far are
// recorded in the table "applied_migrations" of the same file.
class DatabaseMigrator {
public:
    using Migration = std::function<void(Database&)>;

    void registerMigration(const QString& name, Migration migration);
    // Applies every migration not yet recorded, all in one write transaction; throws StorageError.
    void migrate(DatabaseQueue& queue) const;

private:
    struct Entry {
        QString name;
        Migration migration;
    };
    std::vector<Entry> m_migrations;
};
