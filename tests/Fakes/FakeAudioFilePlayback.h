#pragma once

#include "Core/FailedFuture.h"
#include "Platform/AudioServer/AudioFilePlayer.h"

#include <QHash>
#include <QStringList>
#include <functional>
#include <memory>

// Players that play nothing and record what they are asked, in order: "open <path>", "play <path>",
// "pause <path>", and "close <path>" when a player is destroyed. An open gives a finished future; one of
// a path given to failOpen() records its "open" and fails with the reason given.
class FakeAudioFilePlayback final : public AudioFilePlayback {
public:
    QFuture<std::shared_ptr<AudioFilePlayer>> open(const QString& path) override {
        m_calls->append("open " + path);
        if (auto failure = m_failures.constFind(path); failure != m_failures.constEnd())
            return makeFailedFuture<std::shared_ptr<AudioFilePlayer>>(
                AudioPlaybackError(failure->toStdString()));
        auto player = std::make_shared<Player>(m_calls, path);
        m_lastStopped = player->stoppedHandler;
        return QtFuture::makeReadyFuture<std::shared_ptr<AudioFilePlayer>>(std::move(player));
    }

    // The last opened player reaches the end of its file.
    void finishPlaying() {
        if (auto stopped = m_lastStopped.lock(); stopped && *stopped)
            (*stopped)();
    }

    void failOpen(const QString& path, const QString& reason) { m_failures.insert(path, reason); }
    const QStringList& calls() const { return *m_calls; }
    void clearCalls() { m_calls->clear(); }

private:
    class Player final : public AudioFilePlayer {
    public:
        Player(std::shared_ptr<QStringList> calls, QString path)
            : m_calls(std::move(calls)), m_path(std::move(path)) {}
        ~Player() override { m_calls->append("close " + m_path); }
        void play() override { m_calls->append("play " + m_path); }
        void pause() override { m_calls->append("pause " + m_path); }
        void setStoppedHandler(std::function<void()> handler) override {
            *stoppedHandler = std::move(handler);
        }

        std::shared_ptr<std::function<void()>> stoppedHandler = std::make_shared<std::function<void()>>();

    private:
        std::shared_ptr<QStringList> m_calls;
        QString m_path;
    };

    // Shared with the players, which may outlive the fake.
    std::shared_ptr<QStringList> m_calls = std::make_shared<QStringList>();
    QHash<QString, QString> m_failures;
    std::weak_ptr<std::function<void()>> m_lastStopped;
};
