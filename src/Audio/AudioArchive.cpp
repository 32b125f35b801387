#include "Audio/AudioArchive.h"

#include "Core/BundleInfo.h"
#include "Core/Logger.h"
#include "Storage/Preferences.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <limits>

void removeFileQuietly(const QString& path) {
    QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

AudioArchive::AudioArchive(Preferences& preferences) : m_preferences(preferences) {}

QString AudioArchive::directoryURL() const {
    auto base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        throw AudioArchiveError("The data folder could not be located.");
    auto directory = base + "/" + appDisplayName() + "/Audio";
    if (!QDir().mkpath(directory))
        throw AudioArchiveError("The folder " + directory + " could not be created.");
    return directory;
}

void AudioArchive::ensureDirectory() const {
    try {
        directoryURL();
    } catch (const AudioArchiveError&) {
    }
}

std::optional<QString> AudioArchive::archive(const QString& recordingPath, const QString& name) const {
    if (!m_preferences.keepAudio()) {
        removeFileQuietly(recordingPath);
        return std::nullopt;
    }
    QString destination;
    try {
        destination = directoryURL() + "/" + name + ".wav";
        if (QFileInfo::exists(destination) && !QFile::remove(destination))
            throw AudioArchiveError("The file " + destination + " could not be replaced.");
        QFile recording(recordingPath);
        if (!recording.rename(destination))
            throw AudioArchiveError(recording.errorString());
    } catch (const AudioArchiveError& error) {
        Logger::shared().warn("AudioArchive move failed: " + error.description());
        return std::nullopt;
    }
    prune(m_preferences.keepAudioCount());
    if (!QFileInfo::exists(destination))
        return std::nullopt;
    return destination;
}

void AudioArchive::prune(int keep) const {
    QString directory;
    try {
        directory = directoryURL();
    } catch (const AudioArchiveError& error) {
        Logger::shared().warn("AudioArchive prune failed: " + error.description());
        return;
    }
    QDir folder(directory);
    if (!folder.isReadable()) {
        Logger::shared().warn("AudioArchive prune failed: The folder " + directory + " could not be read.");
        return;
    }
    // Unsorted keeps the file system's own order, which decides between equal dates.
    auto entries =
        folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Unsorted);
    auto dateOf = [](const QFileInfo& info) {
        auto date = info.lastModified();
        return date.isValid() ? date.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    };
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const QFileInfo& a, const QFileInfo& b) { return dateOf(a) > dateOf(b); });
    qsizetype first = keep < 1 ? 0 : keep;
    for (qsizetype i = first; i < entries.size(); ++i)
        removeFileQuietly(entries[i].filePath());
}

void AudioArchive::deleteAll() const {
    QString directory;
    try {
        directory = directoryURL();
    } catch (const AudioArchiveError&) {
        return;
    }
    QDir(directory).removeRecursively();
    QDir().mkpath(directory);
}
