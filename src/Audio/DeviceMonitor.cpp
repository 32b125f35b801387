/*
 * Keeps the main thread's copy of the recordable inputs and the default input. start() reads one
 * snapshot, then subscribes to sound server events on the serial queue. Each event posts a
 * refresh() to this object. refresh() runs the snapshot provider on the queue and hands the result
 * to apply() through deliver(). apply() replaces the state and emits the signals.
 */
#include "Audio/DeviceMonitor.h"

#include "Core/Deliver.h"
#include "Core/Outcome.h"
#include "Core/SerialQueue.h"

DeviceMonitor::DeviceMonitor(SnapshotProvider snapshotProvider, std::shared_ptr<SoundServerDevices> listeners,
                             QObject* parent)
    : QObject(parent), m_snapshotProvider(std::move(snapshotProvider)), m_listeners(std::move(listeners)),
      m_queue(std::make_unique<SerialQueue>()) {}

DeviceMonitor::~DeviceMonitor() {
    // The queue first: a listener installation still queued finishes before it is undone.
    m_queue.reset();
    // The token is set only once installListeners() has run, so nothing is unsubscribed when there
    // were no listeners.
    if (m_listenerToken)
        m_listeners->unsubscribe(*m_listenerToken);
}

void DeviceMonitor::start() {
    if (m_started)
        return;
    m_started = true;
    // The first read announces no routing change.
    refresh(false);
    if (!m_listeners)
        return;
    // The subscription is queued behind the initial snapshot read that refresh() just queued.
    m_queue->run<void>([this](QPromise<void>&) { installListeners(); });
}

void DeviceMonitor::installListeners() {
    m_listenerToken = m_listeners->subscribe([this](SoundServerEvent event) {
        // A SourceListChanged event refreshes the inputs without routingChanged; any other event,
        // such as a default change, also emits routingChanged.
        bool notifyRouting = event != SoundServerEvent::SourceListChanged;
        // Runs until unsubscribe() in the destructor, so the monitor is alive here; a post that is
        // still queued when it goes is discarded with it.
        runOnMain(this, [this, notifyRouting] { refresh(notifyRouting); });
    });
}

void DeviceMonitor::refresh(bool notifyRouting) {
    auto snapshot = m_queue->run<std::optional<AudioDeviceSnapshot>>(
        [provider = m_snapshotProvider](QPromise<std::optional<AudioDeviceSnapshot>>& promise) {
            promise.addResult(provider());
        });
    deliver(snapshot, this,
            [this, notifyRouting](const Outcome<std::optional<AudioDeviceSnapshot>>& outcome) {
                // A failed read and a provider returning nothing both count as no devices, which
                // clears the state.
                apply(outcome.hasValue() ? outcome.value() : std::nullopt, notifyRouting);
            });
}

void DeviceMonitor::apply(const std::optional<AudioDeviceSnapshot>& snapshot, bool notifyRouting) {
    m_inputs = snapshot ? snapshot->inputs : QList<AudioInputDevice>{};
    m_defaultInputID = snapshot ? snapshot->defaultInputID : std::nullopt;
    // Needs both a default id and a non-empty list, but the default id may belong to a monitor
    // source that is not among the inputs.
    m_isAudioAvailable = m_defaultInputID.has_value() && !m_inputs.isEmpty();
    // Both signals are emitted on every apply, even when nothing changed.
    Q_EMIT inputsChanged();
    Q_EMIT isAudioAvailableChanged(m_isAudioAvailable);
    if (notifyRouting)
        Q_EMIT routingChanged();
}

std::optional<AudioInputDevice> DeviceMonitor::device(const QString& uid) const {
    for (const auto& input : m_inputs)
        if (input.uid == uid)
            return input;
    return std::nullopt;
}

std::optional<AudioInputDevice> DeviceMonitor::effectiveDevice(const std::optional<QString>& uid) const {
    // An unlisted uid falls back to the default input instead of failing.
    if (uid)
        if (auto listed = device(*uid))
            return listed;
    // Also ends in nullopt when the default id is not among the inputs, for example a monitor
    // default.
    if (!m_defaultInputID)
        return std::nullopt;
    for (const auto& input : m_inputs)
        if (input.id == *m_defaultInputID)
            return input;
    return std::nullopt;
}

uint32_t transportType(const QString& bus) {
    // Matching is exact, so "Bluetooth" gives 0.
    if (bus == "bluetooth")
        return kTransportBluetooth;
    if (bus == "usb")
        return kTransportUSB;
    if (bus == "pci")
        return kTransportPCI;
    if (bus == "firewire")
        return kTransportFireWire;
    return 0;
}

AudioDeviceSnapshot audioDeviceSnapshot(const SoundServerState& state) {
    AudioDeviceSnapshot snapshot;
    for (const auto& source : state.sources) {
        // This is checked before the monitor filter, so a monitor source can still be the default.
        if (source.name == state.defaultSourceName)
            snapshot.defaultInputID = source.index;
        if (!source.isMonitor)
            snapshot.inputs.push_back(
                {source.index, source.name, source.description, transportType(source.bus)});
    }
    return snapshot;
}

DeviceMonitor::SnapshotProvider defaultAudioDeviceSnapshot(std::shared_ptr<SoundServerDevices> server) {
    return [server = std::move(server)]() -> std::optional<AudioDeviceSnapshot> {
        auto state = server->snapshot();
        if (!state)
            return std::nullopt;
        return audioDeviceSnapshot(*state);
    };
}
