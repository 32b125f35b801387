/*
 * Returns the test's state as the sound server snapshot, counting each call, and delivers events
 * from send() to subscribers in ascending token order.
 */
#pragma once

#include "Platform/AudioServer/SoundServerDevices.h"

#include <map>
#include <mutex>

class FakeSoundServerDevices final : public SoundServerDevices {
public:
    std::optional<SoundServerState> snapshot() override {
        std::lock_guard lock(m_mutex);
        ++m_snapshots;
        return state;
    }
    int subscribe(Handler handler) override {
        std::lock_guard lock(m_mutex);
        /* Tokens start at 1 and are not reused after unsubscribe. */
        m_handlers.emplace(++m_lastToken, std::move(handler));
        return m_lastToken;
    }
    void unsubscribe(int token) override {
        std::lock_guard lock(m_mutex);
        m_handlers.erase(token);
    }

    void send(SoundServerEvent event) {
        /* Handlers run with the non-recursive mutex held, so a handler must not subscribe,
           unsubscribe or call any other locking method of this fake. */
        std::lock_guard lock(m_mutex);
        for (auto& [token, handler] : m_handlers)
            handler(event);
    }
    int subscriberCount() {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_handlers.size());
    }
    int snapshotCount() {
        std::lock_guard lock(m_mutex);
        return m_snapshots;
    }

    std::optional<SoundServerState> state;

private:
    std::mutex m_mutex;
    std::map<int, Handler> m_handlers;
    int m_lastToken = 0;
    int m_snapshots = 0;
};
