#include "Audio/SampleRateConverter.h"

#include <algorithm>
#include <soxr.h>

std::unique_ptr<SampleRateConverter> SampleRateConverter::make(double inputRate, int inputChannels) {
    if (inputRate <= 0 || inputChannels <= 0)
        return nullptr;
    soxr_error_t error = nullptr;
    auto io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    // Minimum phase: a few milliseconds of delay instead of thirty, so the end of speech is not held back.
    auto quality = soxr_quality_spec(SOXR_HQ, SOXR_MINIMUM_PHASE);
    auto runtime = soxr_runtime_spec(1);
    soxr_t resampler = soxr_create(inputRate, kTargetRate, 1, &error, &io, &quality, &runtime);
    if (error || !resampler)
        return nullptr;
    return std::unique_ptr<SampleRateConverter>(new SampleRateConverter(resampler, inputRate, inputChannels));
}

SampleRateConverter::SampleRateConverter(soxr* resampler, double inputRate, int inputChannels)
    : m_resampler(resampler), m_inputRate(inputRate), m_inputChannels(inputChannels), m_mono(kMaxInputFrames),
      m_energy(static_cast<std::size_t>(inputChannels)), m_active(static_cast<std::size_t>(inputChannels)) {}

SampleRateConverter::~SampleRateConverter() {
    soxr_delete(m_resampler);
}

std::size_t SampleRateConverter::outputCapacity(std::size_t frames) const {
    return static_cast<std::size_t>(
               static_cast<unsigned>(kTargetRate / m_inputRate * static_cast<double>(frames))) +
           32;
}

// Mono as the mean of the channels that carry sound in this buffer: a microphone wired to one side
// keeps its level, and a mean of samples within -1...1 cannot clip. A channel more than 30 dB below
// the loudest one is a silent side or its noise floor.
void SampleRateConverter::downmix(const float* interleaved, std::size_t frames) {
    constexpr float kActiveEnergyRatio = 1e-3f;
    auto channels = static_cast<std::size_t>(m_inputChannels);
    std::fill(m_energy.begin(), m_energy.end(), 0.0f);
    for (std::size_t frame = 0; frame < frames; ++frame)
        for (std::size_t channel = 0; channel < channels; ++channel) {
            float sample = interleaved[frame * channels + channel];
            m_energy[channel] += sample * sample;
        }
    float loudest = *std::max_element(m_energy.begin(), m_energy.end());
    for (std::size_t channel = 0; channel < channels; ++channel)
        m_active[channel] = m_energy[channel] >= loudest * kActiveEnergyRatio;
    auto active = static_cast<float>(std::count(m_active.begin(), m_active.end(), true));
    for (std::size_t frame = 0; frame < frames; ++frame) {
        float sum = 0;
        for (std::size_t channel = 0; channel < channels; ++channel)
            if (m_active[channel])
                sum += interleaved[frame * channels + channel];
        m_mono[frame] = sum / active;
    }
}

std::size_t SampleRateConverter::convert(const float* interleaved, std::size_t frames, float* output,
                                         std::size_t capacity) {
    if (frames > kMaxInputFrames)
        return 0;
    const float* input = interleaved;
    if (m_inputChannels > 1) {
        downmix(interleaved, frames);
        input = m_mono.data();
    }
    std::size_t written = 0;
    std::size_t consumed = 0;
    while (consumed < frames && written < capacity) {
        size_t used = 0;
        size_t produced = 0;
        if (soxr_process(m_resampler, input + consumed, frames - consumed, &used, output + written,
                         capacity - written, &produced))
            return 0;
        consumed += used;
        written += produced;
        if (used == 0 && produced == 0)
            break;
    }
    return written;
}
