#include "Platform/Keyboard/XTestTextTyping.h"

#include "Core/Logger.h"
#include "Platform/Display/X11ErrorTrap.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <map>
#include <xkbcommon/xkbcommon.h>

namespace {

// Tells our pings apart from those of the window manager, answered to the same root window.
long g_lastPingToken = 0;

} // namespace

XTestTextTyping::XTestTextTyping(Display* display, const QString& text, QObject* parent)
    : QObject(parent), m_display(display) {
    for (char32_t character : text.toUcs4())
        m_text.push_back(character);
    m_answerBound.setSingleShot(true);
    connect(&m_answerBound, &QTimer::timeout, this, [this] {
        Logger::shared().warn("The focused window did not confirm the typed keys: the spare keycodes are "
                              "restored regardless");
        m_answers.reset();
        restoreSpareKeycodes();
        finish(false);
    });
    m_promise.start();
}

XTestTextTyping::~XTestTextTyping() {
    restoreSpareKeycodes();
}

void XTestTextTyping::start() {
    if (!plan()) {
        finish(false);
        return;
    }
    X11ErrorTrap trap(m_display);
    // A modifier the user still holds would change the keys, as would Caps Lock.
    releaseHeldModifiers(m_display);
    if (m_capsLocked)
        XkbLockModifiers(m_display, XkbUseCoreKbd, LockMask, 0);
    trap.sync();
    typeNextBatch();
}

bool XTestTextTyping::plan() {
    X11ErrorTrap trap(m_display);
    XkbDescPtr xkb = XkbGetMap(m_display, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (!xkb) {
        Logger::shared().warn("Typing: the keyboard mapping could not be read");
        return false;
    }
    XkbStateRec state{};
    XkbGetState(m_display, XkbUseCoreKbd, &state);
    m_capsLocked = state.locked_mods & LockMask;
    auto symbolAt = [&](KeyCode keycode, unsigned int modifiers) {
        unsigned int consumed = 0;
        KeySym keysym = NoSymbol;
        XkbTranslateKeyCode(xkb, keycode, XkbBuildCoreState(modifiers, state.group), &consumed, &keysym);
        return keysym;
    };
    m_shift = XKeysymToKeycode(m_display, XK_Shift_L);
    for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code && !m_levelThree; ++keycode) {
        if (symbolAt(KeyCode(keycode), 0) == XK_ISO_Level3_Shift && xkb->map->modmap[keycode]) {
            m_levelThree = KeyCode(keycode);
            m_levelThreeMask = xkb->map->modmap[keycode];
        }
    }
    std::vector<unsigned int> levels{0};
    if (m_shift)
        levels.push_back(ShiftMask);
    if (m_levelThree) {
        levels.push_back(m_levelThreeMask);
        if (m_shift)
            levels.push_back(ShiftMask | m_levelThreeMask);
    }
    // The first key found with the fewest modifiers. Keypad keys depend on Num Lock.
    std::map<char32_t, Stroke> layout;
    for (unsigned int modifiers : levels) {
        for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
            const KeySym keysym = symbolAt(KeyCode(keycode), modifiers);
            if (keysym == NoSymbol || IsKeypadKey(keysym) || IsModifierKey(keysym))
                continue;
            if (const char32_t character = xkb_keysym_to_utf32(xkb_keysym_t(keysym)))
                layout.emplace(character, Stroke{KeyCode(keycode), modifiers});
        }
    }
    const int first = xkb->min_key_code;
    const int count = xkb->max_key_code - xkb->min_key_code + 1;
    XkbFreeKeyboard(xkb, 0, True);

    std::vector<KeyCode> spare;
    KeySym* mapping = XGetKeyboardMapping(m_display, KeyCode(first), count, &m_keysymsPerKeycode);
    for (int index = 0; mapping && index < count; ++index) {
        bool empty = true;
        for (int level = 0; level < m_keysymsPerKeycode; ++level)
            empty = empty && mapping[index * m_keysymsPerKeycode + level] == NoSymbol;
        if (empty)
            spare.push_back(KeyCode(first + index));
    }
    if (mapping)
        XFree(mapping);

    Batch batch;
    std::map<KeySym, KeyCode> assigned;
    for (char32_t character : m_text) {
        if (auto found = layout.find(character); found != layout.end()) {
            batch.strokes.push_back(found->second);
            continue;
        }
        const KeySym keysym = xkb_utf32_to_keysym(character);
        if (keysym == NoSymbol || spare.empty()) {
            Logger::shared().warn("Typing: a character has no key and no spare keycode can take it");
            return false;
        }
        auto slot = assigned.find(keysym);
        if (slot == assigned.end()) {
            if (assigned.size() == spare.size()) {
                m_batches.push_back(std::move(batch));
                batch = {};
                assigned.clear();
            }
            slot = assigned.emplace(keysym, spare[assigned.size()]).first;
            batch.remaps.emplace_back(slot->second, keysym);
        }
        batch.strokes.push_back(Stroke{slot->second, 0});
    }
    if (!batch.strokes.empty())
        m_batches.push_back(std::move(batch));

    const bool remaps = std::any_of(m_batches.begin(), m_batches.end(),
                                    [](const Batch& each) { return !each.remaps.empty(); });
    if (remaps) {
        m_pingTarget = pingableFocusWindow();
        if (!m_pingTarget) {
            Logger::shared().warn("Typing: the focused window answers no pings, so characters outside the "
                                  "keyboard layout cannot be typed safely");
            return false;
        }
    }
    return trap.sync() == Success;
}

