#pragma once

#include <QString>
#include <cstddef>
#include <optional>
#include <stdexcept>

struct sf_private_tag;

// The recording could not be created.
class AudioFileError : public std::runtime_error {
public:
    explicit AudioFileError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString description() const { return QString::fromStdString(what()); }
};

// A WAVE file of 16 kHz mono 16-bit little-endian PCM, written from float samples. Closing completes
// its header.
class WavFileWriter {
public:
    static constexpr int kSampleRate = 16000;

    // Throws AudioFileError.
    explicit WavFileWriter(const QString& path);
    ~WavFileWriter();
    WavFileWriter(const WavFileWriter&) = delete;
    WavFileWriter& operator=(const WavFileWriter&) = delete;

    // The failure's description, or nothing when every sample was written.
    std::optional<QString> write(const float* samples, std::size_t count);
    void close();

private:
    sf_private_tag* m_file;
};
