#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace llm {

// Fixed workers for the forward pass. parallelFor splits [0, count) into one contiguous range per
// thread and returns when all are done; it must not be called from two threads at once.
class ThreadPool {
public:
    explicit ThreadPool(size_t threads = std::thread::hardware_concurrency());
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    size_t size() const { return m_workers.size() + 1; }
    void parallelFor(size_t count, const std::function<void(size_t begin, size_t end)>& work);

private:
    void workerLoop(size_t index);
    void runShare(size_t index);

    std::vector<std::thread> m_workers;
    const std::function<void(size_t, size_t)>* m_work = nullptr;
    size_t m_count = 0;
    std::atomic<uint64_t> m_generation{0};
    std::atomic<size_t> m_pending{0};
    std::atomic<bool> m_stopping{false};
};

} // namespace llm