// The focused window or its nearest ancestor that takes part in the window manager's pings.
std::optional<Window> XTestTextTyping::pingableFocusWindow() const {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    if (focus == None || focus == PointerRoot)
        return std::nullopt;
    const Atom ping = XInternAtom(m_display, "_NET_WM_PING", False);
    const Window root = DefaultRootWindow(m_display);
    for (Window window = focus; window != None && window != root;) {
        Atom* protocols = nullptr;
        int count = 0;
        if (XGetWMProtocols(m_display, window, &protocols, &count)) {
            const bool answers = std::find(protocols, protocols + count, ping) != protocols + count;
            XFree(protocols);
            if (answers)
                return window;
        }
        Window rootReturn = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int childCount = 0;
        if (!XQueryTree(m_display, window, &rootReturn, &parent, &children, &childCount))
            return std::nullopt;
        if (children)
            XFree(children);
        window = parent;
    }
    return std::nullopt;
}

void XTestTextTyping::typeNextBatch() {
    if (m_next == m_batches.size()) {
        finish(true);
        return;
    }
    const Batch& batch = m_batches[m_next++];
    // Ended before the wait: its closing sync could read the answer, which the notifier would then miss.
    int error = Success;
    {
        X11ErrorTrap trap(m_display);
        for (const auto& [keycode, keysym] : batch.remaps) {
            KeySym levels[2] = {keysym, keysym};
            XChangeKeyboardMapping(m_display, keycode, 2, levels, 1);
            m_remapped.push_back(keycode);
        }
        for (const Stroke& stroke : batch.strokes)
            press(stroke);
        error = trap.sync();
    }
    if (error != Success) {
        Logger::shared().warn(QString("Typing failed with X error %1").arg(error));
        restoreSpareKeycodes();
        finish(false);
        return;
    }
    if (batch.remaps.empty()) {
        typeNextBatch();
        return;
    }
    sendPing();
}

void XTestTextTyping::press(const Stroke& stroke) {
    const bool shift = stroke.modifiers & ShiftMask;
    const bool levelThree = m_levelThreeMask && (stroke.modifiers & m_levelThreeMask);
    if (shift)
        XTestFakeKeyEvent(m_display, m_shift, True, CurrentTime);
    if (levelThree)
        XTestFakeKeyEvent(m_display, m_levelThree, True, CurrentTime);
    XTestFakeKeyEvent(m_display, stroke.keycode, True, CurrentTime);
    XTestFakeKeyEvent(m_display, stroke.keycode, False, CurrentTime);
    if (levelThree)
        XTestFakeKeyEvent(m_display, m_levelThree, False, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(m_display, m_shift, False, CurrentTime);
}

// Sent after the keys, the ping reaches the window behind them; toolkits answer it while they translate
// their events in order, so the answer means every key before it has been read with the spare mapping.
void XTestTextTyping::sendPing() {
    m_pingToken = ++g_lastPingToken;
    XEvent ping{};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = *m_pingTarget;
    ping.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = long(XInternAtom(m_display, "_NET_WM_PING", False));
    ping.xclient.data.l[1] = m_pingToken;
    ping.xclient.data.l[2] = long(*m_pingTarget);
    int error = Success;
    {
        X11ErrorTrap trap(m_display);
        // The answer goes to the root window: GTK's to its substructure, Qt's to its structure.
        XSelectInput(m_display, DefaultRootWindow(m_display), StructureNotifyMask | SubstructureNotifyMask);
        XSendEvent(m_display, *m_pingTarget, False, NoEventMask, &ping);
        error = trap.sync();
    }
    if (error != Success) {
        Logger::shared().warn("Typing: the focused window went away before it confirmed the keys");
        restoreSpareKeycodes();
        finish(false);
        return;
    }
    m_answers = std::make_unique<QSocketNotifier>(ConnectionNumber(m_display), QSocketNotifier::Read);
    connect(m_answers.get(), &QSocketNotifier::activated, this, &XTestTextTyping::readAnswers);
    m_answerBound.start(kAnswerBound);
    // The sync may have read the answer already.
    readAnswers();
}

void XTestTextTyping::readAnswers() {
    const Atom protocols = XInternAtom(m_display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(m_display, "_NET_WM_PING", False);
    bool answered = false;
    while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        answered =
            answered || (event.type == ClientMessage && event.xclient.message_type == protocols &&
                         Atom(event.xclient.data.l[0]) == ping && event.xclient.data.l[1] == m_pingToken);
    }
    if (!answered)
        return;
    m_answerBound.stop();
    m_answers.reset();
    XSelectInput(m_display, DefaultRootWindow(m_display), NoEventMask);
    restoreSpareKeycodes();
    typeNextBatch();
}

void XTestTextTyping::restoreSpareKeycodes() {
    if (m_remapped.empty())
        return;
    X11ErrorTrap trap(m_display);
    const std::vector<KeySym> nothing(size_t(std::max(m_keysymsPerKeycode, 1)), NoSymbol);
    for (KeyCode keycode : m_remapped)
        XChangeKeyboardMapping(m_display, keycode, int(nothing.size()), const_cast<KeySym*>(nothing.data()),
                               1);
    m_remapped.clear();
    trap.sync();
}

void XTestTextTyping::finish(bool typed) {
    if (m_capsLocked) {
        X11ErrorTrap trap(m_display);
        XkbLockModifiers(m_display, XkbUseCoreKbd, LockMask, LockMask);
        m_capsLocked = false;
    }
    XSelectInput(m_display, DefaultRootWindow(m_display), NoEventMask);
    // Drops what the typing brought onto our queue: mapping notices, the root's substructure events.
    XSync(m_display, True);
    m_promise.addResult(typed);
    m_promise.finish();
    Q_EMIT finished();
}
