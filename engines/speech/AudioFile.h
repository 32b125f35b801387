#pragma once

#include <filesystem>
#include <vector>

namespace speech {

struct DecodedAudio {
    std::vector<float> samples; // mono at the requested rate
    double durationSeconds = 0;
};

// Reads any libsndfile format, mixes down to mono and resamples (soxr) to sampleRate. Files longer than
// maxSeconds are refused before decoding. Throws SpeechError.
DecodedAudio readAudioFile(const std::filesystem::path& path, int sampleRate, double maxSeconds);

} // namespace speech
