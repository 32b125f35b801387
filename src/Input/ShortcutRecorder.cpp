/*
 * A button that, once clicked, captures the next key combination typed into it and stores it in
 * GlobalShortcuts under one name; a small × button clears it. While recording, the global grabs
 * are suspended so the keys reach this widget, and an event filter on the button consumes key
 * presses and shortcut overrides. A stored or cleared shortcut comes back through shortcutChanged,
 * and that signal is what refreshes the label. stopRecording and the destructor both resume the
 * grabs.
 */
#include "Input/ShortcutRecorder.h"

#include "Input/GlobalShortcuts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>

namespace {

// Keys that arrive on their own while the user is still building a combination. Key_unknown is
// included, so presses Qt cannot name are ignored rather than recorded.
bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Shift:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_unknown:
        return true;
    default:
        return false;
    }
}

} // namespace

ShortcutRecorder::ShortcutRecorder(GlobalShortcuts& shortcuts, QString name, QWidget* parent)
    : QWidget(parent), m_shortcuts(shortcuts), m_name(std::move(name)), m_button(new QPushButton(this)),
      m_clear(new QToolButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(m_button);
    layout->addWidget(m_clear);
    m_button->setMinimumWidth(140);
    // The filter sits on the button rather than on this widget, because the button holds the focus
    // while recording.
    m_button->installEventFilter(this);
    m_clear->setText("×");
    m_clear->setToolTip("Clear shortcut");
    m_clear->setAutoRaise(true);
    connect(m_button, &QPushButton::clicked, this,
            [this] { m_recording ? stopRecording() : startRecording(); });
    // Clearing goes straight to GlobalShortcuts. The label changes only when shortcutChanged
    // arrives for this name.
    connect(m_clear, &QToolButton::clicked, this, [this] { m_shortcuts.setShortcut(m_name, std::nullopt); });
    connect(&m_shortcuts, &GlobalShortcuts::shortcutChanged, this, [this](const QString& changed) {
        if (changed == m_name)
            refresh();
    });
    refresh();
}

// Without this, a recorder destroyed in the middle of recording would leave the global grabs
// suspended.
ShortcutRecorder::~ShortcutRecorder() {
    if (m_recording)
        m_shortcuts.setSuspended(false);
}

QString ShortcutRecorder::text() const {
    return m_button->text();
}

void ShortcutRecorder::startRecording() {
    m_recording = true;
    m_shortcuts.setSuspended(true);
    // The button takes the focus so key presses pass through the event filter. Losing that focus
    // later ends the recording.
    m_button->setFocus(Qt::OtherFocusReason);
    refresh();
}

void ShortcutRecorder::stopRecording() {
    if (!m_recording)
        return;
    m_recording = false;
    m_shortcuts.setSuspended(false);
    refresh();
}

void ShortcutRecorder::refresh() {
    // The display text is read even while recording, because it also decides whether the clear
    // button is shown.
    auto display = m_shortcuts.displayText(m_name);
    if (m_recording)
        m_button->setText(QString::fromUtf8(kRecordingPrompt));
    else
        m_button->setText(display.isEmpty() ? QString::fromUtf8(kPlaceholder) : display);
    // The clear button is hidden while recording and whenever there is no shortcut, so it cannot
    // clear in the middle of a capture.
    m_clear->setVisible(!m_recording && !display.isEmpty());
}

bool ShortcutRecorder::eventFilter(QObject* watched, QEvent* event) {
    // Events reach the button untouched unless they are its own and a recording is under way.
    if (watched != m_button || !m_recording)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // The application's own shortcuts must not fire while a combination is being recorded.
        event->accept();
        return true;
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        return handleKey(key->key(), key->modifiers());
    }
    case QEvent::FocusOut:
        stopRecording();
        // Returns false, so the button still receives its focus-out after recording stops.
        return false;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

bool ShortcutRecorder::handleKey(int key, Qt::KeyboardModifiers modifiers) {
    // Only Ctrl, Alt, Shift and Meta are kept. Other modifier bits, such as the keypad flag, are
    // dropped, so the NoModifier checks below still match a key pressed on the keypad.
    modifiers &= Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier;
    // Returning true swallows a lone modifier press and keeps recording, waiting for the key that
    // completes the chord.
    if (isModifierKey(key))
        return true;
    if (modifiers == Qt::NoModifier && key == Qt::Key_Escape) {
        stopRecording();
        return true;
    }
    if (modifiers == Qt::NoModifier && (key == Qt::Key_Backspace || key == Qt::Key_Delete)) {
        stopRecording();
        m_shortcuts.setShortcut(m_name, std::nullopt);
        return true;
    }
    // Examples: Shift+F5 is accepted, since it is a function key. Shift+A is ignored and recording
    // goes on. Ctrl+Shift+A is accepted.
    bool functionKey = key >= Qt::Key_F1 && key <= Qt::Key_F35;
    bool hasCommandModifier = modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // A plain letter would take the key from every application: wait for a real combination.
    if (!functionKey && !hasCommandModifier)
        return true;
    Shortcut recorded{static_cast<Qt::Key>(key), modifiers};
    // Recording ends, and the grabs resume, before the new shortcut is stored.
    stopRecording();
    m_shortcuts.setShortcut(m_name, recorded);
    return true;
}
