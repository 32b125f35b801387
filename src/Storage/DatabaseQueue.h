#pragma once

#include "Storage/Database.h"
#include "Storage/Transaction.h"

#include <mutex>

// A serialised connection: one access at a time, each inside its own transaction, on the calling thread.
// Accesses do not nest.
class DatabaseQueue {
public:
    explicit DatabaseQueue(const QString& path, Database::Access access = Database::Access::ReadWrite)
        : m_database(path, access) {}

    // A consistent read of the file; the work's exception leaves nothing behind and propagates.
    template <class Work> decltype(auto) read(Work&& work) {
        return access(Transaction::Kind::Deferred, std::forward<Work>(work));
    }

    // One write transaction, committed when the work returns and rolled back when anything throws.
    template <class Work> decltype(auto) write(Work&& work) {
        return access(Transaction::Kind::Immediate, std::forward<Work>(work));
    }

private:
    template <class Work> decltype(auto) access(Transaction::Kind kind, Work&& work) {
        std::lock_guard lock(m_mutex);
        Transaction transaction(m_database, kind);
        if constexpr (std::is_void_v<decltype(work(m_database))>) {
            work(m_database);
            transaction.commit();
        } else {
            auto result = work(m_database);
            transaction.commit();
            return result;
        }
    }

    std::mutex m_mutex;
    Database m_database;
};
