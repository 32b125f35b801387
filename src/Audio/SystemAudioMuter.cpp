/*
 * Turns the dictation's mute and unmute calls into the creation and release of one mute engine,
 * both run on the core audio queue and handed back through deliver(). Each creation or release
 * takes a fresh id from m_lastID. A result or watchdog whose id is no longer the current one is
 * stale, and a stale engine is stopped at once. Callers of mute() wait on promises that finish
 * when the creation ends, fails or times out. An unmute after Bluetooth input keeps the engine for
 * kBluetoothHold, so a dictation started meanwhile reuses it.
 */
#include "Audio/SystemAudioMuter.h"

#include "Audio/SinkInputMuteEngine.h"
#include "Core/Deliver.h"
#include "Core/Logger.h"
#include "Core/Outcome.h"
#include "Core/SerialQueue.h"
#include "Storage/Preferences.h"

#include <QCoreApplication>
#include <QTimer>

SystemAudioMuter::SystemAudioMuter(Preferences& preferences, EngineFactory engineFactory,
                                   std::shared_ptr<SerialQueue> coreAudioQueue,
                                   std::chrono::milliseconds operationTimeout, QObject* parent)
    : QObject(parent), m_preferences(preferences), m_coreAudioQueue(std::move(coreAudioQueue)),
      m_engineFactory(std::move(engineFactory)), m_operationTimeout(operationTimeout) {}

SystemAudioMuter::EngineFactory
SystemAudioMuter::mutingOtherStreams(std::shared_ptr<PlaybackStreamControl> streams) {
    // The state file path is worked out once, when the factory is made; each engine gets this
    // process's id, so the app's own playback is left alone.
    return [streams = std::move(streams), stateFile = SinkInputMuteEngine::defaultStateFile()] {
        return std::make_shared<SinkInputMuteEngine>(streams, stateFile, QCoreApplication::applicationPid());
    };
}

void SystemAudioMuter::restoreLeftovers(std::shared_ptr<PlaybackStreamControl> streams) {
    m_coreAudioQueue->run<void>([streams = std::move(streams)](QPromise<void>&) {
        SinkInputMuteEngine::restoreLeftovers(*streams, SinkInputMuteEngine::defaultStateFile());
    });
}

// Finishes any waiting mute() futures, so none stays pending after the muter is gone.
SystemAudioMuter::~SystemAudioMuter() {
    resumeCreationWaiters();
}

QFuture<void> SystemAudioMuter::mute() {
    if (!m_preferences.duckAudioDuringDictation() || m_disabledForSession)
        return QtFuture::makeReadyFuture();
    m_wantsMuted = true;
    if (m_engine) {
        // Still muted, possibly inside a Bluetooth hold: the same mute serves this dictation.
        cancelPendingUnmute();
        return QtFuture::makeReadyFuture();
    }
    // While a release is still in flight no second engine is created, and the call ends at once.
    if (m_releaseID)
        return QtFuture::makeReadyFuture();
    auto waiter = std::make_shared<QPromise<void>>();
    waiter->start();
    m_creationWaiters.push_back(waiter);
    // Calls made while a creation runs wait on that same creation.
    if (!m_creationID)
        beginEngineCreation();
    return waiter->future();
}

void SystemAudioMuter::beginEngineCreation() {
    uint64_t id = ++m_lastID;
    m_creationID = id;
    // The factory is copied into the job, so the queue never reaches into this object.
    auto creation = m_coreAudioQueue->run<std::shared_ptr<TapEngineInvalidating>>(
        [factory = m_engineFactory](QPromise<std::shared_ptr<TapEngineInvalidating>>& promise) {
            promise.addResult(factory());
        });
    deliver(creation, this, [this, id](const Outcome<std::shared_ptr<TapEngineInvalidating>>& result) {
        engineCreationFinished(id, result);
    });
    startCreationWatchdog(id);
}

