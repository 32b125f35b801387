#include "Storage/Transaction.h"

#include "Storage/Database.h"

Transaction::Transaction(Database& database, Kind kind) : m_database(database) {
    m_database.execute(kind == Kind::Immediate ? "BEGIN IMMEDIATE TRANSACTION"
                                               : "BEGIN DEFERRED TRANSACTION");
}

Transaction::~Transaction() {
    if (!m_open)
        return;
    try {
        m_database.execute("ROLLBACK TRANSACTION");
    } catch (...) {
        // SQLite has already rolled back when the failure ended the transaction itself.
    }
}

void Transaction::commit() {
    m_database.execute("COMMIT TRANSACTION");
    m_open = false;
}
