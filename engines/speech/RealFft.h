#pragma once

#include <complex>
#include <span>

struct fftwf_plan_s;

namespace speech {

// Forward DFT of real frames of one size, planned once. transform() may run on many threads at once, each
// with its own Buffer.
class RealFft {
public:
    // One frame in and its size/2+1 bins out, aligned as the plan's own arrays (FFTW requires that).
    class Buffer {
    public:
        explicit Buffer(int size);
        ~Buffer();
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;

        std::span<float> input() { return {input_, static_cast<size_t>(size_)}; }
        std::span<const std::complex<float>> output() const {
            return {output_, static_cast<size_t>(size_ / 2 + 1)};
        }

    private:
        friend class RealFft;
        int size_;
        float* input_;
        std::complex<float>* output_;
    };

    explicit RealFft(int size);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    int size() const { return size_; }
    Buffer buffer() const { return Buffer(size_); }
    // Unnormalised: output[k] = sum over n of input[n] * exp(-2 pi i k n / size). The input is kept.
    void transform(Buffer& buffer) const;

private:
    int size_;
    fftwf_plan_s* plan_;
};

} // namespace speech
