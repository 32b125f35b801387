#pragma once

#include <QString>
#include <optional>
#include <stdexcept>

class Preferences;

class AudioArchiveError : public std::runtime_error {
public:
    explicit AudioArchiveError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString description() const { return QString::fromStdString(what()); }
};

// Keeps finished recordings, when the user keeps audio, under their history entry's id in
// <data>/<display name>/Audio, pruned to the newest "keepAudioCount" files.
class AudioArchive {
public:
    explicit AudioArchive(Preferences& preferences);

    // Creates the folder when missing; throws AudioArchiveError.
    QString directoryURL() const;
    void ensureDirectory() const;
    // The archived file, or nothing when audio is not kept or the move failed (the recording then
    // stays where it was).
    std::optional<QString> archive(const QString& recordingPath, const QString& name) const;
    void prune(int keep) const;
    void deleteAll() const;
    // Recordings a crash or a failed move left in `folder` (the recorder's temporary folder) are
    // archived or deleted like finished ones, so none stays behind across launches. Only this user's
    // own regular files are taken, and only from a folder private to them.
    void sweepLeftovers(const QString& folder) const;

private:
    Preferences& m_preferences;
};

// Deletes the file or folder at path; failures are ignored.
void removeFileQuietly(const QString& path);

// Where the recorder writes recordings until they are archived: <runtime folder>/<display name>, or
// without a runtime folder a new private folder of this process's under the temporary folder. Empty
// when that cannot be made.
QString recordingsFolder();

// Moves source to destination, copying across file systems. On failure the partial copy is removed,
// the source is kept, and AudioArchiveError carries the system's error text.
void moveFile(const QString& source, const QString& destination);
