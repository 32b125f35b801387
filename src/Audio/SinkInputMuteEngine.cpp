#include "Audio/SinkInputMuteEngine.h"

#include "App/BundleInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>

namespace {

void writeStateFile(const QString& path, const std::vector<PlaybackStream>& streams) {
    QJsonArray list;
    for (const auto& stream : streams)
        list.append(QJsonObject{{"index", static_cast<qint64>(stream.index)},
                                {"application", stream.applicationName},
                                {"processId", static_cast<qint64>(stream.processId)}});
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(QJsonObject{{"streams", list}}).toJson(QJsonDocument::Compact));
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

} // namespace

SinkInputMuteEngine::SinkInputMuteEngine(std::shared_ptr<PlaybackStreamControl> control, QString stateFile,
                                         int64_t ownProcessId)
    : m_control(std::move(control)), m_stateFile(std::move(stateFile)) {
    std::vector<PlaybackStream> targets;
    for (const auto& stream : m_control->playbackStreams())
        if (!stream.muted && stream.processId != ownProcessId)
            targets.push_back(stream);
    // Written before muting: a crash in between leaves at worst a note about streams still playing.
    writeStateFile(m_stateFile, targets);
    try {
        for (const auto& stream : targets) {
            m_control->setMuted(stream.index, true);
            m_muted.push_back(stream);
        }
    } catch (...) {
        unmuteAll();
        throw;
    }
}

SinkInputMuteEngine::~SinkInputMuteEngine() {
    stop();
}

void SinkInputMuteEngine::stop() {
    if (m_stopped)
        return;
    m_stopped = true;
    unmuteAll();
}

void SinkInputMuteEngine::unmuteAll() {
    std::vector<PlaybackStream> failed;
    for (const auto& stream : m_muted) {
        try {
            m_control->setMuted(stream.index, false);
        } catch (const SoundServerError&) {
            failed.push_back(stream);
        }
    }
    m_muted.clear();
    if (failed.empty())
        QFile::remove(m_stateFile);
    else
        writeStateFile(m_stateFile, failed);
}

void SinkInputMuteEngine::restoreLeftovers(PlaybackStreamControl& control, const QString& stateFile) {
    auto leftovers = readStateFile(stateFile);
    if (leftovers.empty()) {
        QFile::remove(stateFile);
        return;
    }
    try {
        for (const auto& stream : control.playbackStreams()) {
            bool named = std::any_of(leftovers.begin(), leftovers.end(), [&](const PlaybackStream& leftover) {
                return leftover.index == stream.index && leftover.applicationName == stream.applicationName &&
                       leftover.processId == stream.processId;
            });
            if (named && stream.muted)
                control.setMuted(stream.index, false);
        }
    } catch (const SoundServerError&) {
        return;
    }
    QFile::remove(stateFile);
}

QString SinkInputMuteEngine::defaultStateFile() {
    auto stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    if (stateHome.isEmpty())
        stateHome = QDir::homePath() + "/.local/state";
    return stateHome + "/" + appDisplayName() + "/muted-playback.json";
}
