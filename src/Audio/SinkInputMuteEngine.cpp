#include "Audio/SinkInputMuteEngine.h"

#include "Core/BundleInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <csignal>

namespace {

void writeStateFile(const QString& path, const std::vector<PlaybackStream>& streams, int64_t writer) {
    QJsonArray list;
    for (const auto& stream : streams)
        list.append(QJsonObject{{"index", static_cast<qint64>(stream.index)},
                                {"application", stream.applicationName},
                                {"processId", static_cast<qint64>(stream.processId)}});
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(QJsonObject{{"writer", static_cast<qint64>(writer)}, {"streams", list}})
                   .toJson(QJsonDocument::Compact));
    file.commit();
}

std::vector<PlaybackStream> readStateFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::vector<PlaybackStream> streams;
    for (const auto& value : QJsonDocument::fromJson(file.readAll()).object().value("streams").toArray()) {
        auto entry = value.toObject();
        streams.push_back({static_cast<uint32_t>(entry.value("index").toInteger()),
                           entry.value("application").toString(), entry.value("processId").toInteger(),
                           true});
    }
    return streams;
}

bool writerIsRunning(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    auto writer = QJsonDocument::fromJson(file.readAll()).object().value("writer").toInteger();
    if (writer <= 0 || writer == QCoreApplication::applicationPid())
        return false;
    return ::kill(static_cast<pid_t>(writer), 0) == 0 || errno == EPERM;
}

} // namespace

SinkInputMuteEngine::SinkInputMuteEngine(std::shared_ptr<PlaybackStreamControl> control, QString stateFile,
                                         int64_t ownProcessId)
    : m_control(std::move(control)), m_stateFile(std::move(stateFile)), m_ownProcessId(ownProcessId),
      m_leftovers(readStateFile(m_stateFile)) {
    // Watching first: a stream that starts while the others are listed is not missed.
    m_watch = m_control->watchNewStreams([this](const PlaybackStream& stream) {
        if (shouldMute(stream) && record(stream))
            m_control->requestMuted(stream.index, true);
    });
    try {
        for (const auto& stream : m_control->playbackStreams())
            // Noted before it is muted: a crash in between leaves at worst a note about a stream still
            // playing.
            if (shouldMute(stream) && record(stream))
                m_control->setMuted(stream.index, true);
    } catch (...) {
        m_control->unwatch(m_watch);
        unmuteAll();
        throw;
    }
}

SinkInputMuteEngine::~SinkInputMuteEngine() {
    stop();
}

std::vector<PlaybackStream> SinkInputMuteEngine::mutedStreams() const {
    std::lock_guard lock(m_mutex);
    return m_muted;
}

bool SinkInputMuteEngine::shouldMute(const PlaybackStream& stream) const {
    return !stream.muted && stream.processId != m_ownProcessId;
}

bool SinkInputMuteEngine::record(const PlaybackStream& stream) {
    std::lock_guard lock(m_mutex);
    for (const auto& muted : m_muted)
        if (muted.index == stream.index)
            return false;
    m_muted.push_back(stream);
    // An earlier run's leftovers that could not be restored yet stay in the file.
    auto noted = m_muted;
    noted.insert(noted.end(), m_leftovers.begin(), m_leftovers.end());
    writeStateFile(m_stateFile, noted, m_ownProcessId);
    return true;
}

void SinkInputMuteEngine::stop() {
    if (m_stopped)
        return;
    m_stopped = true;
    m_control->unwatch(m_watch);
    unmuteAll();
}

namespace {

// A stream is the one noted only while its index, application and process all match: after a server
// restart the indexes start again and name other clients' streams.
bool isNoted(const PlaybackStream& stream, const std::vector<PlaybackStream>& noted) {
    return std::any_of(noted.begin(), noted.end(), [&](const PlaybackStream& entry) {
        return entry.index == stream.index && entry.applicationName == stream.applicationName &&
               entry.processId == stream.processId;
    });
}

// Unmutes the noted streams that are still there and muted; returns those it could not reach.
std::vector<PlaybackStream> unmuteNoted(PlaybackStreamControl& control,
                                        const std::vector<PlaybackStream>& noted) {
    if (noted.empty())
        return {};
    std::vector<PlaybackStream> current;
    try {
        current = control.playbackStreams();
    } catch (const SoundServerError&) {
        return noted;
    }
    std::vector<PlaybackStream> failed;
    for (const auto& stream : current) {
        if (!stream.muted || !isNoted(stream, noted))
            continue;
        try {
            control.setMuted(stream.index, false);
        } catch (const SoundServerError&) {
            failed.push_back(stream);
        }
    }
    return failed;
}

} // namespace

void SinkInputMuteEngine::unmuteAll() {
    std::lock_guard lock(m_mutex);
    auto noted = m_muted;
    noted.insert(noted.end(), m_leftovers.begin(), m_leftovers.end());
    auto failed = unmuteNoted(*m_control, noted);
    m_muted.clear();
    m_leftovers.clear();
    if (failed.empty())
        QFile::remove(m_stateFile);
    else
        writeStateFile(m_stateFile, failed, m_ownProcessId);
}

void SinkInputMuteEngine::restoreLeftovers(PlaybackStreamControl& control, const QString& stateFile) {
    // The streams of a copy that still runs are that copy's to unmute.
    if (writerIsRunning(stateFile))
        return;
    auto leftovers = readStateFile(stateFile);
    if (leftovers.empty()) {
        QFile::remove(stateFile);
        return;
    }
    if (!unmuteNoted(control, leftovers).empty())
        return;
    QFile::remove(stateFile);
}

QString SinkInputMuteEngine::defaultStateFile() {
    auto stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    if (stateHome.isEmpty())
        stateHome = QDir::homePath() + "/.local/state";
    return stateHome + "/" + appDisplayName() + "/muted-playback.json";
}
