#include "speech/MelFrontEnd.h"

#include <ATen/Parallel.h>
#include <algorithm>
#include <cmath>

namespace speech {

namespace {

// Slaney's mel scale (librosa's default, htk = false): linear below 1 kHz, logarithmic above.
double hzToMel(double hz) {
    constexpr double step = 200.0 / 3.0;
    constexpr double minLogHz = 1000.0;
    const double logStep = std::log(6.4) / 27.0;
    return hz < minLogHz ? hz / step : minLogHz / step + std::log(hz / minLogHz) / logStep;
}

double melToHz(double mel) {
    constexpr double step = 200.0 / 3.0;
    constexpr double minLogHz = 1000.0;
    const double minLogMel = minLogHz / step;
    const double logStep = std::log(6.4) / 27.0;
    return mel < minLogMel ? mel * step : minLogHz * std::exp(logStep * (mel - minLogMel));
}

// Triangular filters between 0 Hz and Nyquist with Slaney's area normalisation.
at::Tensor slaneyFilterbank(int mels, int fftSize, int sampleRate) {
    const int bins = fftSize / 2 + 1;
    std::vector<double> centres(static_cast<size_t>(mels) + 2);
    const double maxMel = hzToMel(sampleRate / 2.0);
    for (size_t i = 0; i < centres.size(); ++i)
        centres[i] = melToHz(maxMel * double(i) / double(mels + 1));
    at::Tensor bank = at::zeros({mels, bins}, at::kFloat);
    auto values = bank.accessor<float, 2>();
    for (int m = 0; m < mels; ++m) {
        const double lower = centres[static_cast<size_t>(m)];
        const double centre = centres[static_cast<size_t>(m) + 1];
        const double upper = centres[static_cast<size_t>(m) + 2];
        const double norm = 2.0 / (upper - lower);
        for (int k = 0; k < bins; ++k) {
            const double hz = double(k) * sampleRate / fftSize;
            const double rising = (hz - lower) / (centre - lower);
            const double falling = (upper - hz) / (upper - centre);
            values[m][k] = static_cast<float>(std::max(0.0, std::min(rising, falling)) * norm);
        }
    }
    return bank;
}

} // namespace

MelFrontEnd::MelFrontEnd(const ModelConfig& config)
    : fftSize_(config.fftSize), hopLength_(config.hopLength), preemphasis_(config.preemphasis),
      windowOffset_((config.fftSize - config.windowLength) / 2),
      window_(static_cast<size_t>(config.windowLength)), fft_(config.fftSize),
      filterbank_(slaneyFilterbank(config.melBins, config.fftSize, config.sampleRate)) {
    // The symmetric Hann window sits centred in the FFT frame, as torch.stft pads a shorter window.
    const size_t length = window_.size();
    for (size_t i = 0; i < length; ++i)
        window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(length - 1)));
}

at::Tensor MelFrontEnd::powerSpectrum(const at::Tensor& samples) const {
    const at::Tensor input = samples.contiguous();
    const float* signal = input.data_ptr<float>();
    const int64_t length = input.size(0);
    // Frames centred on multiples of the hop, zero padding of half a frame at both ends.
    const int64_t padded = length + 2 * (fftSize_ / 2);
    const int64_t frames = padded < fftSize_ ? 0 : (padded - fftSize_) / hopLength_ + 1;
    const int64_t bins = fftSize_ / 2 + 1;
    at::Tensor power = at::empty({frames, bins}, at::kFloat);
    float* out = power.data_ptr<float>();
    const auto emphasis = static_cast<float>(preemphasis_);
    const auto windowLength = static_cast<int64_t>(window_.size());
    // About 10 s of audio per task, some hundred microseconds of work: short recordings stay on this
    // thread, where waking the pool would cost more than the transform.
    constexpr int64_t framesPerTask = 1000;
    at::parallel_for(0, frames, framesPerTask, [&](int64_t begin, int64_t end) {
        RealFft::Buffer buffer = fft_.buffer();
        const std::span<float> frame = buffer.input();
        std::fill(frame.begin(), frame.end(), 0.0f); // outside the window, for good
        float* windowed = frame.data() + windowOffset_;
        for (int64_t index = begin; index < end; ++index) {
            const int64_t start = index * hopLength_ - fftSize_ / 2 + windowOffset_;
            const int64_t first = std::clamp<int64_t>(-start, 0, windowLength);
            const int64_t last = std::clamp<int64_t>(length - start, first, windowLength);
            std::fill(windowed, windowed + first, 0.0f);
            // Pre-emphasis on the fly; the first sample of the recording is kept as it is.
            for (int64_t i = first; i < last; ++i) {
                const int64_t sample = start + i;
                const float previous = sample > 0 ? signal[sample - 1] : 0.0f;
                windowed[i] = window_[static_cast<size_t>(i)] * (signal[sample] - emphasis * previous);
            }
            std::fill(windowed + last, windowed + windowLength, 0.0f);
            fft_.transform(buffer);
            const auto spectrum = buffer.output();
            float* row = out + index * bins;
            for (int64_t k = 0; k < bins; ++k)
                row[k] = std::norm(spectrum[static_cast<size_t>(k)]);
        }
    });
    return power;
}

at::Tensor MelFrontEnd::features(const at::Tensor& samples) const {
    const int64_t valid = samples.size(0) / hopLength_;
    if (valid < 2)
        return at::zeros({0, filterbank_.size(0)}, at::kFloat);
    const at::Tensor power = powerSpectrum(samples).slice(0, 0, valid);
    const at::Tensor mel = at::log(at::matmul(power, filterbank_.t()) + std::ldexp(1.0, -24));
    const at::Tensor mean = mel.mean(0, true);
    const at::Tensor deviation = (mel - mean).pow(2).sum(0, true).div(double(valid - 1)).sqrt().add(1e-5);
    return ((mel - mean) / deviation).contiguous();
}

} // namespace speech
