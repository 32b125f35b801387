#include "speech/RealFft.h"

#include "speech/ModelConfig.h"

#include <fftw3.h>
#include <mutex>

namespace speech {

namespace {

// FFTW's planner, and plan destruction, share global state; only execution is thread-safe.
std::mutex& plannerMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

RealFft::Buffer::Buffer(int size)
    : size_(size), input_(fftwf_alloc_real(static_cast<size_t>(size))),
      output_(
          reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(static_cast<size_t>(size) / 2 + 1))) {
    if (!input_ || !output_) {
        fftwf_free(input_);
        fftwf_free(output_);
        throw SpeechError("out of memory for an FFT buffer");
    }
}

RealFft::Buffer::~Buffer() {
    fftwf_free(input_);
    fftwf_free(output_);
}

RealFft::RealFft(int size) : size_(size), plan_(nullptr) {
    Buffer scratch(size);
    // Estimated, not measured: the same plan, and so the same rounding, on every load.
    const std::lock_guard lock(plannerMutex());
    plan_ = fftwf_plan_dft_r2c_1d(size, scratch.input_, reinterpret_cast<fftwf_complex*>(scratch.output_),
                                  FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
    if (!plan_)
        throw SpeechError("no FFT plan for frames of " + std::to_string(size) + " samples");
}

RealFft::~RealFft() {
    const std::lock_guard lock(plannerMutex());
    fftwf_destroy_plan(plan_);
}

void RealFft::transform(Buffer& buffer) const {
    fftwf_execute_dft_r2c(plan_, buffer.input_, reinterpret_cast<fftwf_complex*>(buffer.output_));
}

} // namespace speech
