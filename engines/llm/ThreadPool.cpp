#include "llm/ThreadPool.h"

#include <algorithm>
#include <immintrin.h>

namespace llm {

namespace {
// Decode issues about a hundred sections per token, a few microseconds apart: spin about 10 us so a worker
// is awake for the next one, then sleep on the futex. A longer spin costs the rest of the machine, and on a
// busy one the scheduler then preempts our spinning workers in the middle of later sections.
constexpr int spinRounds = 500;
// Enough chunks a thread for the others to even out a late or preempted one.
constexpr size_t chunksPerThread = 4;
constexpr uint64_t fieldMask = (uint64_t(1) << 20) - 1;
constexpr uint64_t sectionMask = (uint64_t(1) << 24) - 1;

uint64_t packRun(uint32_t section, size_t first, size_t end) {
    return (uint64_t(section) & sectionMask) << 40 | uint64_t(first) << 20 | uint64_t(end);
}
} // namespace

ThreadPool::ThreadPool(size_t threads)
    : m_runs(std::make_unique<Run[]>(std::max<size_t>(threads, 1))),
      m_completed(std::make_unique<Completed[]>(std::max<size_t>(threads, 1))) {
    size_t workers = threads > 1 ? threads - 1 : 0;
    m_participants = workers + 1;
    for (size_t i = 0; i < workers; ++i)
        m_workers.emplace_back([this, i] { workerLoop(i + 1); });
}

ThreadPool::~ThreadPool() {
    m_signals->stopping.store(true);
    wakeWorkers();
    {
        std::lock_guard lock(m_sleepMutex);
        m_parked.notify_all();
    }
    for (auto& worker : m_workers)
        worker.join();
}

bool ThreadPool::claim(Run& run, uint32_t section, bool fromFront, size_t& chunk) {
    uint64_t chunks = run.chunks.load(std::memory_order_acquire);
    for (;;) {
        if (chunks >> 40 != (uint64_t(section) & sectionMask))
            return false;
        uint64_t first = (chunks >> 20) & fieldMask;
        uint64_t end = chunks & fieldMask;
        if (first >= end)
            return false;
        uint64_t claimed = fromFront ? chunks + (uint64_t(1) << 20) : chunks - 1;
        if (run.chunks.compare_exchange_weak(chunks, claimed, std::memory_order_acq_rel)) {
            chunk = fromFront ? first : end - 1;
            return true;
        }
    }
}

void ThreadPool::runChunks(size_t index, uint32_t section) {
    // A worker that finished its chunks may already see the next section, started under a lower limit.
    const size_t threads = m_sectionThreads.load(std::memory_order_relaxed);
    if (index >= threads)
        return;
    uint64_t finished = 0;
    size_t chunk = 0;
    for (size_t offset = 0; offset < threads; ++offset) {
        Run& run = m_runs[(index + offset) % threads];
        while (claim(run, section, offset == 0, chunk)) {
            // A claimed chunk keeps its section open, so m_work, m_count and m_chunks are still this
            // section's.
            (*m_work)(m_count * chunk / m_chunks, m_count * (chunk + 1) / m_chunks);
            m_completed[index].count.store(uint64_t(section) << 32 | ++finished, std::memory_order_release);
        }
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
    const size_t threads = m_participants.load(std::memory_order_relaxed);
    const size_t chunks = std::min<size_t>(count, threads * chunksPerThread);
    if (threads < 2 || chunks < 2) {
        if (count > 0)
            work(0, count);
        return;
    }
    m_work = &work;
    m_count = count;
    m_chunks = chunks;
    m_sectionThreads.store(threads, std::memory_order_relaxed);
    const uint32_t section = m_signals->wake.load(std::memory_order_relaxed) + 1;
    for (size_t i = 0; i < threads; ++i)
        m_runs[i].chunks.store(packRun(section, chunks * i / threads, chunks * (i + 1) / threads),
                               std::memory_order_relaxed);
    m_signals->wake.store(section, std::memory_order_release);
    // Makes no system call while no worker sleeps.
    m_signals->wake.notify_all();
    runChunks(0, section);
    for (;;) {
        uint64_t finished = 0;
        for (size_t i = 0; i < threads; ++i) {
            uint64_t completed = m_completed[i].count.load(std::memory_order_acquire);
            if (completed >> 32 == section)
                finished += completed & 0xFFFFFFFF;
        }
        if (finished == chunks)
            return;
        _mm_pause();
    }
}

void ThreadPool::wakeWorkers() {
    m_signals->wake.fetch_add(1);
    m_signals->wake.notify_all();
}

void ThreadPool::workerLoop(size_t index) {
    // Zero, not the current section: a pool destroyed before this thread ran has already moved it on.
    uint32_t seen = 0;
    for (;;) {
        if (index >= m_participants.load(std::memory_order_acquire)) {
            std::unique_lock lock(m_sleepMutex);
            m_parked.wait(lock, [&] { return index < m_participants.load() || m_signals->stopping.load(); });
            if (m_signals->stopping.load())
                return;
            // Sections that started while parked are left to the threads that took them.
            seen = m_signals->wake.load(std::memory_order_acquire);
            continue;
        }
        uint32_t current = m_signals->wake.load(std::memory_order_acquire);
        for (int round = 0; current == seen && round < spinRounds; ++round) {
            _mm_pause();
            current = m_signals->wake.load(std::memory_order_acquire);
        }
        if (current == seen) {
            m_signals->wake.wait(seen);
            continue;
        }
        seen = current;
        if (m_signals->stopping.load())
            return;
        runChunks(index, current);
    }
}

} // namespace llm
