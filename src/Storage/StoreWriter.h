#pragma once

#include "Core/Deliver.h"
#include "Core/Outcome.h"
#include "Core/SerialQueue.h"
#include "Storage/StoreFile.h"

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// The pause before the next try of a store's file: the first, doubled after each failed try up to the
// longest.
struct StoreRetryDelays {
    std::chrono::milliseconds first = std::chrono::seconds(1);
    std::chrono::milliseconds longest = std::chrono::seconds(60);
};

// The main-thread half of a store whose rows live in memory: every change applies to the rows at once
// and goes to the file on the store's own queue, so the main thread never waits for it. A change that the
// file cannot take yet (held by another program, not writable) stays applied over the rows read from the
// file and is written, in order, once it can; meanwhile the file is tried again with growing pauses.
template <class Rows> class StoreWriter {
public:
    // One change of the rows: applied here at once, and again over the rows read from the file until the
    // file has taken it. Returns whether it changed anything.
    using Change = std::function<bool(Rows&)>;
    using Reader = std::function<Rows(DatabaseQueue&)>;

    struct Handlers {
        std::function<const Rows&()> rows;
        std::function<void(Rows)> publish;
        // The file could not be opened, or a change of the rows not written: told at the first such failure
        // only, since the journal keeps what the file does not take.
        std::function<void(const StoreSync::Failure&)> cannotSave;
    };

    StoreWriter(QObject* owner, std::shared_ptr<StoreFile> file, Reader read, StoreRetryDelays delays,
                Handlers handlers)
        : m_owner(owner), m_file(std::move(file)), m_read(std::move(read)), m_delays(delays),
          m_nextDelay(delays.first), m_handlers(std::move(handlers)) {
        m_retryTimer.setSingleShot(true);
        QObject::connect(&m_retryTimer, &QTimer::timeout, owner, [this] { send({}, StoreFile::Pass::Open); });
    }

    // Makes a last try at writing what is still unwritten; the journal keeps what the file cannot take.
    ~StoreWriter() {
        if (m_unwritten.empty())
            return;
        // The queue runs this before it goes, and only this, so that quitting waits for the file once at
        // most.
        m_file->stopPassing();
        m_queue.template run<void>([file = m_file](QPromise<void>&) { file->lastPass(); });
    }
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    void bootstrap() {
        m_queue.template run<void>([file = m_file](QPromise<void>&) { file->startOpening(); });
        send({}, StoreFile::Pass::Open);
    }
    void reload() { send({}, StoreFile::Pass::Reload); }
    bool isOpen() const { return m_isOpen; }
    int unsavedChanges() const { return int(m_unwritten.size()); }

    void change(Change change, QJsonObject record) {
        auto rows = m_handlers.rows();
        if (change(rows))
            m_handlers.publish(std::move(rows));
        send(StoreWrite{keepUnwritten(std::move(change)), StoreWrite::Kind::Rows, std::move(record), {}},
             StoreFile::Pass::Write);
    }

    // A record beside the rows, written in order with their changes and kept and tried again like them.
    // The future finishes once it is written and fails when it is given up.
    QFuture<void> writeSide(QJsonObject record) {
        auto done = std::make_shared<QPromise<void>>();
        done->start();
        auto written = done->future();
        send(StoreWrite{keepUnwritten({}), StoreWrite::Kind::Side, std::move(record), done},
             StoreFile::Pass::Write);
        return written;
    }

    // Work with the open connection (none while the file is not open), on the store's queue.
    template <class T, class Work> QFuture<T> onFile(Work work) {
        return m_queue.template run<T>(
            [file = m_file, work = std::move(work)](QPromise<T>& promise) mutable { work(*file, promise); });
    }

private:
    struct Unwritten {
        quint64 number;
        Change change;
    };
    struct Pass {
        StoreSync sync;
        std::optional<Rows> rows;
    };

    quint64 keepUnwritten(Change change) {
        m_unwritten.push_back({++m_lastNumber, std::move(change)});
        return m_lastNumber;
    }

    void send(std::optional<StoreWrite> write, StoreFile::Pass kind) {
        auto passed = m_queue.template run<Pass>([file = m_file, read = m_read, write = std::move(write),
                                                  kind](QPromise<Pass>& promise) mutable {
            Pass pass;
            pass.sync =
                file->sync(std::move(write), kind, [&](DatabaseQueue& queue) { pass.rows = read(queue); });
            promise.addResult(std::move(pass));
        });
        deliver(passed, m_owner, [this](const Outcome<Pass>& outcome) {
            if (outcome.hasValue())
                take(outcome.value());
        });
    }

    void take(const Pass& pass) {
        while (!m_unwritten.empty() && m_unwritten.front().number <= pass.sync.settledThrough)
            m_unwritten.pop_front();
        m_isOpen = pass.sync.open;
        if (pass.rows) {
            // The file as read, with what it has not taken yet on top.
            auto rows = *pass.rows;
            for (const auto& unwritten : m_unwritten) {
                if (unwritten.change)
                    unwritten.change(rows);
            }
            if (rows != m_handlers.rows())
                m_handlers.publish(std::move(rows));
        }
        if (pass.sync.failure && !std::exchange(m_toldCannotSave, true))
            m_handlers.cannotSave(*pass.sync.failure);
        if (pass.sync.retry) {
            retryLater();
        } else {
            m_retryTimer.stop();
            m_nextDelay = m_delays.first;
        }
    }

    void retryLater() {
        if (m_retryTimer.isActive())
            return;
        m_retryTimer.start(m_nextDelay);
        m_nextDelay = std::min(m_nextDelay * 2, m_delays.longest);
    }

    QObject* const m_owner;
    const std::shared_ptr<StoreFile> m_file;
    const Reader m_read;
    const StoreRetryDelays m_delays;
    std::chrono::milliseconds m_nextDelay;
    const Handlers m_handlers;
    bool m_toldCannotSave = false;
    QTimer m_retryTimer;
    bool m_isOpen = false;
    quint64 m_lastNumber = 0;
    std::deque<Unwritten> m_unwritten;
    // Last member: its work ends before the rest goes.
    SerialQueue m_queue;
};
