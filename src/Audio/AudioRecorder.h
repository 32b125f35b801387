#pragma once

#include "Platform/AudioServer/AudioInputEngine.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class DeviceMonitor;
class Preferences;
class RecordingSignalPath;
class SerialQueue;

// A finished recording; whoever receives it owns the file.
struct RecordingResult {
    QString path;
    double durationSeconds = 0;

    bool operator==(const RecordingResult&) const = default;
};

class AudioRecorderError : public std::exception {
public:
    enum class Kind { EngineStartFailed, DeviceSelectionFailed };

    static AudioRecorderError engineStartFailed(const QString& message) {
        return {Kind::EngineStartFailed, message};
    }
    static AudioRecorderError deviceSelectionFailed(const QString& message) {
        return {Kind::DeviceSelectionFailed, message};
    }

    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }
    QString description() const {
        return (m_kind == Kind::EngineStartFailed ? "Audio engine failed to start: "
                                                  : "Couldn't select input device: ") +
               m_message;
    }
    const char* what() const noexcept override { return m_utf8.c_str(); }

    bool operator==(const AudioRecorderError& other) const {
        return m_kind == other.m_kind && m_message == other.m_message;
    }

private:
    AudioRecorderError(Kind kind, QString message)
        : m_kind(kind), m_message(std::move(message)), m_utf8(description().toStdString()) {}

    Kind m_kind;
    QString m_message;
    std::string m_utf8;
};

// Records the chosen input (or the default one) into a temporary 16 kHz mono WAV file, one dictation
// at a time. Between recordings the engine stays warm (connected, with no record stream, so the
// microphone does not show as in use); it is rebuilt after a routing change while idle and warm, after a
// start that hangs, and after a Bluetooth recording. Nothing here waits on the sound server: the
// engine's work runs on its queue.
class AudioRecorder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)

public:
    using EngineFactory = std::function<std::shared_ptr<AudioInputEngine>()>;
    static constexpr std::chrono::milliseconds kStartTimeout{5000};

    // microphoneAuthorized: whether recording is allowed now (read by prewarm()). The factory makes the
    // engine that records, again after a routing change.
    AudioRecorder(Preferences& preferences, DeviceMonitor& deviceMonitor,
                  std::function<bool()> microphoneAuthorized, EngineFactory engineFactory,
                  QObject* parent = nullptr);
    ~AudioRecorder() override;

    // Connects ahead of the first press, on the engine's queue; finishes when that is done or skipped.
    QFuture<void> prewarm();
    // Fails with AudioRecorderError, or with AudioFileError when the file cannot be created.
    // Does nothing while recording or starting.
    QFuture<void> start();
    std::optional<RecordingResult> stop();
    // Ends a recording without a result and deletes its file.
    void cancel();

    bool isRecording() const { return m_isRecording; }
    // Whether the input of the latest start attempt was Bluetooth.
    bool lastInputWasBluetooth() const { return m_lastInputWasBluetooth; }
    bool didPrewarm() const { return m_didPrewarm; }

Q_SIGNALS:
    void levels(float level);
    void bandLevels(const QList<float>& bands);
    void isRecordingChanged(bool isRecording);
    // The input died under a running recording (the sound server went away); the recording is still
    // running, and stop() hands over what was captured.
    void recordingInterrupted();

private:
    enum class StartOutcome { Started, Failed, TimedOut };

    struct StartAttempt;

    bool isBluetoothInput() const;
    QString chosenSource() const;
    // In the private recordings folder; throws AudioFileError when that folder is refused.
    QString makeRecordingURL() const;
    void startEngine(const std::shared_ptr<StartAttempt>& attempt);
    void finishStart(StartOutcome outcome, const QString& failure, StartAttempt& attempt);
    void resetEngine();
    void installConfigChangeObserver();
    void handleRoutingChange();
    void setRecording(bool recording);
    void dropRecordingFile();

    Preferences& m_preferences;
    DeviceMonitor& m_deviceMonitor;
    std::function<bool()> m_microphoneAuthorized;
    EngineFactory m_engineFactory;
    std::shared_ptr<AudioInputEngine> m_engine;
    std::shared_ptr<SerialQueue> m_engineQueue;
    // The converter, the file and the analyser of the recording in progress, shared with the tap.
    std::shared_ptr<RecordingSignalPath> m_signalPath;
    std::optional<QString> m_outputURL;
    std::chrono::steady_clock::time_point m_startedAt;
    bool m_isRecording = false;
    // From the call of start() to the end of its race.
    bool m_isStarting = false;
    bool m_isPrewarming = false;
    bool m_lastInputWasBluetooth = false;
    bool m_didPrewarm = false;
};
