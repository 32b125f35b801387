#pragma once

#include "Audio/SampleRateConverter.h"
#include "Audio/SpectrumAnalyzer.h"
#include "Audio/WavFileWriter.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// Display level (0...1) of converted samples: RMS scaled by 6, to the power 0.4.
float level(const float* samples, std::size_t count);

// What one recording does with the input's buffers on the audio thread: convert to 16 kHz mono,
// append to the file, measure the level and the spectrum bands and hand both on.
class RecordingSignalPath {
public:
    static constexpr int kBandCount = 7;
    using LevelSink = std::function<void(float)>;
    using BandsSink = std::function<void(std::vector<float>)>;

    // converter may be null (no resampler for the input format): buffers are then dropped.
    RecordingSignalPath(std::unique_ptr<SampleRateConverter> converter, std::unique_ptr<WavFileWriter> file,
                        LevelSink levelSink, BandsSink bandsSink);

    // Audio thread: one buffer of interleaved frames in the converter's input format.
    void process(const float* interleaved, std::size_t frames);
    // After close() buffers are dropped and nothing more reaches the file.
    void close();

private:
    void processPiece(const float* interleaved, std::size_t frames);

    std::unique_ptr<SampleRateConverter> m_converter;
    std::unique_ptr<WavFileWriter> m_file;
    SpectrumAnalyzer m_spectrumAnalyzer{512, 16000};
    std::vector<float> m_output;
    LevelSink m_levelSink;
    BandsSink m_bandsSink;
    std::atomic<bool> m_closed{false};
};
