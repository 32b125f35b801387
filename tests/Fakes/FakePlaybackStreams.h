/*
 * Keeps playback streams and per-group saved mute flags in memory, logs each mute change as
 * "mute:<index>" or "unmute:<index>", and lets startStream() tell watchers about a new stream.
 * listFailure makes the listing and saved-mute calls throw, and failMutingIndex makes muting that
 * one index throw. One recursive mutex guards all of it, so a watcher called from startStream()
 * may call back into setMuted() or playbackStreams() on the same thread.
 */
#pragma once

#include "Platform/AudioServer/PlaybackStreamControl.h"

#include <QStringList>
#include <map>
#include <mutex>
#include <optional>

class FakePlaybackStreams final : public PlaybackStreamControl {
public:
    std::vector<PlaybackStream> playbackStreams() override {
        std::lock_guard lock(m_mutex);
        if (listFailure)
            throw SoundServerError(*listFailure);
        return streams;
    }
    void setMuted(uint32_t index, bool muted) override {
        std::lock_guard lock(m_mutex);
        // Only muting fails for this index, and the failed mute is not logged; unmuting it still
        // goes through.
        if (muted && failMutingIndex == index)
            throw SoundServerError("SetSinkInputMute failed (Access denied)");
        setMutedLocked(index, muted);
    }
    int watchNewStreams(NewStreamHandler handler) override {
        std::lock_guard lock(m_mutex);
        // Tokens start at 1 and are not reused after unwatch.
        m_handlers.emplace(++m_lastToken, std::move(handler));
        return m_lastToken;
    }
    void unwatch(int token) override {
        std::lock_guard lock(m_mutex);
        m_handlers.erase(token);
    }
    // Same effect as setMuted, but failMutingIndex is not checked.
    void requestMuted(uint32_t index, bool muted) override {
        std::lock_guard lock(m_mutex);
        setMutedLocked(index, muted);
    }

    SavedMutes savedMutes() override {
        std::lock_guard lock(m_mutex);
        if (listFailure)
            throw SoundServerError(*listFailure);
        return saved;
    }
    void restoreSavedMutes(const SavedMutes& mutes) override {
        std::lock_guard lock(m_mutex);
        if (listFailure)
            throw SoundServerError(*listFailure);
        for (const auto& [group, muted] : mutes) {
            // A true flag is stored, and a false one removes the group's entry instead of storing
            // false.
            if (muted)
                saved[group] = muted;
            else
                saved.erase(group);
        }
    }

    // A client starts playing.
    void startStream(const PlaybackStream& stream) {
        std::lock_guard lock(m_mutex);
        streams.push_back(stream);
        // The stream is appended before watchers run, so they can already find it in
        // playbackStreams().
        for (auto& [token, handler] : m_handlers)
            handler(stream);
    }
    int watcherCount() {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_handlers.size());
    }
    bool isMuted(uint32_t index) {
        std::lock_guard lock(m_mutex);
        for (const auto& stream : streams)
            if (stream.index == index)
                return stream.muted;
        // An unknown index reads as unmuted.
        return false;
    }

    std::vector<PlaybackStream> streams;
    std::optional<QString> listFailure;
    std::optional<uint32_t> failMutingIndex;
    // The groups' saved flags.
    SavedMutes saved;
    QStringList calls;

private:
    // As module-stream-restore does, a stream's mute is saved for its group.
    void setMutedLocked(uint32_t index, bool muted) {
        // Logged even when no stream has this index.
        calls << QString("%1:%2").arg(muted ? "mute" : "unmute").arg(index);
        for (auto& stream : streams)
            if (stream.index == index) {
                stream.muted = muted;
                // A stream with an empty group changes only its own flag; for a grouped stream,
                // unmuting stores false here rather than erasing the entry as restoreSavedMutes
                // does.
                if (!stream.savedGroup.isEmpty())
                    saved[stream.savedGroup] = muted;
            }
    }

    std::recursive_mutex m_mutex;
    std::map<int, NewStreamHandler> m_handlers;
    int m_lastToken = 0;
};
