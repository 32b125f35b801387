#pragma once

#include <cstddef>
#include <memory>
#include <vector>

struct soxr;

// Interleaved float frames at any rate and channel count to 16 kHz mono. The resampler's state
// carries over from one buffer to the next; the stream is never ended.
class SampleRateConverter {
public:
    static constexpr double kTargetRate = 16000;
    // The largest input buffer converted in one piece; longer buffers are split by the caller.
    static constexpr std::size_t kMaxInputFrames = 4096;

    // Nothing when no resampler can be made for that format.
    static std::unique_ptr<SampleRateConverter> make(double inputRate, int inputChannels);
    ~SampleRateConverter();
    SampleRateConverter(const SampleRateConverter&) = delete;
    SampleRateConverter& operator=(const SampleRateConverter&) = delete;

    // Frames of output for `frames` input frames (at most kMaxInputFrames): the room convert() needs.
    std::size_t outputCapacity(std::size_t frames) const;
    // Converts `frames` input frames (at most kMaxInputFrames) into output; returns the frames written,
    // 0 when the resampler is still filling or fails.
    std::size_t convert(const float* interleaved, std::size_t frames, float* output, std::size_t capacity);

    double inputRate() const { return m_inputRate; }
    int inputChannels() const { return m_inputChannels; }

private:
    SampleRateConverter(soxr* resampler, double inputRate, int inputChannels);
    // Into m_mono.
    void downmix(const float* interleaved, std::size_t frames);

    soxr* m_resampler;
    const double m_inputRate;
    const int m_inputChannels;
    std::vector<float> m_mono;
    std::vector<float> m_energy;
    std::vector<bool> m_active;
};
