#include "Audio/AudioRecorder.h"

#include "Audio/AudioArchive.h"
#include "Audio/DeviceMonitor.h"
#include "Audio/RecordingSignalPath.h"
#include "Core/Async.h"
#include "Core/BundleInfo.h"
#include "Core/Logger.h"
#include "Storage/Preferences.h"

#include <QDir>
#include <QTimer>
#include <QUuid>
#include <thread>

namespace {

// 48000 gives "48000.0"; a fractional rate keeps its digits.
QString decimalWithFraction(double value) {
    auto text = QString::number(value, 'g', QLocale::FloatingPointShortest);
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
    m_engine = m_engineFactory();
    m_engineQueue = std::make_shared<SerialQueue>();
    installConfigChangeObserver();
    connect(
        &m_deviceMonitor, &DeviceMonitor::routingChanged, this, [this] { handleRoutingChange(); },
        Qt::QueuedConnection);
}

AudioRecorder::~AudioRecorder() {
    m_engine->setConfigurationChangeHandler({});
    m_engine->removeTap();
    if (m_signalPath)
        m_signalPath->close();
}

bool AudioRecorder::isBluetoothInput() const {
    auto device = m_deviceMonitor.effectiveDevice(m_preferences.inputDeviceUID());
    return device &&
           (device->transportType == kTransportBluetooth || device->transportType == kTransportBluetoothLE);
}

void AudioRecorder::selectInputDevice() {
    std::optional<AudioInputDevice> device;
    if (auto uid = m_preferences.inputDeviceUID())
        device = m_deviceMonitor.device(*uid);
    try {
        // An unset or unplugged choice records from the default input, whatever the engine had before.
        m_engine->selectDevice(device ? device->uid : QString());
    } catch (const AudioEngineError& error) {
        throw AudioRecorderError::deviceSelectionFailed(error.description());
    }
}

QString AudioRecorder::makeRecordingURL() const {
    auto directory = QDir::tempPath() + "/" + appDisplayName();
    QDir().mkpath(directory);
    return directory + "/rec-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ".wav";
}

void AudioRecorder::prewarm() {
    // Warming a stream that records would pause it.
    if (m_didPrewarm || m_isRecording || m_isStarting)
        return;
    if (!m_microphoneAuthorized())
        return;
    if (isBluetoothInput()) {
        Logger::shared().info("Audio prewarm skipped: input is Bluetooth (preserves A2DP music quality)");
        return;
    }
    try {
        selectInputDevice();
    } catch (const AudioRecorderError& error) {
        Logger::shared().warn("Audio prewarm device select failed: " + error.description());
        return;
    }
    auto format = m_engine->inputFormat();
    if (!(format.sampleRate > 0)) {
        Logger::shared().warn("Audio prewarm skipped: hardware sample rate is 0");
        return;
    }
    auto startedAt = std::chrono::steady_clock::now();
    try {
        m_engine->start();
    } catch (const AudioEngineError& error) {
        Logger::shared().warn("Audio prewarm engine.start failed: " + error.description());
        return;
    }
    m_engine->pause();
    m_didPrewarm = true;
    Logger::shared().info(QString::asprintf("Audio prewarmed: hw=%.0fHz ch=%d (start/pause %.0fms)",
                                            format.sampleRate, format.channels,
                                            secondsSince(startedAt) * 1000));
}

QFuture<void> AudioRecorder::start() {
    if (m_isRecording)
        return QtFuture::makeReadyFuture();
    if (!m_deviceMonitor.isAudioAvailable())
        return makeFailedFuture<void>(AudioRecorderError::engineStartFailed(
            "Audio devices are unavailable. Wait a moment and try again; if it continues, restart the sound "
            "server."));
    m_lastInputWasBluetooth = isBluetoothInput();
    try {
        selectInputDevice();
    } catch (const AudioRecorderError& error) {
        return makeFailedFuture<void>(error);
    }
    auto format = m_engine->inputFormat();
    if (!(format.sampleRate > 0))
        return makeFailedFuture<void>(
            AudioRecorderError::engineStartFailed("Hardware sample rate is 0 — microphone unavailable."));

    auto url = makeRecordingURL();
    std::unique_ptr<WavFileWriter> file;
    try {
        file = std::make_unique<WavFileWriter>(url);
    } catch (const AudioFileError& error) {
        return makeFailedFuture<void>(error);
    }
    m_outputURL = url;
    m_signalPath = std::make_shared<RecordingSignalPath>(
        SampleRateConverter::make(format.sampleRate, format.channels), std::move(file),
        [this](float value) { runOnMain(this, [this, value] { Q_EMIT levels(value); }); },
        [this](std::vector<float> bands) {
            runOnMain(this,
                      [this, bands = QList<float>(bands.begin(), bands.end())] { Q_EMIT bandLevels(bands); });
        });
    m_isStarting = true;
    m_engine->removeTap();
    m_engine->installTap(
        [path = m_signalPath](const float* frames, std::size_t count) { path->process(frames, count); });

    auto device = m_deviceMonitor.effectiveDevice(m_preferences.inputDeviceUID());
    Logger::shared().info("Engine starting: input=" + (device ? device->name : QString("default")) +
                          " transport=" + QString::number(device ? device->transportType : 0) +
                          " hwRate=" + decimalWithFraction(format.sampleRate) +
                          "Hz hwCh=" + QString::number(format.channels));

    // The engine's start races a timer: a start that hangs must not hang the dictation.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto decided = std::make_shared<bool>(false);
    auto engine = m_engine;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, timer, decided, promise, format, engine] {
        timer->deleteLater();
        if (*decided)
            return;
        *decided = true;
        finishStart(StartOutcome::TimedOut, {}, format, engine, *promise);
    });
    timer->start(kStartTimeout);
    auto engineStart = m_engineQueue->run<void>([engine](QPromise<void>&) { engine->start(); });
    deliver(engineStart, this, [this, timer, decided, promise, format, engine](const Outcome<void>& outcome) {
        if (*decided)
            return;
        *decided = true;
        timer->stop();
        timer->deleteLater();
        if (outcome.hasValue()) {
            finishStart(StartOutcome::Started, {}, format, engine, *promise);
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
        finishStart(StartOutcome::Failed, failure, format, engine, *promise);
    });
    return promise->future();
}

