#include "llm/ThreadPool.h"

#include <algorithm>
#include <immintrin.h>

namespace llm {

namespace {
// Decode issues about a hundred sections per token, a few microseconds apart: spin about 10 us so a worker
// is awake for the next one, then sleep on the futex. A longer spin costs the rest of the machine, and on a
// busy one the scheduler then preempts our spinning workers in the middle of later sections.
constexpr int spinRounds = 500;
constexpr uint64_t fieldMask = (uint64_t(1) << 20) - 1;
} // namespace

ThreadPool::ThreadPool(size_t threads) {
    size_t workers = threads > 1 ? threads - 1 : 0;
    m_participants = workers + 1;
    for (size_t i = 0; i < workers; ++i)
        m_workers.emplace_back([this, i] { workerLoop(i + 1); });
}

ThreadPool::~ThreadPool() {
    m_stopping.store(true);
    wakeWorkers();
    {
        std::lock_guard lock(m_sleepMutex);
        m_parked.notify_all();
    }
    for (auto& worker : m_workers)
        worker.join();
}

void ThreadPool::runChunks(size_t index) {
    uint64_t claims = m_claims.load(std::memory_order_acquire);
    for (;;) {
        // A worker that finished its chunk may already see the next section, started under a lower limit.
        if (index >= m_participants.load(std::memory_order_acquire))
            return;
        uint64_t next = claims & fieldMask;
        uint64_t chunks = (claims >> 20) & fieldMask;
        if (next >= chunks)
            return;
        if (!m_claims.compare_exchange_weak(claims, claims + 1, std::memory_order_acq_rel))
            continue;
        // A claimed chunk keeps its section open, so m_work and m_count are still this section's.
        size_t begin = m_count * next / chunks;
        size_t end = m_count * (next + 1) / chunks;
        (*m_work)(begin, end);
        m_done.fetch_add(1, std::memory_order_acq_rel);
        claims = m_claims.load(std::memory_order_acquire);
    }
}

void ThreadPool::limitThreads(size_t threads) {
    const size_t limit = std::clamp<size_t>(threads, 1, size());
    if (m_participants.exchange(limit) < limit) {
        std::lock_guard lock(m_sleepMutex);
        m_parked.notify_all();
    }
}

void ThreadPool::parallelFor(size_t count, const std::function<void(size_t, size_t)>& work) {
    const size_t participants = m_participants.load(std::memory_order_relaxed);
    size_t chunks = std::min<size_t>(count, participants * 4);
    if (participants < 2 || chunks < 2) {
        if (count > 0)
            work(0, count);
        return;
    }
    m_work = &work;
    m_count = count;
    m_done.store(0, std::memory_order_relaxed);
    uint64_t section = (m_claims.load(std::memory_order_relaxed) >> 40) + 1;
    m_claims.store((section << 40) | (uint64_t(chunks) << 20), std::memory_order_release);
    wakeWorkers();
    runChunks(0);
    while (m_done.load(std::memory_order_acquire) != chunks)
        _mm_pause();
}

void ThreadPool::wakeWorkers() {
    m_wake.fetch_add(1);
    // Makes no system call while no worker sleeps.
    m_wake.notify_all();
}

void ThreadPool::workerLoop(size_t index) {
    // Zero, not the current count: a pool destroyed before this thread ran has already moved it on.
    uint32_t seen = 0;
    for (;;) {
        if (index >= m_participants.load(std::memory_order_acquire)) {
            std::unique_lock lock(m_sleepMutex);
            m_parked.wait(lock, [&] { return index < m_participants.load() || m_stopping.load(); });
            if (m_stopping.load())
                return;
            // Sections that started while parked are left to the threads that took them.
            seen = m_wake.load(std::memory_order_acquire);
            continue;
        }
        uint32_t current = m_wake.load(std::memory_order_acquire);
        for (int round = 0; current == seen && round < spinRounds; ++round) {
            _mm_pause();
            current = m_wake.load(std::memory_order_acquire);
        }
        if (current == seen) {
            m_wake.wait(seen);
            continue;
        }
        seen = current;
        if (m_stopping.load())
            return;
        runChunks(index);
    }
}

} // namespace llm
