/*
 * Records the chosen input into a private WAV file: an input engine delivers frames to a tap
 * feeding a signal path that converts the rate and writes the file, emitting level signals on the
 * main thread. Every call that may wait on the sound server runs on a serial queue belonging to
 * the current engine, and its result is delivered back to the main thread. start races that queued
 * work against a timeout through a shared StartAttempt, and only the first side to decide acts. A
 * timed-out start, a stop on a Bluetooth input, or a routing change after a warm-up replaces the
 * engine and its queue and lets the old pair go on a detached thread.
 */
#include "Audio/AudioRecorder.h"

#include "Audio/AudioArchive.h"
#include "Audio/DeviceMonitor.h"
#include "Audio/RecordingSignalPath.h"
#include "Core/Deliver.h"
#include "Core/FailedFuture.h"
#include "Core/Logger.h"
#include "Core/Outcome.h"
#include "Core/SerialQueue.h"
#include "Platform/Files/OwnerOnlyFiles.h"
#include "Storage/Preferences.h"

#include <QDir>
#include <QTimer>
#include <QUuid>
#include <thread>

namespace {

// 48000 gives "48000.0"; a fractional rate keeps its digits.
QString decimalWithFraction(double value) {
    auto text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // The 'e' check leaves exponent forms alone: 48000 gives "48000.0", 44100.5 stays "44100.5",
    // 1e+06 gets nothing appended.
    if (!text.contains('.') && !text.contains('e'))
        text += ".0";
    return text;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An engine whose queue may still be busy (a start that hangs) is let go off the main thread, so
// waiting for that queue never blocks the caller.
void retire(std::shared_ptr<SerialQueue> queue, std::shared_ptr<AudioInputEngine> engine) {
    // The thread holds the last references, so any wait in their destructors happens off the
    // caller. The queue is released before the engine.
    std::thread([queue = std::move(queue), engine = std::move(engine)]() mutable {
        queue.reset();
        engine.reset();
    }).detach();
}

} // namespace

AudioRecorder::AudioRecorder(Preferences& preferences, DeviceMonitor& deviceMonitor,
                             std::function<bool()> microphoneAuthorized, EngineFactory engineFactory,
                             QObject* parent)
    : QObject(parent), m_preferences(preferences), m_deviceMonitor(deviceMonitor),
      m_microphoneAuthorized(std::move(microphoneAuthorized)), m_engineFactory(std::move(engineFactory)) {
    // Each engine comes with its own queue; both are always replaced together.
    m_engine = m_engineFactory();
    m_engineQueue = std::make_shared<SerialQueue>();
    installConfigChangeObserver();
    // Queued, so a routing change is handled after the current main-thread work finishes.
    connect(
        &m_deviceMonitor, &DeviceMonitor::routingChanged, this, [this] { handleRoutingChange(); },
        Qt::QueuedConnection);
}

AudioRecorder::~AudioRecorder() {
    // Handlers are cleared first so the engine cannot call back into a recorder being destroyed.
    m_engine->setConfigurationChangeHandler({});
    m_engine->setStreamLostHandler({});
    m_engine->removeTap();
    if (m_signalPath)
        m_signalPath->close();
}

bool AudioRecorder::isBluetoothInput() const {
    // Both Bluetooth transport codes count; an unknown device is not Bluetooth.
    auto device = m_deviceMonitor.effectiveDevice(m_preferences.inputDeviceUID());
    return device &&
           (device->transportType == kTransportBluetooth || device->transportType == kTransportBluetoothLE);
}

// The chosen input while it is plugged in, else the server's default (an empty name).
QString AudioRecorder::chosenSource() const {
    // A chosen input that is unplugged falls through to the empty name, meaning the server's
    // default.
    if (auto uid = m_preferences.inputDeviceUID())
        if (auto device = m_deviceMonitor.device(*uid))
            return device->uid;
    return {};
}

QString AudioRecorder::makeRecordingURL() const {
    auto directory = recordingsFolder();
    if (directory.isEmpty())
        throw AudioFileError("No private folder for recordings could be made.");
    if (auto refused = preparePrivateDirectory(directory))
        throw AudioFileError(*refused + ".");
    // The rec- prefix and .wav suffix match the pattern sweepLeftovers looks for.
    return directory + "/rec-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ".wav";
}

namespace {

void selectDevice(AudioInputEngine& engine, const QString& source) {
    try {
        engine.selectDevice(source);
    } catch (const AudioEngineError& error) {
        // Rewrapped so callers see the recorder's error kind.
        throw AudioRecorderError::deviceSelectionFailed(error.description());
    }
}

struct Prewarm {
    // The line to log when the warm-up did not happen.
    std::optional<QString> skipped;
    AudioStreamFormat format{};
    double milliseconds = 0;
};

// On the engine's queue: everything here may wait on the sound server.
Prewarm warmUp(AudioInputEngine& engine, const QString& source) {
    try {
        selectDevice(engine, source);
    } catch (const AudioRecorderError& error) {
        return {"Audio prewarm device select failed: " + error.description()};
    }
    auto format = engine.inputFormat();
    // Written as !(> 0) so a NaN rate is rejected along with zero.
    if (!(format.sampleRate > 0))
        return {"Audio prewarm skipped: hardware sample rate is 0"};
    auto startedAt = std::chrono::steady_clock::now();
    try {
        engine.warmUp();
    } catch (const AudioEngineError& error) {
        return {"Audio prewarm engine.start failed: " + error.description()};
    }
    // Only the warm-up call itself is timed, not the device selection.
    return {std::nullopt, format, secondsSince(startedAt) * 1000};
}

} // namespace

QFuture<void> AudioRecorder::prewarm() {
    // A recording's engine is as warm as it gets.
    if (m_didPrewarm || m_isPrewarming || m_isRecording || m_isStarting)
        return QtFuture::makeReadyFuture();
    // Without microphone authorization the hardware is not touched.
    if (!m_microphoneAuthorized())
        return QtFuture::makeReadyFuture();
    if (isBluetoothInput()) {
        Logger::shared().info("Audio prewarm skipped: input is Bluetooth (preserves A2DP music quality)");
        return QtFuture::makeReadyFuture();
    }
    m_isPrewarming = true;
    // The caller's future finishes when the result is delivered, whether or not the warm-up
    // worked.
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    auto warming =
        m_engineQueue->run<Prewarm>([engine = m_engine, source = chosenSource()](QPromise<Prewarm>& promise) {
            promise.addResult(warmUp(*engine, source));
        });
    deliver(warming, this, [this, done, engine = m_engine](const Outcome<Prewarm>& outcome) {
        m_isPrewarming = false;
        done->finish();
        // An engine replaced meanwhile is cold, whatever happened to the old one.
        if (engine != m_engine || !outcome.hasValue())
            return;
        const auto& result = outcome.value();
        if (result.skipped) {
            Logger::shared().warn(*result.skipped);
            return;
        }
        // Set only by a completed warm-up; handleRoutingChange resets the engine only when this is
        // set.
        m_didPrewarm = true;
        Logger::shared().info(QString::asprintf("Audio prewarmed: hw=%.0fHz ch=%d (start/pause %.0fms)",
                                                result.format.sampleRate, result.format.channels,
                                                result.milliseconds));
    });
    return done->future();
}

// What one start() is up to; the 5-second timer and the engine's queue race to decide it.
struct AudioRecorder::StartAttempt {
    QPromise<void> promise;
    std::shared_ptr<AudioInputEngine> engine;
    std::shared_ptr<SerialQueue> queue;
    // Parented to the recorder and deleted by decide, whichever side decides.
    QTimer* timer = nullptr;
    bool decided = false;
    AudioStreamFormat format;

