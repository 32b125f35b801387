#include "llm/ThreadPool.h"

#include <immintrin.h>

namespace llm {

namespace {
// Decode issues a few hundred short parallel sections per token: spin briefly before sleeping so a
// worker is awake for the next one, but not so long that it starves other processes.
constexpr int spinRounds = 20000;
} // namespace

ThreadPool::ThreadPool(size_t threads) {
    size_t workers = threads > 1 ? threads - 1 : 0;
    for (size_t i = 0; i < workers; ++i)
        m_workers.emplace_back([this, i] { workerLoop(i + 1); });
}

ThreadPool::~ThreadPool() {
    m_stopping.store(true);
    m_generation.fetch_add(1);
    m_generation.notify_all();
    for (auto& worker : m_workers)
        worker.join();
}

void ThreadPool::runShare(size_t index) {
    size_t parts = size();
    size_t begin = m_count * index / parts;
    size_t end = m_count * (index + 1) / parts;
    if (begin < end)
        (*m_work)(begin, end);
}

void ThreadPool::parallelFor(size_t count, const std::function<void(size_t, size_t)>& work) {
    if (m_workers.empty() || count < 2) {
        if (count > 0)
            work(0, count);
        return;
    }
    m_work = &work;
    m_count = count;
    m_pending.store(m_workers.size());
    m_generation.fetch_add(1, std::memory_order_release);
    m_generation.notify_all();
    runShare(0);
    while (m_pending.load(std::memory_order_acquire) != 0)
        _mm_pause();
}

void ThreadPool::workerLoop(size_t index) {
    uint64_t seen = 0;
    for (;;) {
        uint64_t current = m_generation.load(std::memory_order_acquire);
        for (int round = 0; current == seen && round < spinRounds; ++round) {
            _mm_pause();
            current = m_generation.load(std::memory_order_acquire);
        }
        if (current == seen) {
            m_generation.wait(seen, std::memory_order_acquire);
            continue;
        }
        seen = current;
        if (m_stopping.load())
            return;
        runShare(index);
        m_pending.fetch_sub(1, std::memory_order_acq_rel);
    }
}

} // namespace llm
