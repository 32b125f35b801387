/*
 * Exercises DeviceMonitor with a snapshot provider that counts its calls and returns a
 * mutex-guarded snapshot, and with an optional fake sound server whose events the monitor can
 * subscribe to. startAndSettle starts the monitor and waits for the first inputsChanged and, when
 * listeners are on, for the subscription. Tests cover the availability rules, exact-UID lookup
 * with fallback to the default, which server events emit routingChanged, single start,
 * unsubscribing on destruction, and the free functions that turn server state into snapshots and
 * map bus names to transport codes.
 */
#include "Audio/DeviceMonitor.h"
#include "Fakes/FakeSoundServerDevices.h"
#include "Support/TestSupport.h"

#include <QSignalSpy>
#include <atomic>
#include <gtest/gtest.h>

namespace {

// The default id 3 in the fixture's snapshot points to the USB mic.
const AudioInputDevice kMic{3, "alsa_input.usb-mic", "USB Mic", kTransportUSB};
const AudioInputDevice kHeadset{7, "bluez_source.headset", "Headset", kTransportBluetooth};

class DeviceMonitorTest : public ::testing::Test {
protected:
    // Without listeners the server pointer is nullptr, so server events never reach the monitor.
    // The counter is atomic and the snapshot is read under the lock so that provider calls do not
    // race with setSnapshot on the test thread.
    std::unique_ptr<DeviceMonitor> makeMonitor(bool withListeners = true) {
        m_withListeners = withListeners;
        auto monitor = std::make_unique<DeviceMonitor>(
            [this]() -> std::optional<AudioDeviceSnapshot> {
                ++m_snapshots;
                std::lock_guard lock(m_mutex);
                return m_snapshot;
            },
            withListeners ? m_server : nullptr);
        return monitor;
    }
    void setSnapshot(std::optional<AudioDeviceSnapshot> snapshot) {
        std::lock_guard lock(m_mutex);
        m_snapshot = std::move(snapshot);
    }
    // Exactly one inputsChanged marks the first refresh; with listeners it also waits until the
    // monitor has subscribed, so later events are not missed.
    void startAndSettle(DeviceMonitor& monitor) {
        QSignalSpy applied(&monitor, &DeviceMonitor::inputsChanged);
        monitor.start();
        ASSERT_TRUE(waitUntil([&] { return applied.count() == 1; }));
        if (m_withListeners) {
            ASSERT_TRUE(waitUntil([&] { return m_server->subscriberCount() > 0; }));
        }
    }

