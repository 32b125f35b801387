#pragma once

#include <cstddef>
#include <optional>
#include <vector>

struct fftwf_plan_s;

// Band levels (0...1) of the last n samples of a mono stream: Hann window, real FFT, magnitudes
// averaged over logarithmic bands from 80 Hz to 4 kHz. Preallocated; one caller at a time.
class SpectrumAnalyzer {
public:
    // n must be a positive power of two.
    SpectrumAnalyzer(int n, float sampleRate);
    ~SpectrumAnalyzer();
    SpectrumAnalyzer(const SpectrumAnalyzer&) = delete;
    SpectrumAnalyzer& operator=(const SpectrumAnalyzer&) = delete;

    // Nothing until n samples have arrived; then exactly `bands` levels, lowest band first.
    std::optional<std::vector<float>> process(const float* samples, std::size_t count, int bands);

private:
    const int n;
    const int halfN;
    const float sampleRate;
    std::vector<float> window;
    std::vector<float> ring;
    int ringWriteIdx = 0;
    bool ringFilled = false;
    // The FFT's input (the unrolled, windowed ring) and output, aligned for FFTW.
    float* windowed = nullptr;
    float* spectrum = nullptr;
    std::vector<float> magnitudes;
    fftwf_plan_s* fftSetup = nullptr;
};
