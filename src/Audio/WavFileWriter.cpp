/*
 * Creates a new owner-only file and hands its descriptor to libsndfile, which stores the float
 * samples as 16-bit PCM. close() completes the header and does nothing on a second call, and the
 * destructor calls it.
 */
#include "Audio/WavFileWriter.h"

#include "Platform/Files/OwnerOnlyFiles.h"

#include <QFile>
#include <cstring>
#include <sndfile.h>

WavFileWriter::WavFileWriter(const QString& path) {
    SF_INFO format{};
    format.samplerate = kSampleRate;
    format.channels = 1;
    format.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
    // A new file only the user can read: nothing planted at the path is followed or reused.
    auto created = createPrivateFile(path);
    if (created.descriptor < 0)
        throw AudioFileError(QString("The recording %1 could not be created: %2")
                                 .arg(path, QString::fromLocal8Bit(std::strerror(created.errorNumber))));
    // SF_TRUE makes sf_close() close the descriptor as well.
    m_file = sf_open_fd(created.descriptor, SFM_WRITE, &format, SF_TRUE);
    if (!m_file) {
        QFile::remove(path);
        // With no handle, sf_strerror reports the error of the last failed open.
        throw AudioFileError(QString::fromUtf8(sf_strerror(nullptr)));
    }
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
    // A short write is reported with libsndfile's message for this file; the samples it did write
    // stay in the file.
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
