#pragma once

#include "speech/ModelConfig.h"
#include "speech/RealFft.h"

#include <ATen/ATen.h>
#include <vector>

namespace speech {

class MelFrontEnd {
public:
    explicit MelFrontEnd(const ModelConfig& config);
    // (frames, mels), normalised per feature over the valid frames (samples / hop of them).
    at::Tensor features(const at::Tensor& samples) const;
    // Power spectrum (frames, fft/2+1) of every centred frame, before the valid-frame cut.
    at::Tensor powerSpectrum(const at::Tensor& samples) const;
    const at::Tensor& filterbank() const { return filterbank_; } // (mels, fft/2+1)

private:
    int fftSize_;
    int hopLength_;
    double preemphasis_;
    int windowOffset_;          // where the window starts in the FFT frame
    std::vector<float> window_; // symmetric Hann
    RealFft fft_;
    at::Tensor filterbank_;
};

} // namespace speech
