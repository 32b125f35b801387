#pragma once

class Database;

// Begins a transaction; rolls it back on destruction unless it was committed.
class Transaction {
public:
    enum class Kind { Deferred, Immediate };

    Transaction(Database& database, Kind kind);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

private:
    Database& m_database;
    bool m_open = true;
};
