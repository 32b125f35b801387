#pragma once

#include "Audio/AudioInputDevice.h"
#include "Platform/AudioServer/SoundServerDevices.h"

#include <QObject>
#include <functional>
#include <memory>

class SerialQueue;

// The main thread's view of the inputs that can record, the default input and whether recording is
// possible at all; re-read whenever the sound server reports a change.
class DeviceMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<AudioInputDevice> inputs READ inputs NOTIFY inputsChanged)
    Q_PROPERTY(bool isAudioAvailable READ isAudioAvailable NOTIFY isAudioAvailableChanged)

public:
    // Safe to call from any thread; nothing when the devices cannot be read.
    using SnapshotProvider = std::function<std::optional<AudioDeviceSnapshot>()>;

    // listeners: where change notifications come from; none takes one snapshot at start() only.
    DeviceMonitor(SnapshotProvider snapshotProvider, std::shared_ptr<SoundServerDevices> listeners,
                  QObject* parent = nullptr);
    ~DeviceMonitor() override;

    void start();

    const QList<AudioInputDevice>& inputs() const { return m_inputs; }
    bool isAudioAvailable() const { return m_isAudioAvailable; }
    std::optional<uint32_t> defaultInputID() const { return m_defaultInputID; }

    std::optional<AudioInputDevice> device(const QString& uid) const;
    // The device recording will use: the one of uid when listed, else the default input.
    std::optional<AudioInputDevice> effectiveDevice(const std::optional<QString>& uid) const;

    void refresh(bool notifyRouting);
    void apply(const std::optional<AudioDeviceSnapshot>& snapshot, bool notifyRouting);

Q_SIGNALS:
    void inputsChanged();
    void isAudioAvailableChanged(bool isAudioAvailable);
    // After a change of the default input or the default output has been applied.
    void routingChanged();

private:
    void installListeners();

    QList<AudioInputDevice> m_inputs;
    bool m_isAudioAvailable = false;
    std::optional<uint32_t> m_defaultInputID;
    bool m_started = false;
    SnapshotProvider m_snapshotProvider;
    std::shared_ptr<SoundServerDevices> m_listeners;
    std::optional<int> m_listenerToken;
    std::unique_ptr<SerialQueue> m_queue;
};

// Transport code of a source's bus: Bluetooth for "bluetooth", 0 when unknown.
uint32_t transportType(const QString& bus);
// The inputs (sources other than monitors, in server order) and the default input of the server's state.
AudioDeviceSnapshot audioDeviceSnapshot(const SoundServerState& state);
// The system snapshot provider over the sound server.
DeviceMonitor::SnapshotProvider defaultAudioDeviceSnapshot(std::shared_ptr<SoundServerDevices> server);
