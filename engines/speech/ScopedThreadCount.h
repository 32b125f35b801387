#pragma once

#include <omp.h>

namespace speech {

// The OpenMP thread count, which libtorch's and oneDNN's kernels follow, for the work of one scope; OpenMP
// keeps it per calling thread. at::set_num_threads would also rebuild libtorch's other thread pool, whose
// new threads spin for a while and take the cores from the kernels.
class ScopedThreadCount {
public:
    explicit ScopedThreadCount(int threads) : previous_(omp_get_max_threads()) {
        omp_set_num_threads(threads);
    }
    ~ScopedThreadCount() { omp_set_num_threads(previous_); }
    ScopedThreadCount(const ScopedThreadCount&) = delete;
    ScopedThreadCount& operator=(const ScopedThreadCount&) = delete;

private:
    int previous_;
};

} // namespace speech
