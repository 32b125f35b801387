/*
 * Applies the registered schema migrations in registration order, skipping those whose names are
 * already in applied_migrations, all inside one write transaction of the queue.
 */
#include "Storage/DatabaseMigrator.h"

#include "Storage/DatabaseQueue.h"

#include <QSet>

void DatabaseMigrator::registerMigration(const QString& name, Migration migration) {
    m_migrations.push_back({name, std::move(migration)});
}

void DatabaseMigrator::migrate(DatabaseQueue& queue) const {
    queue.write([this](Database& database) {
        database.execute(
            "CREATE TABLE IF NOT EXISTS applied_migrations (identifier TEXT NOT NULL PRIMARY KEY)");
        QSet<QString> applied;
        for (const auto& row : database.fetchAll("SELECT identifier FROM applied_migrations"))
            applied.insert(row.at(0).text().value_or(QString()));
        for (const auto& entry : m_migrations) {
            if (applied.contains(entry.name))
                continue;
            // The name is recorded in the same transaction. If a migration throws, this run's
            // migrations and their records roll back alike, and all of them are tried again on the
            // next migrate.
            entry.migration(database);
            database.execute("INSERT INTO applied_migrations (identifier) VALUES (?)", {entry.name});
        }
    });
}
