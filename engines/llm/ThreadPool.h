#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace llm {

// Fixed workers for the forward pass. parallelFor splits [0, count) into chunks that the caller and the
// workers claim one at a time, so a worker the system has not scheduled yet delays nobody: the others take
// its share. It must not be called from two threads at once.
class ThreadPool {
public:
    explicit ThreadPool(size_t threads = std::thread::hardware_concurrency());
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    size_t size() const { return m_workers.size() + 1; }
    // Sections from now on run on at most `threads` threads, the caller among them; the other workers sleep.
    void limitThreads(size_t threads);
    void parallelFor(size_t count, const std::function<void(size_t begin, size_t end)>& work);

private:
    void workerLoop(size_t index);
    // Runs chunks of the current section until none is left, or until the thread is outside the limit.
    void runChunks(size_t index);
    void wakeWorkers();

    std::vector<std::thread> m_workers;
    const std::function<void(size_t, size_t)>* m_work = nullptr;
    size_t m_count = 0;
    // Section number (bits 40-63), chunk count (bits 20-39) and next chunk (bits 0-19), claimed by CAS.
    std::atomic<uint64_t> m_claims{0};
    std::atomic<uint32_t> m_done{0};
    std::atomic<uint32_t> m_wake{0}; // moved on for every section; sleeping workers wait on it
    std::atomic<bool> m_stopping{false};
    std::atomic<size_t> m_participants{1}; // threads sections run on, the caller counted as index 0
    // Workers outside the limit sleep here.
    std::mutex m_sleepMutex;
    std::condition_variable m_parked;
};

} // namespace llm
