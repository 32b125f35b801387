/*
 * Stands in for the audio input engine: public fields decide whether start() succeeds, throws or
 * blocks, and the test pushes frames into the installed tap with feed(). m_mutex guards the call
 * log, the handlers and the release flag, while m_tapMutex guards only the tap, so installing,
 * removing and feeding the tap never touch the call-log lock. A hanging start() or inputFormat()
 * waits on m_released until release(), which the destructor also calls, so no waiter is left
 * blocked. Calls are logged as "select:<name>", "start", "warm" and "stop".
 */
#pragma once

#include "Platform/AudioServer/AudioInputEngine.h"

#include <QStringList>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

// An input engine whose start can succeed, fail or hang, and whose tap is fed by the test.
class FakeAudioInputEngine final : public AudioInputEngine {
public:
    enum class StartBehaviour { Succeed, Fail, Hang };

    explicit FakeAudioInputEngine(AudioStreamFormat format = {48000, 2}) : m_format(format) {}
    ~FakeAudioInputEngine() override { release(); }

    void selectDevice(const QString& sourceName) override {
        std::lock_guard lock(m_mutex);
        // A set selectFailure throws before anything is logged, so a failed selection leaves no
        // "select:" entry.
        if (selectFailure)
            throw AudioEngineError(*selectFailure);
        m_calls << "select:" + sourceName;
    }
    AudioStreamFormat inputFormat() override {
        std::unique_lock lock(m_mutex);
        // The wait gives up m_mutex while blocked, so other calls still proceed; it returns at
        // once if release() already ran.
        if (hangFormatQuery)
            m_released.wait(lock, [this] { return m_isReleased; });
        return m_format;
    }
    void installTap(Tap tap) override {
        std::lock_guard lock(m_tapMutex);
        m_tap = std::move(tap);
    }
    void removeTap() override {
        std::lock_guard lock(m_tapMutex);
        m_tap = nullptr;
    }
    void start() override {
        std::unique_lock lock(m_mutex);
        m_calls << "start";
        // Under Fail, "start" is logged and then the error is thrown, so a failed start still
        // shows in calls(); under Hang it is logged before blocking until release().
        if (startBehaviour == StartBehaviour::Fail)
            throw AudioEngineError(startFailure);
        if (startBehaviour == StartBehaviour::Hang)
            m_released.wait(lock, [this] { return m_isReleased; });
    }
    void warmUp() override {
        std::lock_guard lock(m_mutex);
        m_calls << "warm";
        // warmUp throws like start under Fail, but under Hang it returns at once.
        if (startBehaviour == StartBehaviour::Fail)
            throw AudioEngineError(startFailure);
    }
    void stop() override { record("stop"); }
    void setConfigurationChangeHandler(std::function<void()> handler) override {
        std::lock_guard lock(m_mutex);
        m_configurationChanged = std::move(handler);
    }

    // Audio-thread side: hands frames to the tap, as the sound server's thread would.
    bool feed(const std::vector<float>& interleaved) {
        std::lock_guard lock(m_tapMutex);
        // Without a tap the frames are dropped, and false tells the test nothing was delivered.
        if (!m_tap)
            return false;
        // The tap gets a frame count of samples divided by channels: 960 floats with the default
        // two channels arrive as 480 frames, and any remainder is dropped by integer division.
        m_tap(interleaved.data(), interleaved.size() / static_cast<size_t>(m_format.channels));
        return true;
    }
    void setStreamLostHandler(std::function<void()> handler) override {
        std::lock_guard lock(m_mutex);
        m_streamLost = std::move(handler);
    }
    // The sound server goes away under a running stream.
    void loseStream() {
        std::lock_guard lock(m_mutex);
        // The handler runs with m_mutex held, and that mutex is not recursive, so a handler that
        // calls another locking method here, such as calls(), would block.
        if (m_streamLost)
            m_streamLost();
    }
    void changeConfiguration() {
        std::lock_guard lock(m_mutex);
        if (m_configurationChanged)
            m_configurationChanged();
    }
    // Lets a hanging start return.
    void release() {
        {
            std::lock_guard lock(m_mutex);
            // The flag is set under the lock so a waiter cannot check it between the set and the
            // notify; it stays true, so any later hang returns at once.
            m_isReleased = true;
        }
        m_released.notify_all();
    }
    QStringList calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    bool hasTap() {
        std::lock_guard lock(m_tapMutex);
        return static_cast<bool>(m_tap);
    }

    // Knobs the test sets before the code under test runs.
    StartBehaviour startBehaviour = StartBehaviour::Succeed;
    QString startFailure = "Connection refused";
    std::optional<QString> selectFailure;
    // inputFormat() waits for release() as a server that does not answer would.
    bool hangFormatQuery = false;

private:
    void record(const QString& call) {
        std::lock_guard lock(m_mutex);
        m_calls << call;
    }

    // Fixed at construction, which is why feed() may read channels without taking m_mutex.
    const AudioStreamFormat m_format;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_isReleased = false;
    QStringList m_calls;
    std::function<void()> m_configurationChanged;
    std::function<void()> m_streamLost;
    std::mutex m_tapMutex;
    Tap m_tap;
};
