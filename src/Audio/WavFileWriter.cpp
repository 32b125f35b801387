#include "Audio/WavFileWriter.h"

#include <QFile>
#include <sndfile.h>

WavFileWriter::WavFileWriter(const QString& path) {
    SF_INFO format{};
    format.samplerate = kSampleRate;
    format.channels = 1;
    format.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
    m_file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &format);
    if (!m_file)
        throw AudioFileError(QString::fromUtf8(sf_strerror(nullptr)));
    // Loud input clips instead of wrapping around.
    sf_command(m_file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

WavFileWriter::~WavFileWriter() {
    close();
}

std::optional<QString> WavFileWriter::write(const float* samples, std::size_t count) {
    if (!m_file)
        return QString("The file is closed.");
    auto written = sf_write_float(m_file, samples, static_cast<sf_count_t>(count));
    if (written == static_cast<sf_count_t>(count))
        return std::nullopt;
    return QString::fromUtf8(sf_strerror(m_file));
}

void WavFileWriter::close() {
    if (!m_file)
        return;
    sf_close(m_file);
    m_file = nullptr;
}
