/*
 * Plays the dictation event sounds as freedesktop theme events through one libcanberra context,
 * created in the constructor and destroyed with the player.
 */
#include "Platform/Sounds/CanberraSoundPlayer.h"

#include <canberra.h>

CanberraSoundPlayer::CanberraSoundPlayer() {
    // On failure the context stays null, which turns every later play into a no-op.
    if (ca_context_create(&m_context) != CA_SUCCESS) {
        m_context = nullptr;
        return;
    }
    ca_context_change_props(m_context, CA_PROP_APPLICATION_NAME, "Orlavine", CA_PROP_APPLICATION_ID,
                            "com.talmoren.orlavine", nullptr);
    // The result of opening is not checked; a context that failed to open makes later plays fail
    // without notice.
    ca_context_open(m_context);
}

CanberraSoundPlayer::~CanberraSoundPlayer() {
    if (m_context)
        ca_context_destroy(m_context);
}

// The "bell" fallback covers values outside the three enumerators.
const char* CanberraSoundPlayer::eventId(SystemSound sound) {
    switch (sound) {
    case SystemSound::Tink:
        return "audio-volume-change";
    case SystemSound::Pop:
        return "message";
    case SystemSound::Funk:
        return "dialog-warning";
    }
    return "bell";
}

void CanberraSoundPlayer::play(SystemSound sound) {
    if (!m_context)
        return;
    // "volatile" lets the sound server keep the sample in its cache for a while, so repeated
    // sounds need not be reloaded from the theme.
    ca_context_play(m_context, 0, CA_PROP_EVENT_ID, eventId(sound), CA_PROP_CANBERRA_CACHE_CONTROL,
                    "volatile", nullptr);
}
