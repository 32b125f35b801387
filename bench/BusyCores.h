#pragma once

#include <atomic>
#include <thread>
#include <vector>

// Other programs' work: threads that keep `count` cores busy while they live.
class BusyCores {
public:
    explicit BusyCores(int count) {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] {
                volatile double sink = 1;
                while (!m_stop.load(std::memory_order_relaxed))
                    sink = sink * 1.0000001 + 1e-9;
            });
    }
    ~BusyCores() {
        m_stop = true;
        for (auto& thread : m_threads)
            thread.join();
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};
