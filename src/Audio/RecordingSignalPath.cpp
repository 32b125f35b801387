/*
 * Each input buffer is cut into pieces the converter accepts, resampled into a reused buffer, and
 * appended to the WAV writer. Its level and, when the analyser yields, its bands go to the sinks.
 */
#include "Audio/RecordingSignalPath.h"

#include "Core/Logger.h"

#include <algorithm>
#include <cmath>

// For example, an RMS of 0.05 scales to 0.3, giving about 0.62; any RMS of 1/6 or more gives 1.
float level(const float* samples, std::size_t count) {
    if (!samples || count == 0)
        return 0;
    float sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += samples[i] * samples[i];
    float rms = std::sqrt(sum / static_cast<float>(count));
    float value = std::pow(std::min(rms * 6.0f, 1.0f), 0.4f);
    // Silence and NaN samples both end here with 0.
    if (!(value > 0))
        return 0;
    return std::min(value, 1.0f);
}

RecordingSignalPath::RecordingSignalPath(std::unique_ptr<SampleRateConverter> converter,
                                         std::unique_ptr<WavFileWriter> file, LevelSink levelSink,
                                         BandsSink bandsSink)
    : m_converter(std::move(converter)), m_file(std::move(file)), m_levelSink(std::move(levelSink)),
      m_bandsSink(std::move(bandsSink)) {
    // The buffer is sized for the largest piece; with no converter it stays empty and process()
    // returns at once.
    if (m_converter)
        m_output.resize(m_converter->outputCapacity(SampleRateConverter::kMaxInputFrames));
}

void RecordingSignalPath::process(const float* interleaved, std::size_t frames) {
    if (!m_converter || m_closed.load(std::memory_order_acquire))
        return;
    auto channels = static_cast<std::size_t>(m_converter->inputChannels());
    while (frames > 0) {
        // convert() returns 0 for more than kMaxInputFrames, so a buffer of 2.5 times that becomes
        // two full pieces and a half.
        auto piece = std::min(frames, SampleRateConverter::kMaxInputFrames);
        processPiece(interleaved, piece);
        // Advances by frames times channels, because the input is interleaved.
        interleaved += piece * channels;
        frames -= piece;
    }
}

void RecordingSignalPath::processPiece(const float* interleaved, std::size_t frames) {
    auto capacity = std::min(m_converter->outputCapacity(frames), m_output.size());
    auto converted = m_converter->convert(interleaved, frames, m_output.data(), capacity);
    // When the resampler yields nothing, no write happens and no level is sent.
    if (converted == 0)
        return;
    // A failed write is only logged; the level and bands are still sent.
    if (auto failure = m_file->write(m_output.data(), converted))
        Logger::shared().warn("Audio write failed: " + *failure);
    m_levelSink(level(m_output.data(), converted));
    if (auto bands = m_spectrumAnalyzer.process(m_output.data(), converted, kBandCount))
        m_bandsSink(std::move(*bands));
}

void RecordingSignalPath::close() {
    // The flag is set before the file closes; the release store pairs with the acquire load in
    // process().
    m_closed.store(true, std::memory_order_release);
    m_file->close();
}
