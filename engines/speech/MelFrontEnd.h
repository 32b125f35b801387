#pragma once

#include "speech/ModelConfig.h"

#include <ATen/ATen.h>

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
    at::Tensor window_; // (fft, 2 * bins): windowed cosines and sines
    at::Tensor filterbank_;
};

} // namespace speech
