#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace llm {

// Fixed workers for the forward pass. parallelFor splits [0, count) into chunks and gives each thread the
// same run of them in every section, so that a thread's rows stay its own from token to token. A thread
// takes its chunks from the front of its run; one that has finished its own takes the others' from the
// back, so a worker the system has not scheduled yet delays nobody. It must not be called from two
// threads at once.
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
    // Each on a cache line of its own: a thread's claims and completions do not slow the others' down.
    struct alignas(64) Run {
        // Section (bits 40-63), first (bits 20-39) and end (bits 0-19) of the chunks left, claimed by CAS.
        std::atomic<uint64_t> chunks{0};
    };
    struct alignas(64) Completed {
        // Section (bits 32-63) and how many chunks the thread has finished in it.
        std::atomic<uint64_t> count{0};
    };

    void workerLoop(size_t index);
    // Runs the thread's own chunks of `section`, then any the others have not begun.
    void runChunks(size_t index, uint32_t section);
    // Takes the first (or last) chunk left in `run`, if it still belongs to `section`.
    static bool claim(Run& run, uint32_t section, bool fromFront, size_t& chunk);
    void wakeWorkers();

    std::vector<std::thread> m_workers;
    std::unique_ptr<Run[]> m_runs;
    std::unique_ptr<Completed[]> m_completed;
    // The current section, written before its number is published in m_signals->wake.
    const std::function<void(size_t, size_t)>* m_work = nullptr;
    size_t m_count = 0;
    size_t m_chunks = 0;
    std::atomic<size_t> m_sectionThreads{1};
    // Each on a cache line of its own, and on the heap, so that the pool itself needs no more than the
    // usual alignment wherever it is placed.
    struct Signals {
        alignas(64) std::atomic<uint32_t> wake{0}; // the section number; sleeping workers wait on it
        alignas(64) std::atomic<bool> stopping{false};
    };
    std::unique_ptr<Signals> m_signals = std::make_unique<Signals>();
    std::atomic<size_t> m_participants{1}; // threads sections run on, the caller counted as index 0
    // Workers outside the limit sleep here.
    std::mutex m_sleepMutex;
    std::condition_variable m_parked;
};

} // namespace llm
