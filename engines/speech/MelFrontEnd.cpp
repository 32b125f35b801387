#include "speech/MelFrontEnd.h"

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
    : fftSize_(config.fftSize), hopLength_(config.hopLength), preemphasis_(config.preemphasis) {
    // The windowed DFT as one matrix (cosines, then sines): a product of frames with it needs no FFT plan,
    // which libtorch would build again for each new frame count. The symmetric Hann window sits centred in
    // the FFT frame, as torch.stft pads a shorter window.
    const int length = config.windowLength;
    const int offset = (fftSize_ - length) / 2;
    const int bins = fftSize_ / 2 + 1;
    window_ = at::zeros({fftSize_, 2 * bins}, at::kFloat);
    auto basis = window_.accessor<float, 2>();
    for (int i = 0; i < length; ++i) {
        const int n = offset + i;
        const double window = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / (length - 1));
        for (int k = 0; k < bins; ++k) {
            const double angle = 2.0 * M_PI * double((int64_t(k) * n) % fftSize_) / fftSize_;
            basis[n][k] = static_cast<float>(window * std::cos(angle));
            basis[n][bins + k] = static_cast<float>(-window * std::sin(angle));
        }
    }
    filterbank_ = slaneyFilterbank(config.melBins, fftSize_, config.sampleRate);
}

at::Tensor MelFrontEnd::powerSpectrum(const at::Tensor& samples) const {
    at::Tensor emphasised = samples.clone();
    if (samples.size(0) > 1)
        emphasised.slice(0, 1).sub_(samples.slice(0, 0, -1), preemphasis_);
    // Frames centred on multiples of the hop, zero padding at both ends.
    const at::Tensor padded = at::constant_pad_nd(emphasised, {fftSize_ / 2, fftSize_ / 2}, 0.0);
    const at::Tensor spectrum = at::matmul(padded.unfold(0, fftSize_, hopLength_), window_);
    const int64_t bins = window_.size(1) / 2;
    return spectrum.slice(1, 0, bins).pow(2) + spectrum.slice(1, bins).pow(2);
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
