#pragma once

#include "Core/BundleInfo.h"
#include "Dictation/DictationSession.h"
#include "Dictation/QuickDictateController.h"
#include "Fakes/FakeEngineClient.h"
#include "Fakes/ScriptedQwenCleanupModelRuntime.h"
#include "Support/DictationFixture.h"
#include "Transcription/ParakeetRuntime.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>

// Mutes that count how many are in place, so a test sees whether other audio is silenced.
class CountingMutes {
public:
    SystemAudioMuter::EngineFactory factory() {
        return [this]() -> std::shared_ptr<TapEngineInvalidating> {
            std::unique_lock lock(m_mutex);
            m_opened.wait(lock, [this] { return !m_held; });
            ++m_created;
            return std::make_shared<Mute>(m_live);
        };
    }
    int live() const { return m_live; }
    int created() const { return m_created; }
    // Mutes asked for from now on wait until released.
    void hold() {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_opened.notify_all();
    }

private:
    class Mute final : public TapEngineInvalidating {
    public:
        explicit Mute(std::atomic<int>& live) : m_live(live) { ++m_live; }
        void stop() override {
            if (!m_stopped.exchange(true))
                --m_live;
        }

    private:
        std::atomic<int>& m_live;
        std::atomic<bool> m_stopped{false};
    };

    std::atomic<int> m_live{0};
    std::atomic<int> m_created{0};
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_held = false;
};

// What the speech engine answers a transcription with: a result, a failure, or nothing until the test
// finishes the request itself.
class SpeechScript {
public:
    void answer(const QJsonObject& result) {
        std::lock_guard lock(m_mutex);
        m_result = result;
        m_failure.reset();
    }
    void fail(const QString& message) {
        std::lock_guard lock(m_mutex);
        m_failure = message;
        m_result.reset();
    }
    void hold() {
        std::lock_guard lock(m_mutex);
        m_result.reset();
        m_failure.reset();
    }
    // The files handed to the engine with their sizes then.
    QList<std::pair<QString, qint64>> files() const {
        std::lock_guard lock(m_mutex);
        return m_files;
    }

    QFuture<QJsonObject> respond(const FakeEngineClient::Call& call) {
        std::lock_guard lock(m_mutex);
        const QString path = call.params.value("audioPath").toString();
        m_files.append({path, QFileInfo(path).size()});
        if (m_result)
            return FakeEngineClient::finished(*m_result);
        if (m_failure)
            return FakeEngineClient::failed(*m_failure);
        return call.promise->future();
    }

private:
    mutable std::mutex m_mutex;
    std::optional<QJsonObject> m_result;
    std::optional<QString> m_failure;
    QList<std::pair<QString, qint64>> m_files;
};

// What the Quick Dictate tests hold of the pipeline: the counted mutes, the speech engine faked at its
// client with its script, and the scripted cleanup model; built before the fixture that runs them.
struct QuickDictateParts {
    CountingMutes mutes;
    std::shared_ptr<FakeEngineClient> engine = std::make_shared<FakeEngineClient>();
    SpeechScript speech;
    std::shared_ptr<ScriptedQwenCleanupModelRuntime> cleanup =
        std::make_shared<ScriptedQwenCleanupModelRuntime>();
};

// The Quick Dictate controller's services as the application builds them, over the private sound
// server's virtual microphone, real stores and archive in this program's data folder, the speech
// engine faked at its client and the desktop faked at its seams.
class QuickDictateRig : public QuickDictateParts, public DictationFixture {
public:
    QuickDictateRig()
        : DictationFixture(Parts{
              std::make_shared<ParakeetRuntime>(engine), cleanup, std::make_shared<FakeParakeetModelFiles>(),
              [] { return std::make_shared<PulseAudioInputEngine>(); }, mutes.factory(), true}) {
        preferences.setDuckAudioDuringDictation(true);
        engine->answerAlways("speech.prepare", {});
        engine->answer = [this](const FakeEngineClient::Call& call) { return speech.respond(call); };
        setMicrophone(MicrophoneAuthorization::authorized);
    }

    ~QuickDictateRig() {
        mutes.release();
        // Requests the test left open end before the engine goes.
        for (const auto& call : engine->calls())
            if (!call.promise->future().isFinished()) {
                call.promise->future().cancel();
                call.promise->finish();
            }
    }

    QuickDictateController::Services services() {
        return {session, recorder, historyStore, preferences, archive, correctionStore, service, pasteboard};
    }

    // Speaks the text into the virtual microphone, handling events until it has been played.
    void speak(const QString& text) {
        const QString phrase = directory.file("phrase.wav");
        ASSERT_EQ(QProcess::execute("espeak-ng", {"-w", phrase, text}), 0);
        QProcess player;
        player.start("paplay", {"--latency-msec=50", "-d",
                                qEnvironmentVariable("ORLAVINE_TEST_SINK", "vsink"), phrase});
        ASSERT_TRUE(player.waitForStarted());
        ASSERT_TRUE(
            waitUntil([&] { return player.state() == QProcess::NotRunning; }, std::chrono::seconds(15)));
        EXPECT_EQ(player.exitCode(), 0);
    }

    // The folder the recorder writes its recordings to.
    static QString recordingsFolder() { return ::recordingsFolder(); }
    // Recordings left in the temporary folder.
    static QStringList temporaryRecordings() {
        return QDir(recordingsFolder()).entryList({"*.wav"}, QDir::Files);
    }

    DictationSession session{{permissions, recorder, muter}};
    // The application's one controller, as the views get it.
    QuickDictateController quickDictate{services()};
};
