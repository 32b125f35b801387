/*
 * Turns a mono stream into band levels for display: process() appends samples to a ring holding
 * the last n and, once the ring has filled, lays it out oldest first under a scaled Hann window.
 * It then runs the real FFT that was planned at construction and averages the bin magnitudes into
 * bands. The FFTW buffers and plan belong to the analyser and are freed in the destructor. Only
 * plan creation and plan destruction take the shared planner lock.
 */
#include "Audio/SpectrumAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <fftw3.h>
#include <mutex>
#include <numbers>
#include <stdexcept>

namespace {

// FFTW's planner is not thread-safe.
std::mutex& plannerMutex() {
    // Shared by every analyser and made on first use.
    static std::mutex mutex;
    return mutex;
}

} // namespace

SpectrumAnalyzer::SpectrumAnalyzer(int frameSize, float rate)
    : n(frameSize), halfN(frameSize / 2), sampleRate(rate), window(static_cast<size_t>(frameSize)),
      ring(static_cast<size_t>(frameSize), 0.0f), magnitudes(static_cast<size_t>(frameSize / 2), 0.0f) {
    // A power of two has a single bit set: 512 & 511 is 0, while 384 & 383 is 256, so 384 is
    // refused.
    if (n <= 0 || (n & (n - 1)) != 0)
        throw std::invalid_argument("SpectrumAnalyzer frame size must be a power of two");
    for (int i = 0; i < n; ++i)
        window[static_cast<size_t>(i)] =
            0.8165f * (1.0f - std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) /
                                       static_cast<float>(n)));
    windowed = fftwf_alloc_real(static_cast<size_t>(n));
    // A real-to-complex transform of n samples yields n/2 + 1 complex bins, stored interleaved as
    // real then imaginary, two floats each.
    spectrum = fftwf_alloc_real(2 * (static_cast<size_t>(halfN) + 1));
    std::fill(windowed, windowed + n, 0.0f);
    std::lock_guard lock(plannerMutex());
    fftSetup = fftwf_plan_dft_r2c_1d(n, windowed, reinterpret_cast<fftwf_complex*>(spectrum), FFTW_ESTIMATE);
    if (!fftSetup)
        throw std::runtime_error("FFT set-up failed");
}

SpectrumAnalyzer::~SpectrumAnalyzer() {
    {
        std::lock_guard lock(plannerMutex());
        fftwf_destroy_plan(fftSetup);
    }
    fftwf_free(windowed);
    fftwf_free(spectrum);
}

std::optional<std::vector<float>> SpectrumAnalyzer::process(const float* samples, std::size_t count,
                                                            int bands) {
    for (std::size_t i = 0; i < count; ++i) {
        ring[static_cast<size_t>(ringWriteIdx)] = samples[i];
        // Once n samples have come in, ringWriteIdx always points at the oldest sample.
        if (++ringWriteIdx == n) {
            ringWriteIdx = 0;
            ringFilled = true;
        }
    }
    if (!ringFilled)
        return std::nullopt;

    // Unrolls the ring oldest first: with n = 4 and ringWriteIdx = 1 the order is ring[1],
    // ring[2], ring[3], ring[0].
    for (int i = 0; i < n; ++i)
        windowed[i] = ring[static_cast<size_t>((i + ringWriteIdx) % n)] * window[static_cast<size_t>(i)];
    // Runs outside the planner lock: FFTW lets a plan execute while other plans are made.
    fftwf_execute(fftSetup);
    // Twice the unnormalised DFT magnitude: the scale the 0.18 factor below was set on.
    for (int k = 0; k < halfN; ++k) {
        float re = spectrum[2 * k];
        float im = spectrum[2 * k + 1];
        magnitudes[static_cast<size_t>(k)] = 2.0f * std::sqrt(re * re + im * im);
    }

    std::vector<float> levels;
    levels.reserve(static_cast<size_t>(std::max(bands, 0)));
    float binWidth = sampleRate / static_cast<float>(n);
    for (int j = 0; j < bands; ++j) {
        float lowHz = std::exp(static_cast<float>(j) / static_cast<float>(bands) * 3.9120226f + 4.3820267f);
        float highHz =
            std::exp(static_cast<float>(j + 1) / static_cast<float>(bands) * 3.9120226f + 4.3820267f);
        // Bin 0, the DC term, is never used. A band narrower than one bin still gets one bin, and
        // a band starting at or past halfN gets none and a level of 0. With n = 512 at 16000 Hz a
        // bin is 31.25 Hz wide, so edges of 80 and 100 Hz give lowBin 2 and highBin 3, which is
        // bin 2 alone.
        int lowBin = std::max(static_cast<int>(lowHz / binWidth), 1);
        int highBin = std::min(std::max(static_cast<int>(highHz / binWidth), lowBin + 1), halfN);
        float sum = 0;
        for (int k = lowBin; k < highBin; ++k)
            sum += magnitudes[static_cast<size_t>(k)];
        float mean = sum / static_cast<float>(std::max(highBin - lowBin, 1));
        levels.push_back(std::min(std::max(mean * 0.18f, 0.0f), 1.0f));
    }
    return levels;
}
