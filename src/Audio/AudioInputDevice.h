#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <cstdint>
#include <optional>

// Transport codes, as four-character codes.
inline constexpr uint32_t kTransportBluetooth = 0x626c7565;   // 'blue'
inline constexpr uint32_t kTransportBluetoothLE = 0x626c6561; // 'blea'
inline constexpr uint32_t kTransportUSB = 0x75736220;         // 'usb '
inline constexpr uint32_t kTransportPCI = 0x70636920;         // 'pci '
inline constexpr uint32_t kTransportFireWire = 0x31333934;    // '1394'

// The sound server's bus name for a transport code, as log lines print it; "unknown" for any other.
inline QString transportName(uint32_t transportType) {
    switch (transportType) {
    case kTransportBluetooth:
    case kTransportBluetoothLE:
        return "bluetooth";
    case kTransportUSB:
        return "usb";
    case kTransportPCI:
        return "pci";
    case kTransportFireWire:
        return "firewire";
    default:
        return "unknown";
    }
}

// An input that can record. id is the sound server's index of the source, uid its persistent name
// (what "inputDeviceUID" stores), name its description.
struct AudioInputDevice {
    uint32_t id = 0;
    QString uid;
    QString name;
    // 0 when unknown.
    uint32_t transportType = 0;

    bool operator==(const AudioInputDevice&) const = default;
};

struct AudioDeviceSnapshot {
    QList<AudioInputDevice> inputs;
    std::optional<uint32_t> defaultInputID;

    bool operator==(const AudioDeviceSnapshot&) const = default;
};

Q_DECLARE_METATYPE(AudioInputDevice)
