#pragma once

#include "Platform/Keyboard/X11Keys.h"

#include <QFuture>
#include <QPromise>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

// One text typed through XTest. A character the keyboard layout has is its key with Shift or AltGr as
// needed; the others go on spare keycodes, remapped to their keysyms. Toolkits read the new mapping only
// when they translate the keys, so a remap stays until the focused window answers a _NET_WM_PING sent
// after the keys: it answers once it has translated everything before it.
class XTestTextTyping final : public QObject {
    Q_OBJECT

public:
    // How long the focused window may take to answer before the spare keycodes are restored regardless.
    static constexpr std::chrono::seconds kAnswerBound{5};

    // `display` is ours alone and outlives the typing.
    XTestTextTyping(Display* display, const QString& text, QObject* parent = nullptr);
    ~XTestTextTyping() override;

    QFuture<bool> future() { return m_promise.future(); }
    // Main thread, once, when no other typing runs. Nothing is typed when some character can be typed
    // neither way, or the spare keycodes are needed and the focused window does not answer pings.
    void start();

Q_SIGNALS:
    // After the future's result.
    void finished();

private:
    struct Stroke {
        KeyCode keycode = 0;
        unsigned int modifiers = 0;
    };
    // Keys typed under one remapping of the spare keycodes.
    struct Batch {
        std::vector<Stroke> strokes;
        std::vector<std::pair<KeyCode, KeySym>> remaps;
    };

    bool plan();
    std::optional<Window> pingableFocusWindow() const;
    void typeNextBatch();
    void press(const Stroke& stroke);
    void sendPing();
    void readAnswers();
    void restoreSpareKeycodes();
    void finish(bool typed);

    Display* m_display;
    std::vector<char32_t> m_text;
    std::vector<Batch> m_batches;
    size_t m_next = 0;
    // The width of the keyboard mapping, with which a spare keycode gets its NoSymbols back.
    int m_keysymsPerKeycode = 0;
    KeyCode m_shift = 0;
    KeyCode m_levelThree = 0;
    unsigned int m_levelThreeMask = 0;
    bool m_capsLocked = false;
    std::optional<Window> m_pingTarget;
    long m_pingToken = 0;
    std::unique_ptr<QSocketNotifier> m_answers;
    QTimer m_answerBound;
    std::vector<KeyCode> m_remapped;
    QPromise<bool> m_promise;
};
