/*
 * Moves finished recordings out of the recorder's folder into the user's audio folder, or deletes
 * them when audio is not kept, and keeps only the newest files there by modification time.
 * moveFile renames in place and, across file systems, copies through a private file that is synced
 * to disk before the source is unlinked. archive, prune, deleteAll and sweepLeftovers each go
 * through directoryURL, which creates the folder on every call; they catch its AudioArchiveError
 * and log it or drop it, while directoryURL and moveFile let it reach their callers.
 * sweepLeftovers feeds each leftover recording back through archive.
 */
#include "Audio/AudioArchive.h"

#include "Core/BundleInfo.h"
#include "Core/Logger.h"
#include "Platform/Files/OwnerOnlyFiles.h"
#include "Storage/Preferences.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

void removeFileQuietly(const QString& path) {
    QFileInfo info(path);
    // A real folder is removed recursively; a link to a folder is removed as a link and its target
    // stays.
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

QString recordingsFolder() {
    // The user's own runtime folder: in a shared temporary folder others could listen to a recording,
    // or swap it before it is transcribed.
    auto runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // An unset or relative value is ignored and the temporary-folder fallback is used.
    if (QDir::isAbsolutePath(runtime))
        return runtime + "/" + appDisplayName();
    // Made once per process, so every recording of this run shares it; it stays empty if creation
    // failed.
    static const QString ofThisProcess = makeUniquePrivateDirectory(QDir::tempPath(), appDisplayName() + "-");
    return ofThisProcess;
}

namespace {

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Closes the descriptor when the copy leaves early.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        // A descriptor already closed through close() is -1 here and not closed twice.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    // The error of the final close, or 0; a full disk may show only here.
    int close() {
        int result = ::close(m_fd);
        // Marked closed before the result is read, so the destructor does not close it again.
        m_fd = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

// 0 when every byte of source reached destination and the disk, else the errno of the first failure.
int copyContents(int source, int destination) {
    // One 64 KiB block on the stack, reused for each read.
    char block[64 * 1024];
    for (;;) {
        ssize_t count = ::read(source, block, sizeof block);
        // A read interrupted by a signal is retried rather than treated as an error.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return errno;
        if (count == 0)
            return ::fsync(destination) == 0 ? 0 : errno;
        // A write may take fewer bytes than asked; the loop continues until the whole block is
        // written.
        for (ssize_t written = 0; written < count;) {
            ssize_t step = ::write(destination, block + written, size_t(count - written));
            if (step < 0 && errno == EINTR)
                continue;
            if (step < 0)
                return errno;
            written += step;
        }
    }
}

int copyFile(const QByteArray& source, const QByteArray& destination) {
    // With O_NOFOLLOW a source that is a symbolic link fails to open instead of being followed.
    Descriptor in(::open(source.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0)
        return errno;
    // The destination is made as a file private to the owner.
    auto created = createPrivateFile(QFile::decodeName(destination));
    Descriptor out(created.descriptor);
    if (out.get() < 0)
        return created.errorNumber;
    if (int error = copyContents(in.get(), out.get()))
        return error;
    // The close result is returned, since a write error may surface only at close.
    return out.close();
}

} // namespace

void moveFile(const QString& source, const QString& destination) {
    auto from = QFile::encodeName(source);
    auto to = QFile::encodeName(destination);
    // Within one file system the rename alone moves the file.
    if (::rename(from.constData(), to.constData()) == 0)
        return;
    // Only a cross-device rename falls back to copying; any other error keeps the source in place.
    if (errno != EXDEV)
        throw AudioArchiveError(errorText(errno));
    int error = copyFile(from, to);
    // The source is unlinked only after a complete copy; if that unlink fails the copy is removed
    // as well, so one file remains.
    if (error == 0 && ::unlink(from.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(to.constData());
        throw AudioArchiveError(errorText(error));
    }
}

AudioArchive::AudioArchive(Preferences& preferences) : m_preferences(preferences) {}

QString AudioArchive::directoryURL() const {
    auto base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        throw AudioArchiveError("The data folder could not be located.");
    auto directory = base + "/" + appDisplayName() + "/Audio";
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(directory))
        throw AudioArchiveError("The folder " + directory + " could not be created.");
    return directory;
}

void AudioArchive::ensureDirectory() const {
    try {
        // Called only to create the folder; a failure is dropped here and shows again at the next
        // directoryURL call.
        directoryURL();
    } catch (const AudioArchiveError&) {
    }
}

std::optional<QString> AudioArchive::archive(const QString& recordingPath, const QString& name) const {
    if (!m_preferences.keepAudio()) {
        // Not keeping audio: the recording is deleted and no path is returned.
        removeFileQuietly(recordingPath);
        return std::nullopt;
    }
    QString destination;
    try {
        destination = directoryURL() + "/" + name + ".wav";
        if (QFileInfo::exists(destination) && !QFile::remove(destination))
            throw AudioArchiveError("The file " + destination + " could not be replaced.");
        moveFile(recordingPath, destination);
    } catch (const AudioArchiveError& error) {
        Logger::shared().warn("AudioArchive move failed: " + error.description());
        return std::nullopt;
    }
    // Pruning can remove the new file itself: with keepAudioCount 0 every entry goes, and the
    // exists check below then returns nothing.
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
        // An unreadable date sorts as the oldest, so such entries are removed first.
        return date.isValid() ? date.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    };
    // Newest first; stable so entries with equal dates keep the listing order.
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const QFileInfo& a, const QFileInfo& b) { return dateOf(a) > dateOf(b); });
    // A keep below 1 counts as 0: keep -3 removes everything, keep 5 with 8 entries removes the
    // last 3 after sorting.
    qsizetype first = keep < 1 ? 0 : keep;
    for (qsizetype i = first; i < entries.size(); ++i)
        removeFileQuietly(entries[i].filePath());
    if (entries.size() > first)
        Logger::shared().info(QString("AudioArchive pruned %1 recordings beyond the newest %2 (keepAudio %3, "
                                      "keepAudioCount %4)")
                                  .arg(entries.size() - first)
                                  .arg(first)
                                  .arg(m_preferences.keepAudio() ? "true" : "false")
                                  .arg(m_preferences.keepAudioCount()));
}

void AudioArchive::deleteAll() const {
    QString directory;
    try {
        directory = directoryURL();
    } catch (const AudioArchiveError&) {
        return;
    }
    QDir(directory).removeRecursively();
    // Recreated empty so later archives find the folder.
    QDir().mkpath(directory);
}

void AudioArchive::sweepLeftovers(const QString& folder) const {
    if (folder.isEmpty())
        return;
    // A folder that cannot be made private is left untouched.
    if (auto refused = preparePrivateDirectory(folder)) {
        Logger::shared().warn("AudioArchive sweep skipped: " + *refused);
        return;
    }
    // Only names matching rec-*.wav, the recorder's file names, are taken, in name order.
    const auto leftovers = QDir(folder).entryInfoList({"rec-*.wav"}, QDir::Files | QDir::System, QDir::Name);
    for (const auto& leftover : leftovers) {
        // Only recordings of this user's: never a link, or a file someone else put there.
        if (!isOwnRegularFile(leftover.filePath())) {
            Logger::shared().warn("AudioArchive sweep skipped " + leftover.fileName() +
                                  ": not a file of this user's");
            continue;
        }
        Logger::shared().info("AudioArchive sweeping leftover recording " + leftover.fileName());
        // Archived under its own base name, so rec-X.wav becomes rec-X.wav in the audio folder, or
        // is deleted when audio is not kept.
        archive(leftover.filePath(), leftover.completeBaseName());
    }
}
