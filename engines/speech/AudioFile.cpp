/*
 * Decodes one audio file into mono float samples at a requested rate. libsndfile opens and reads
 * the file, the channels are averaged frame by frame, and soxr resamples in a single call when the
 * file's rate differs. The length is checked against maxSeconds from the header before any samples
 * are read, and each failure throws SpeechError.
 */
#include "speech/AudioFile.h"

#include "speech/ModelConfig.h"

#include <cmath>
#include <memory>
#include <sndfile.h>
#include <soxr.h>

namespace speech {

DecodedAudio readAudioFile(const std::filesystem::path& path, int sampleRate, double maxSeconds) {
    SF_INFO info{};
    SNDFILE* raw = sf_open(path.c_str(), SFM_READ, &info);
    if (!raw)
        throw SpeechError("cannot read audio file " + path.string() + ": " + sf_strerror(nullptr));
    // The unique_ptr closes the file on every exit path, including the throws below.
    const std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(raw, sf_close);
    // Bounds that keep a hostile header from sizing the buffers.
    if (info.channels <= 0 || info.channels > 64 || info.samplerate <= 0 || info.samplerate > 768000)
        throw SpeechError("audio file " + path.string() + " has an unsupported channel count or sample rate");
    // Duration comes from the header's frame count; for example, 480000 frames at 48000 Hz is 10
    // s.
    const double duration = double(info.frames) / info.samplerate;
    if (duration > maxSeconds)
        throw SpeechError("audio file is " + std::to_string(std::lround(duration)) +
                          " s long; the limit is " + std::to_string(std::lround(maxSeconds)) + " s");

    // Integer PCM comes back scaled by 1 / 2^(bits-1).
    std::vector<float> interleaved(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t read = sf_readf_float(file.get(), interleaved.data(), info.frames);
    if (read != info.frames)
        throw SpeechError("audio file " + path.string() + " is truncated or unreadable");
    // Each mono sample is the mean of its frame's channels, summed in double; for example, stereo
    // 0.5 and -0.25 give 0.125.
    std::vector<float> mono(static_cast<size_t>(info.frames));
    for (size_t frame = 0; frame < mono.size(); ++frame) {
        double sum = 0;
        for (int channel = 0; channel < info.channels; ++channel)
            sum += interleaved[frame * static_cast<size_t>(info.channels) + static_cast<size_t>(channel)];
        mono[frame] = static_cast<float>(sum / info.channels);
    }

    DecodedAudio audio;
    audio.durationSeconds = duration;
    // Matching rates need no resampling, and an empty file also returns here, so soxr never gets
    // an empty input.
    if (info.samplerate == sampleRate || mono.empty()) {
        audio.samples = std::move(mono);
        return audio;
    }
    const double ratio = double(sampleRate) / info.samplerate;
    // Room is the exact resampled length rounded up, plus 16 spare samples. Example: 44100 samples
    // going from 44.1 kHz to 16 kHz give 16000 + 16 = 16016. The buffer is then cut to the count
    // soxr reports as produced.
    audio.samples.resize(static_cast<size_t>(std::ceil(double(mono.size()) * ratio)) + 16);
    size_t produced = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_error_t error =
        soxr_oneshot(info.samplerate, sampleRate, 1, mono.data(), mono.size(), nullptr, audio.samples.data(),
                     audio.samples.size(), &produced, &io, &quality, nullptr);
    if (error)
        throw SpeechError(std::string("cannot resample audio: ") + error);
    audio.samples.resize(produced);
    return audio;
}

} // namespace speech
