#pragma once

#include "Core/PasteOutcome.h"
#include "Platform/Clipboard/Pasteboard.h"
#include "Platform/Keyboard/SyntheticKeyboard.h"

#include <QFuture>
#include <QObject>
#include <chrono>
#include <memory>
#include <optional>

class AccessibilityTree;
class ActiveApplicationSource;

// Where a dictation's text goes, as the focused-field probe found it when the dictation ended.
struct PasteTarget {
    bool hasEditableFocus = false;
    std::optional<QString> bundleID; // for the log only
    PasteKeys keys = PasteKeys::ControlV;
    // The window in front then; nothing is pasted into another one.
    std::optional<quint64> window;
    // A password field: the text is typed, never put on the clipboard.
    bool secret = false;
    // The element focused then, where the accessibility tree told it; nothing is pasted into another one.
    std::optional<QString> field;

    bool operator==(const PasteTarget&) const = default;
};

// Delivers finished text at the text cursor: the text goes on the clipboard (and on the primary selection
// for a Shift+Insert target) and the target's paste chord is synthesised into the focused window, unless
// the window, or the field where the accessibility tree tells it, is no longer the one dictated into. The
// paste counts once the target has fetched the text; the user's previous selections then come back unless
// someone used them in the meantime. A target that never fetches it was not pasting, and the text stays on
// the clipboard. A password field's text is typed key by key instead, exactly as dictated, and where this
// session cannot type it goes nowhere.
class CursorInserter : public QObject {
    Q_OBJECT

public:
    struct ClipboardSnapshot {
        QList<PasteboardItem> items;
        bool operator==(const ClipboardSnapshot&) const = default;
    };

    // How long after the keystroke a target may take to fetch the text, a busy one included.
    static constexpr std::chrono::milliseconds kFetchBound{1500};
    // After the last fetch, for the further types a target may ask for before the restore.
    static constexpr std::chrono::milliseconds kSettleTime{200};

    CursorInserter(Pasteboard& clipboard, Pasteboard& primarySelection, SyntheticKeyboard& keyboard,
                   ActiveApplicationSource& windows, AccessibilityTree& accessibility,
                   QObject* parent = nullptr);
    ~CursorInserter() override;

    // Main thread. Finished once the target has fetched the text and the previous clipboard is back,
    // or once the bound has passed without a fetch.
    QFuture<PasteOutcome> insert(const QString& text, const PasteTarget& target);

private:
    struct Paste;
    struct Selection;

    QFuture<PasteOutcome> type(const QString& text, const PasteTarget& target);
    QFuture<std::optional<ClipboardSnapshot>> snapshot(Pasteboard& pasteboard);
    void paste(const std::shared_ptr<Paste>& paste);
    void pasteInFront(const std::shared_ptr<Paste>& paste);
    void write(const Paste& paste, Selection& selection);
    bool targetStillInFront(const PasteTarget& target);
    QFuture<bool> fieldStillFocused(const PasteTarget& target);
    bool postPasteKeys(PasteKeys keys);
    void fetched();
    void settle(const std::shared_ptr<Paste>& paste);
    void finish(const std::shared_ptr<Paste>& paste, const PasteOutcome& outcome);
    void restore(Selection& selection);

    Pasteboard& m_clipboard;
    Pasteboard& m_primary;
    SyntheticKeyboard& m_keyboard;
    ActiveApplicationSource& m_windows;
    AccessibilityTree& m_accessibility;
    // The insertion whose text is on the clipboard waiting to be fetched or restored.
    std::shared_ptr<Paste> m_current;
};