    // False when the other side of the race decided already.
    bool decide() {
        // The first caller wins; every later call returns false and does nothing.
        if (decided)
            return false;
        decided = true;
        timer->stop();
        timer->deleteLater();
        return true;
    }
};

QFuture<void> AudioRecorder::start() {
    // A call while a start is in flight returns a finished future, not that start's.
    if (m_isRecording || m_isStarting)
        return QtFuture::makeReadyFuture();
    if (!m_deviceMonitor.isAudioAvailable())
        return makeFailedFuture<void>(AudioRecorderError::engineStartFailed(
            "Audio devices are unavailable. Wait a moment and try again; if it continues, restart the sound "
            "server."));
    m_lastInputWasBluetooth = isBluetoothInput();
    m_isStarting = true;

    // The start races a timer, from the first question to the sound server on: a server that hangs
    // must not hang the dictation.
    auto attempt = std::make_shared<StartAttempt>();
    attempt->promise.start();
    attempt->engine = m_engine;
    attempt->queue = m_engineQueue;
    attempt->timer = new QTimer(this);
    attempt->timer->setSingleShot(true);
    attempt->timer->setTimerType(Qt::PreciseTimer);
    // Fires only when the queue has not decided first.
    connect(attempt->timer, &QTimer::timeout, this, [this, attempt] {
        if (attempt->decide())
            finishStart(StartOutcome::TimedOut, {}, *attempt);
    });
    // Armed before any queued work, so a hanging device selection is covered too.
    attempt->timer->start(kStartTimeout);

    auto prepared = attempt->queue->run<AudioStreamFormat>(
        [engine = attempt->engine, source = chosenSource()](QPromise<AudioStreamFormat>& promise) {
            selectDevice(*engine, source);
            promise.addResult(engine->inputFormat());
        });
    deliver(prepared, this, [this, attempt](const Outcome<AudioStreamFormat>& outcome) {
        // The timeout already decided; this late result is ignored.
        if (attempt->decided)
            return;
        // An outcome without value or error counts as cancelled.
        if (!outcome.hasValue()) {
            attempt->decide();
            m_isStarting = false;
            attempt->promise.setException(
                outcome.hasError()
                    ? outcome.error()
                    : std::make_exception_ptr(AudioRecorderError::engineStartFailed("Cancelled.")));
            attempt->promise.finish();
            return;
        }
        attempt->format = outcome.value();
        // The timer keeps running through startEngine, so the engine's own start is raced too.
        startEngine(attempt);
    });
    return attempt->promise.future();
}

void AudioRecorder::startEngine(const std::shared_ptr<StartAttempt>& attempt) {
    const auto& format = attempt->format;
    // Failing decides the race here, which stops and deletes the timer.
    auto fail = [&](std::exception_ptr error) {
        attempt->decide();
        m_isStarting = false;
        attempt->promise.setException(std::move(error));
        attempt->promise.finish();
    };
    if (!(format.sampleRate > 0)) {
        fail(std::make_exception_ptr(
            AudioRecorderError::engineStartFailed("Hardware sample rate is 0 — microphone unavailable.")));
        return;
    }
    QString url;
    std::unique_ptr<WavFileWriter> file;
    try {
        // The file is created before the tap is installed; on failure neither exists.
        url = makeRecordingURL();
        file = std::make_unique<WavFileWriter>(url);
    } catch (const AudioFileError&) {
        fail(std::current_exception());
        return;
    }
    // Kept before the engine starts, so the failure and cancel paths can delete the file.
    m_outputURL = url;
    // The level callbacks run on the audio side and hop to the main thread before emitting; bands
    // are copied into a QList first.
    m_signalPath = std::make_shared<RecordingSignalPath>(
        SampleRateConverter::make(format.sampleRate, format.channels), std::move(file),
        [this](float value) { runOnMain(this, [this, value] { Q_EMIT levels(value); }); },
        [this](std::vector<float> bands) {
            runOnMain(this,
                      [this, bands = QList<float>(bands.begin(), bands.end())] { Q_EMIT bandLevels(bands); });
        });
    // Any earlier tap is removed so frames reach only this attempt's path.
    attempt->engine->removeTap();
    // The tap holds its own reference to the path, so resetting m_signalPath does not free it
    // while frames still arrive.
    attempt->engine->installTap(
        [path = m_signalPath](const float* frames, std::size_t count) { path->process(frames, count); });

    auto device = m_deviceMonitor.effectiveDevice(m_preferences.inputDeviceUID());
    Logger::shared().info("Engine starting: input=" + (device ? device->name : QString("default")) +
                          " transport=" + transportName(device ? device->transportType : 0) +
                          " hwRate=" + decimalWithFraction(format.sampleRate) +
                          "Hz hwCh=" + QString::number(format.channels));

    auto engineStart =
        attempt->queue->run<void>([engine = attempt->engine](QPromise<void>&) { engine->start(); });
    deliver(engineStart, this, [this, attempt](const Outcome<void>& outcome) {
        // Lost to the timeout, which has already removed the tap, dropped the file and reset the
        // engine.
        if (!attempt->decide())
            return;
        if (outcome.hasValue()) {
            finishStart(StartOutcome::Started, {}, *attempt);
            return;
        }
        QString failure = "Cancelled.";
        try {
            if (outcome.hasError())
                outcome.rethrow();
        } catch (const AudioEngineError& error) {
            failure = error.description();
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        finishStart(StartOutcome::Failed, failure, *attempt);
    });
}

void AudioRecorder::finishStart(StartOutcome outcome, const QString& failure, StartAttempt& attempt) {
    // Reached only after decide() returned true, so once per attempt.
    m_isStarting = false;
    auto& promise = attempt.promise;
    const auto& format = attempt.format;
    if (outcome == StartOutcome::Started) {
        // Timed from here, so the recorded duration leaves out the start's wait.
        m_startedAt = std::chrono::steady_clock::now();
        setRecording(true);
        Logger::shared().info("Recording started: hw=" + decimalWithFraction(format.sampleRate) +
                              "Hz ch=" + QString::number(format.channels) + " → 16kHz mono");
        promise.finish();
        return;
    }
    attempt.engine->removeTap();
    dropRecordingFile();
    AudioRecorderError error = AudioRecorderError::engineStartFailed(failure);
    if (outcome == StartOutcome::TimedOut) {
        auto device = m_deviceMonitor.effectiveDevice(m_preferences.inputDeviceUID());
        Logger::shared().warn("engine.start() timed out after 5s. Resetting audio stack. Last input=" +
                              (device ? device->name : QString("?")) +
                              " transport=" + transportName(device ? device->transportType : 0));
        // The timed-out engine may still be stuck on its queue; it is retired off the main thread
        // and a fresh pair takes its place.
        resetEngine();
        error =
            AudioRecorderError::engineStartFailed("Audio engine wedged — reset. Press the shortcut again.");
    }
    promise.setException(std::make_exception_ptr(error));
    promise.finish();
}

// The file of a start that failed is of no use to anyone.
void AudioRecorder::dropRecordingFile() {
    if (m_signalPath)
        m_signalPath->close();
    m_signalPath.reset();
    if (m_outputURL)
        removeFileQuietly(*m_outputURL);
    m_outputURL.reset();
}

std::optional<RecordingResult> AudioRecorder::stop() {
    if (!m_isRecording)
        return std::nullopt;
    // The tap is removed before timing, so no frames arrive after the duration is measured.
    m_engine->removeTap();
    double duration = secondsSince(m_startedAt);
    setRecording(false);
    auto url = m_outputURL;
    // Closing finishes the WAV file before its path is handed on.
    if (m_signalPath)
        m_signalPath->close();
    m_signalPath.reset();
    m_outputURL.reset();

    if (isBluetoothInput()) {
        // Releasing the input lets the headset leave its hands-free profile.
        auto oldEngine = m_engine;
        auto oldQueue = m_engineQueue;
        // The old engine's handlers are cleared so its callbacks cannot reach the recorder once it
        // is replaced.
        oldEngine->setConfigurationChangeHandler({});
        oldEngine->setStreamLostHandler({});
        m_engine = m_engineFactory();
        m_engineQueue = std::make_shared<SerialQueue>();
        m_didPrewarm = false;
        installConfigChangeObserver();
        // Stopping is queued behind any work left on the old queue; the queued task keeps the
        // engine alive until it runs.
        oldQueue->run<void>([oldEngine](QPromise<void>&) { oldEngine->stop(); });
        retire(std::move(oldQueue), std::move(oldEngine));
    } else {
        // Releases the input and keeps the connection warm for the next press.
        m_engineQueue->run<void>([engine = m_engine](QPromise<void>&) { engine->stop(); });
    }
    Logger::shared().info(QString::asprintf("Recording stopped: %.2fs", duration));
    // Without a file there is nothing to return, even though recording stopped.
    if (!url)
        return std::nullopt;
    return RecordingResult{*url, duration};
}

void AudioRecorder::cancel() {
    // Unlike stop, no result is returned and the file is deleted below.
    if (m_isRecording) {
        m_engine->removeTap();
        m_engineQueue->run<void>([engine = m_engine](QPromise<void>&) { engine->stop(); });
        setRecording(false);
    }
    if (m_signalPath) {
        // A start still under way has its tap installed already.
        m_engine->removeTap();
        m_signalPath->close();
    }
    m_signalPath.reset();
    if (m_outputURL)
        removeFileQuietly(*m_outputURL);
    m_outputURL.reset();
}

void AudioRecorder::resetEngine() {
    m_engine->setConfigurationChangeHandler({});
    m_engine->setStreamLostHandler({});
    // The moved-from members are refilled on the next lines.
    retire(std::move(m_engineQueue), std::move(m_engine));
    m_engine = m_engineFactory();
    m_engineQueue = std::make_shared<SerialQueue>();
    m_didPrewarm = false;
    installConfigChangeObserver();
}

void AudioRecorder::installConfigChangeObserver() {
    // Cleared before the engine is let go and in the destructor, so the recorder is alive here.
    m_engine->setConfigurationChangeHandler([this] { runOnMain(this, [this] { handleRoutingChange(); }); });
    // The engine's raw pointer is kept to tell later whether it is still the current one.
    m_engine->setStreamLostHandler([this, engine = m_engine.get()] {
        runOnMain(this, [this, engine] {
            // Only the recording's own engine speaks for it.
            if (m_isRecording && engine == m_engine.get()) {
                Logger::shared().warn("Audio input lost during recording; ending it with what was captured");
                Q_EMIT recordingInterrupted();
            }
        });
    });
}

void AudioRecorder::handleRoutingChange() {
    // A start in flight holds its tap on this engine: replacing it would leave the recording on an
    // engine nobody stops.
    if (m_isRecording || m_isStarting) {
        Logger::shared().warn("Audio routing changed during active recording; leaving engine in place");
        return;
    }
    // A cold engine selects the chosen device at its next start anyway, so nothing needs
    // resetting.
    if (!m_didPrewarm)
        return;
    Logger::shared().info("Audio routing changed — invalidating prewarmed engine so next press rebinds to "
                          "current default device");
    resetEngine();
}

void AudioRecorder::setRecording(bool recording) {
    // The signal is emitted only on an actual change.
    if (m_isRecording == recording)
        return;
    m_isRecording = recording;
    Q_EMIT isRecordingChanged(recording);
}
