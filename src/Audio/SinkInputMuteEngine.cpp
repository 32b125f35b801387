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

// Notification sounds last a moment, and muting one is what the server would keep for every later one.
constexpr auto kEventRole = "event";

QJsonObject stateObject(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

void writeStateFile(const QString& path, const SinkInputMuteEngine::MuteState& state) {
    QJsonArray streams;
    for (const auto& stream : state.streams)
        streams.append(QJsonObject{{"index", static_cast<qint64>(stream.index)},
                                   {"application", stream.applicationName},
                                   {"processId", static_cast<qint64>(stream.processId)}});
    QJsonObject saved;
    for (const auto& [group, muted] : state.savedMutes)
        saved[group] = muted ? QJsonValue(*muted) : QJsonValue(QJsonValue::Null);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(QJsonObject{{"writer", QCoreApplication::applicationPid()},
                                         {"streams", streams},
                                         {"savedMutes", saved}})
                   .toJson(QJsonDocument::Compact));
    file.commit();
}

SinkInputMuteEngine::MuteState readStateFile(const QString& path) {
    auto object = stateObject(path);
    SinkInputMuteEngine::MuteState state;
    for (const auto& value : object.value("streams").toArray()) {
        auto entry = value.toObject();
        state.streams.push_back({static_cast<uint32_t>(entry.value("index").toInteger()),
                                 entry.value("application").toString(), entry.value("processId").toInteger(),
                                 true});
    }
    auto saved = object.value("savedMutes").toObject();
    for (auto it = saved.begin(); it != saved.end(); ++it)
        state.savedMutes[it.key()] = it.value().isBool() ? std::optional(it.value().toBool()) : std::nullopt;
    return state;
}

bool writerIsRunning(const QString& path) {
    auto writer = stateObject(path).value("writer").toInteger();
    if (writer <= 0 || writer == QCoreApplication::applicationPid())
        return false;
    return ::kill(static_cast<pid_t>(writer), 0) == 0 || errno == EPERM;
}

// A stream is the one noted only while its index, application and process all match: after a server
// restart the indexes start again and name other clients' streams.
bool isNoted(const PlaybackStream& stream, const std::vector<PlaybackStream>& noted) {
    return std::any_of(noted.begin(), noted.end(), [&](const PlaybackStream& entry) {
        return entry.index == stream.index && entry.applicationName == stream.applicationName &&
               entry.processId == stream.processId;
    });
}

// Unmutes the noted streams that are still there and muted, then puts back the saved flags of their
// groups; returns what it could not reach.
SinkInputMuteEngine::MuteState restore(PlaybackStreamControl& control,
                                       const SinkInputMuteEngine::MuteState& noted) {
    SinkInputMuteEngine::MuteState failed;
    if (!noted.streams.empty()) {
        std::vector<PlaybackStream> current;
        try {
            current = control.playbackStreams();
        } catch (const SoundServerError&) {
            return noted;
        }
        for (const auto& stream : current) {
            if (!stream.muted || !isNoted(stream, noted.streams))
                continue;
            try {
                control.setMuted(stream.index, false);
            } catch (const SoundServerError&) {
                failed.streams.push_back(stream);
            }
        }
    }
    try {
        control.restoreSavedMutes(noted.savedMutes);
    } catch (const SoundServerError&) {
        failed.savedMutes = noted.savedMutes;
    }
    return failed;
}

void merge(SinkInputMuteEngine::MuteState& into, const SinkInputMuteEngine::MuteState& from) {
    into.streams.insert(into.streams.end(), from.streams.begin(), from.streams.end());
    // The earlier run's flag is the one from before any mute.
    for (const auto& [group, muted] : from.savedMutes)
        into.savedMutes[group] = muted;
}

} // namespace

SinkInputMuteEngine::SinkInputMuteEngine(std::shared_ptr<PlaybackStreamControl> control, QString stateFile,
                                         int64_t ownProcessId)
    : m_control(std::move(control)), m_stateFile(std::move(stateFile)), m_ownProcessId(ownProcessId),
      m_leftovers(readStateFile(m_stateFile)) {
    // What the server saved before this mute touched anything.
    m_savedBefore = m_control->savedMutes();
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
    return m_muted.streams;
}

bool SinkInputMuteEngine::shouldMute(const PlaybackStream& stream) const {
    return !stream.muted && stream.processId != m_ownProcessId && stream.role != kEventRole;
}

bool SinkInputMuteEngine::record(const PlaybackStream& stream) {
    std::lock_guard lock(m_mutex);
    for (const auto& muted : m_muted.streams)
        if (muted.index == stream.index)
            return false;
    m_muted.streams.push_back(stream);
    if (!stream.savedGroup.isEmpty() && !m_muted.savedMutes.contains(stream.savedGroup)) {
        auto before = m_savedBefore.find(stream.savedGroup);
        m_muted.savedMutes[stream.savedGroup] = before == m_savedBefore.end() ? std::nullopt : before->second;
    }
    // An earlier run's leftovers that could not be restored yet stay in the file.
    auto noted = m_muted;
    merge(noted, m_leftovers);
    writeStateFile(m_stateFile, noted);
    return true;
}

void SinkInputMuteEngine::stop() {
    if (m_stopped)
        return;
    m_stopped = true;
    m_control->unwatch(m_watch);
    unmuteAll();
}

void SinkInputMuteEngine::unmuteAll() {
    std::lock_guard lock(m_mutex);
    auto noted = m_muted;
    merge(noted, m_leftovers);
    auto failed = restore(*m_control, noted);
    m_muted = {};
    m_leftovers = {};
    if (failed.streams.empty() && failed.savedMutes.empty())
        QFile::remove(m_stateFile);
    else
        writeStateFile(m_stateFile, failed);
}

void SinkInputMuteEngine::restoreLeftovers(PlaybackStreamControl& control, const QString& stateFile) {
    // The streams of a copy that still runs are that copy's to unmute.
    if (writerIsRunning(stateFile))
        return;
    auto failed = restore(control, readStateFile(stateFile));
    if (failed.streams.empty() && failed.savedMutes.empty())
        QFile::remove(stateFile);
}

QString SinkInputMuteEngine::defaultStateFile() {
    auto stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    if (stateHome.isEmpty())
        stateHome = QDir::homePath() + "/.local/state";
    return stateHome + "/" + appDisplayName() + "/muted-playback.json";
}
