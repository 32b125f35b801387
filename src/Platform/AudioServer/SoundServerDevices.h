#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// One source of the sound server, as the server lists it.
struct SoundSource {
    uint32_t index = 0;
    // Persistent across restarts and replugging.
    QString name;
    QString description;
    // The "device.bus" property ("usb", "pci", "bluetooth", ...); empty when the source has none.
    QString bus;
    // A sink's monitor: it records what the sink plays, not a microphone.
    bool isMonitor = false;

    bool operator==(const SoundSource&) const = default;
};

struct SoundServerState {
    std::vector<SoundSource> sources;
    QString defaultSourceName;
    QString defaultSinkName;

    bool operator==(const SoundServerState&) const = default;
};

enum class SoundServerEvent {
    SourceListChanged,
    DefaultSourceChanged,
    DefaultSinkChanged,
    // The server went away or came back.
    ConnectionChanged,
};

// The sound server's sources and their change notifications.
class SoundServerDevices {
public:
    using Handler = std::function<void(SoundServerEvent)>;

    virtual ~SoundServerDevices() = default;
    // Blocking, bounded and safe from any thread; nothing when the server cannot be reached.
    virtual std::optional<SoundServerState> snapshot() = 0;
    // The handler runs on a thread of the sound-server client. Returns a token for unsubscribe().
    virtual int subscribe(Handler handler) = 0;
    // Once it returns, the handler is not running and is never called again.
    virtual void unsubscribe(int token) = 0;
};
