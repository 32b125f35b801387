#pragma once

#include "Audio/TapEngineInvalidating.h"
#include "Platform/AudioServer/PlaybackStreamControl.h"

#include <QFuture>
#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Preferences;
class QTimer;
class SerialQueue;
template <class T> class Outcome;

// Silences other applications' playback while the user dictates and restores it afterwards. Building
// and tearing down a mute run on their own queue, each under a watchdog: one that fires turns muting
// off until the next launch, so a hung sound server never holds up a dictation.
class SystemAudioMuter : public QObject {
    Q_OBJECT

public:
    // Safe from any thread; throws on failure.
    using EngineFactory = std::function<std::shared_ptr<TapEngineInvalidating>()>;
    static constexpr std::chrono::milliseconds kBluetoothHold{3200};

    // Muting of the sound server's other playback streams through `streams`, recorded in the state file.
    static EngineFactory mutingOtherStreams(std::shared_ptr<PlaybackStreamControl> streams);

    SystemAudioMuter(Preferences& preferences, EngineFactory engineFactory,
                     std::shared_ptr<SerialQueue> coreAudioQueue, std::chrono::milliseconds operationTimeout,
                     QObject* parent = nullptr);
    ~SystemAudioMuter() override;

    // Finishes once the mute is in place, has failed or timed out, or at once when there is nothing to do.
    QFuture<void> mute();
    void unmute(bool afterBluetoothInput);
    // Unmutes, on the sound server queue, what an earlier run recorded in the state file and left muted.
    void restoreLeftovers(std::shared_ptr<PlaybackStreamControl> streams);

    bool isDisabledForSession() const { return m_disabledForSession; }

private:
    void beginEngineCreation();
    void engineCreationFinished(uint64_t id, const Outcome<std::shared_ptr<TapEngineInvalidating>>& result);
    void releaseEngine();
    void engineReleaseFinished(uint64_t id);
    void startCreationWatchdog(uint64_t id);
    void startReleaseWatchdog(uint64_t id);
    void resumeCreationWaiters();
    void tearDown(std::shared_ptr<TapEngineInvalidating> engine);
    void cancelPendingUnmute();

    Preferences& m_preferences;
    std::shared_ptr<TapEngineInvalidating> m_engine;
    std::shared_ptr<SerialQueue> m_coreAudioQueue;
    EngineFactory m_engineFactory;
    std::chrono::milliseconds m_operationTimeout;
    uint64_t m_lastID = 0;
    std::optional<uint64_t> m_creationID;
    std::vector<std::shared_ptr<QPromise<void>>> m_creationWaiters;
    std::optional<uint64_t> m_releaseID;
    bool m_wantsMuted = false;
    bool m_disabledForSession = false;
    QTimer* m_pendingUnmute = nullptr;
    bool m_loggedFailure = false;
};
