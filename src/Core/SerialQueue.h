#pragma once

#include "Core/Background.h"

#include <QFuture>
#include <QPromise>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

// Work submitted here runs one item at a time, in submission order, on one thread of its own.
// (A thread pool would not do: waiting on a pool's future may run the work on the waiting thread.)
class SerialQueue {
public:
    SerialQueue() : m_thread([this] { drain(); }) {}
    ~SerialQueue() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    template <class T, class Work> QFuture<T> run(Work work) {
        auto promise = std::make_shared<QPromise<T>>();
        auto future = promise->future();
        auto guardedWork = std::make_shared<decltype(async_detail::guarded<T>(std::move(work)))>(
            async_detail::guarded<T>(std::move(work)));
        auto job = [promise, guardedWork] {
            promise->start();
            if (!promise->isCanceled())
                (*guardedWork)(*promise);
            promise->finish();
        };
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
        return future;
    }

private:
    void drain() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            auto job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};