    std::shared_ptr<FakeSoundServerDevices> m_server = std::make_shared<FakeSoundServerDevices>();
    std::atomic<int> m_snapshots{0};
    bool m_withListeners = true;
    std::mutex m_mutex;
    std::optional<AudioDeviceSnapshot> m_snapshot = AudioDeviceSnapshot{{kMic, kHeadset}, 3};
};

TEST_F(DeviceMonitorTest, PublishesNothingBeforeStart) {
    auto monitor = makeMonitor();
    EXPECT_TRUE(monitor->inputs().isEmpty());
    EXPECT_FALSE(monitor->isAudioAvailable());
    EXPECT_EQ(m_snapshots, 0);
}

// available is true only when the snapshot is readable, lists an input and names a default id; the
// default need not be listed, as the defaultZeroUnlisted row shows. An unreadable snapshot
// publishes an empty list.
struct AvailabilityCase {
    const char* name;
    std::optional<AudioDeviceSnapshot> snapshot;
    bool available;
};

class DeviceMonitorAvailability : public DeviceMonitorTest,
                                  public ::testing::WithParamInterface<AvailabilityCase> {};

TEST_P(DeviceMonitorAvailability, FollowsTheDefaultInputAndTheList) {
    setSnapshot(GetParam().snapshot);
    auto monitor = makeMonitor(false);
    startAndSettle(*monitor);
    EXPECT_EQ(monitor->isAudioAvailable(), GetParam().available);
    EXPECT_EQ(monitor->inputs(),
              GetParam().snapshot ? GetParam().snapshot->inputs : QList<AudioInputDevice>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceMonitorAvailability,
    ::testing::Values(AvailabilityCase{"listed", AudioDeviceSnapshot{{kMic}, 3}, true},
                      AvailabilityCase{"noInputs", AudioDeviceSnapshot{{}, 3}, false},
                      AvailabilityCase{"noDefault", AudioDeviceSnapshot{{kMic}, std::nullopt}, false},
                      AvailabilityCase{"defaultZeroUnlisted", AudioDeviceSnapshot{{kMic}, 0}, true},
                      AvailabilityCase{"unreadable", std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Lookup by UID is exact and case-sensitive; effectiveDevice falls back to the default for an
// unknown or absent UID, and yields nothing once the default id (99 here) is not among the inputs.
TEST_F(DeviceMonitorTest, FindsDevicesByExactUidAndFallsBackToTheDefault) {
    auto monitor = makeMonitor(false);
    startAndSettle(*monitor);
    EXPECT_EQ(monitor->device("bluez_source.headset"), kHeadset);
    EXPECT_EQ(monitor->device("BLUEZ_SOURCE.HEADSET"), std::nullopt);
    EXPECT_EQ(monitor->effectiveDevice(QString("bluez_source.headset")), kHeadset);
    EXPECT_EQ(monitor->effectiveDevice(QString("unplugged")), kMic);
    EXPECT_EQ(monitor->effectiveDevice(std::nullopt), kMic);

    monitor->apply(AudioDeviceSnapshot{{kHeadset}, 99}, false);
    EXPECT_EQ(monitor->effectiveDevice(std::nullopt), std::nullopt);
    EXPECT_EQ(monitor->effectiveDevice(QString("unplugged")), std::nullopt);
}

// A source-list change refreshes the inputs and availability without a routing signal. Each of the
// three default and connection events emits routingChanged, and the handler confirms that the new
// values are stored before the signal. Inputs and availability count 1 + 3 = 4 emissions, since
// every refresh publishes both.
TEST_F(DeviceMonitorTest, DefaultChangesSignalRoutingAndListChangesDoNot) {
    auto monitor = makeMonitor();
    startAndSettle(*monitor);
    ASSERT_EQ(m_server->subscriberCount(), 1);
    QSignalSpy routing(monitor.get(), &DeviceMonitor::routingChanged);
    QSignalSpy inputs(monitor.get(), &DeviceMonitor::inputsChanged);
    QSignalSpy availability(monitor.get(), &DeviceMonitor::isAudioAvailableChanged);

    setSnapshot(AudioDeviceSnapshot{{kMic}, 3});
    m_server->send(SoundServerEvent::SourceListChanged);
    ASSERT_TRUE(waitUntil([&] { return inputs.count() == 1; }));
    EXPECT_EQ(monitor->inputs(), QList<AudioInputDevice>{kMic});
    EXPECT_EQ(availability.count(), 1);
    EXPECT_EQ(routing.count(), 0);

    bool valuesAssignedFirst = false;
    QObject::connect(monitor.get(), &DeviceMonitor::routingChanged, [&] {
        valuesAssignedFirst = monitor->defaultInputID() == 7u && monitor->inputs().size() == 2;
    });
    setSnapshot(AudioDeviceSnapshot{{kMic, kHeadset}, 7});
    for (auto event : {SoundServerEvent::DefaultSourceChanged, SoundServerEvent::DefaultSinkChanged,
                       SoundServerEvent::ConnectionChanged})
        m_server->send(event);
    ASSERT_TRUE(waitUntil([&] { return routing.count() == 3; }));
    EXPECT_TRUE(valuesAssignedFirst);
    // Every refresh publishes both values, changed or not.
    EXPECT_EQ(inputs.count(), 4);
    EXPECT_EQ(availability.count(), 4);
}

// A second start takes no new snapshot and adds no subscription.
TEST_F(DeviceMonitorTest, StartsOnce) {
    auto monitor = makeMonitor();
    startAndSettle(*monitor);
    monitor->start();
    QCoreApplication::processEvents();
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(m_snapshots, 1);
    EXPECT_EQ(m_server->subscriberCount(), 1);
}

// Without listeners a server event triggers no refresh, so the provider runs only once.
TEST_F(DeviceMonitorTest, WithoutListenersTakesOneSnapshotOnly) {
    auto monitor = makeMonitor(false);
    startAndSettle(*monitor);
    m_server->send(SoundServerEvent::DefaultSourceChanged);
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(m_snapshots, 1);
    EXPECT_EQ(m_server->subscriberCount(), 0);
}

// Destruction unsubscribes; the later event must reach nothing.
TEST_F(DeviceMonitorTest, StopsListeningWhenDestroyed) {
    auto monitor = makeMonitor();
    startAndSettle(*monitor);
    ASSERT_EQ(m_server->subscriberCount(), 1);
    monitor.reset();
    EXPECT_EQ(m_server->subscriberCount(), 0);
    m_server->send(SoundServerEvent::DefaultSourceChanged);
    QCoreApplication::processEvents();
}

// Monitor sources (the last field true) are left out of the list, bus strings map to transport
// codes, and an empty bus gives 0. The default source is resolved by name, so a monitor can still
// be the default, and an unknown name gives no default.
TEST(AudioDeviceSnapshot, ListsSourcesOtherThanMonitorsWithTheirTransport) {
    SoundServerState state{{{0, "vsink.monitor", "Monitor of Speaker", "", true},
                            {1, "alsa_input.pci", "Built-in Mic", "pci", false},
                            {2, "bluez_source.xx", "Headset", "bluetooth", false},
                            {3, "remapped", "Virtual", "", false}},
                           "vsink.monitor",
                           "vsink"};
    auto snapshot = audioDeviceSnapshot(state);
    EXPECT_EQ(snapshot.inputs,
              (QList<AudioInputDevice>{{1, "alsa_input.pci", "Built-in Mic", kTransportPCI},
                                       {2, "bluez_source.xx", "Headset", kTransportBluetooth},
                                       {3, "remapped", "Virtual", 0}}));
    // A monitor chosen as default input is still the default, though not listed.
    EXPECT_EQ(snapshot.defaultInputID, 0u);
    state.defaultSourceName = "gone";
    EXPECT_EQ(audioDeviceSnapshot(state).defaultInputID, std::nullopt);
}

// Unknown or empty buses map to 0, and 0 is named "unknown"; both Bluetooth codes are named
// "bluetooth".
TEST(AudioDeviceSnapshot, MapsBusesToTransportCodesAndBack) {
    const struct {
        const char* bus;
        uint32_t code;
        const char* name;
    } table[] = {{"bluetooth", kTransportBluetooth, "bluetooth"},
                 {"usb", kTransportUSB, "usb"},
                 {"pci", kTransportPCI, "pci"},
                 {"firewire", kTransportFireWire, "firewire"},
                 {"", 0, "unknown"},
                 {"isa", 0, "unknown"}};
    for (const auto& row : table) {
        EXPECT_EQ(transportType(row.bus), row.code) << row.bus;
        EXPECT_EQ(transportName(row.code), row.name) << row.bus;
    }
    EXPECT_EQ(transportName(kTransportBluetoothLE), "bluetooth");
}

// With no server state the provider yields nothing; once state exists, its default source name
// "mic" resolves to id 4.
TEST(AudioDeviceSnapshot, ComesFromTheServerOrNotAtAll) {
    auto server = std::make_shared<FakeSoundServerDevices>();
    auto provider = defaultAudioDeviceSnapshot(server);
    EXPECT_EQ(provider(), std::nullopt);
    server->state = SoundServerState{{{4, "mic", "Mic", "usb", false}}, "mic", "speaker"};
    EXPECT_EQ(provider(), (AudioDeviceSnapshot{{{4, "mic", "Mic", kTransportUSB}}, 4}));
}

} // namespace