void AudioRecorder::finishStart(StartOutcome outcome, const QString& failure, const AudioStreamFormat& format,
                                const std::shared_ptr<AudioInputEngine>& engine, QPromise<void>& promise) {
    m_isStarting = false;
    if (outcome == StartOutcome::Started) {
        m_startedAt = std::chrono::steady_clock::now();
        setRecording(true);
        Logger::shared().info("Recording started: hw=" + decimalWithFraction(format.sampleRate) +
                              "Hz ch=" + QString::number(format.channels) + " → 16kHz mono");
        promise.finish();
        return;
    }
    engine->removeTap();
    dropRecordingFile();
    AudioRecorderError error = AudioRecorderError::engineStartFailed(failure);
    if (outcome == StartOutcome::TimedOut) {
        auto device = m_deviceMonitor.effectiveDevice(m_preferences.inputDeviceUID());
        Logger::shared().warn("engine.start() timed out after 5s. Resetting audio stack. Last input=" +
                              (device ? device->name : QString("?")) +
                              " transport=" + QString::number(device ? device->transportType : 0));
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
    m_engine->removeTap();
    double duration = secondsSince(m_startedAt);
    setRecording(false);
    auto url = m_outputURL;
    if (m_signalPath)
        m_signalPath->close();
    m_signalPath.reset();
    m_outputURL.reset();

    if (isBluetoothInput()) {
        // Releasing the input lets the headset leave its hands-free profile.
        auto oldEngine = m_engine;
        auto oldQueue = m_engineQueue;
        oldEngine->setConfigurationChangeHandler({});
        m_engine = m_engineFactory();
        m_engineQueue = std::make_shared<SerialQueue>();
        m_didPrewarm = false;
        installConfigChangeObserver();
        oldQueue->run<void>([oldEngine](QPromise<void>&) { oldEngine->stop(); });
        retire(std::move(oldQueue), std::move(oldEngine));
    } else {
        m_engineQueue->run<void>([engine = m_engine](QPromise<void>&) { engine->pause(); });
    }
    Logger::shared().info(QString::asprintf("Recording stopped: %.2fs", duration));
    if (!url)
        return std::nullopt;
    return RecordingResult{*url, duration};
}

void AudioRecorder::cancel() {
    if (m_isRecording) {
        m_engine->removeTap();
        m_engine->stop();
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
    retire(std::move(m_engineQueue), std::move(m_engine));
    m_engine = m_engineFactory();
    m_engineQueue = std::make_shared<SerialQueue>();
    m_didPrewarm = false;
    installConfigChangeObserver();
}

void AudioRecorder::installConfigChangeObserver() {
    // Cleared before the engine is let go and in the destructor, so the recorder is alive here.
    m_engine->setConfigurationChangeHandler([this] { runOnMain(this, [this] { handleRoutingChange(); }); });
}

void AudioRecorder::handleRoutingChange() {
    // A start in flight holds its tap on this engine: replacing it would leave the recording on an
    // engine nobody stops.
    if (m_isRecording || m_isStarting) {
        Logger::shared().warn("Audio routing changed during active recording; leaving engine in place");
        return;
    }
    if (!m_didPrewarm)
        return;
    Logger::shared().info("Audio routing changed — invalidating prewarmed engine so next press rebinds to "
                          "current default device");
    resetEngine();
}

void AudioRecorder::setRecording(bool recording) {
    if (m_isRecording == recording)
        return;
    m_isRecording = recording;
    Q_EMIT isRecordingChanged(recording);
}