void SystemAudioMuter::engineCreationFinished(uint64_t id,
                                              const Outcome<std::shared_ptr<TapEngineInvalidating>>& result) {
    if (m_creationID != id) {
        // The watchdog gave up on this creation.
        if (result.hasValue() && result.value())
            tearDown(result.value());
        return;
    }
    m_creationID.reset();
    // A failure is logged once per muter; the waiting futures still finish, without a mute.
    if (result.hasError()) {
        if (!m_loggedFailure) {
            m_loggedFailure = true;
            Logger::shared().warn("Audio mute failed (sound server refused or unreachable): " +
                                  describeFailure(result.error()));
        }
    } else if (result.hasValue() && result.value()) {
        // unmute() may have run while the engine was being built; the engine is then stopped
        // instead of kept.
        if (!m_wantsMuted || m_disabledForSession) {
            tearDown(result.value());
        } else {
            m_engine = result.value();
            Logger::shared().info("Audio: muted other apps' audio for dictation");
        }
    }
    resumeCreationWaiters();
}

void SystemAudioMuter::startCreationWatchdog(uint64_t id) {
    QTimer::singleShot(m_operationTimeout, Qt::PreciseTimer, this, [this, id] {
        if (m_creationID != id)
            return;
        // Clearing the id makes the late result stale, so an engine that still arrives is torn
        // down.
        m_creationID.reset();
        m_disabledForSession = true;
        m_wantsMuted = false;
        Logger::shared().warn(
            "Audio mute setup exceeded the sound server timeout; muting is disabled until Orlavine restarts");
        resumeCreationWaiters();
    });
}

void SystemAudioMuter::resumeCreationWaiters() {
    auto waiters = std::move(m_creationWaiters);
    // clear() leaves the moved-from list in a known empty state for the next creation.
    m_creationWaiters.clear();
    for (auto& waiter : waiters)
        waiter->finish();
}

void SystemAudioMuter::unmute(bool afterBluetoothInput) {
    m_wantsMuted = false;
    if (!m_engine)
        return;
    // A hold that is already running keeps its timer, and the end of that timer releases the
    // engine.
    if (m_pendingUnmute)
        return;
    if (!afterBluetoothInput) {
        releaseEngine();
        return;
    }
    // Other audio stays muted while the headset switches back to its music profile.
    Logger::shared().info("Audio: holding mute through Bluetooth HFP → A2DP renegotiation");
    m_pendingUnmute = new QTimer(this);
    m_pendingUnmute->setSingleShot(true);
    m_pendingUnmute->setTimerType(Qt::PreciseTimer);
    // A mute() during the hold calls cancelPendingUnmute() and keeps using the engine.
    connect(m_pendingUnmute, &QTimer::timeout, this, [this] {
        cancelPendingUnmute();
        Logger::shared().info("Audio: releasing mute after Bluetooth route-settle delay");
        releaseEngine();
    });
    m_pendingUnmute->start(kBluetoothHold);
}

void SystemAudioMuter::cancelPendingUnmute() {
    if (!m_pendingUnmute)
        return;
    m_pendingUnmute->stop();
    // deleteLater rather than delete, because this also runs from inside the timer's own timeout
    // slot.
    m_pendingUnmute->deleteLater();
    m_pendingUnmute = nullptr;
}

void SystemAudioMuter::releaseEngine() {
    if (!m_engine)
        return;
    auto engine = std::move(m_engine);
    m_engine.reset();
    uint64_t id = ++m_lastID;
    m_releaseID = id;
    // The job holds its own reference, so the engine lives until stop() has run on the queue.
    auto release = m_coreAudioQueue->run<void>([engine](QPromise<void>&) { engine->stop(); });
    deliver(release, this, [this, id](const Outcome<void>&) { engineReleaseFinished(id); });
    startReleaseWatchdog(id);
}

void SystemAudioMuter::engineReleaseFinished(uint64_t id) {
    if (m_releaseID != id)
        return;
    m_releaseID.reset();
    Logger::shared().info("Audio: unmuted other apps' audio after dictation");
}

void SystemAudioMuter::startReleaseWatchdog(uint64_t id) {
    QTimer::singleShot(m_operationTimeout, Qt::PreciseTimer, this, [this, id] {
        if (m_releaseID != id)
            return;
        // m_releaseID stays set, so mute() returns at once even apart from the disabled flag.
        m_disabledForSession = true;
        m_wantsMuted = false;
        Logger::shared().warn("Audio mute teardown exceeded the sound server timeout; muting is disabled "
                              "until Orlavine restarts");
    });
}

void SystemAudioMuter::tearDown(std::shared_ptr<TapEngineInvalidating> engine) {
    // Fire and forget: no id and no watchdog follow this stop().
    m_coreAudioQueue->run<void>([engine = std::move(engine)](QPromise<void>&) { engine->stop(); });
}
