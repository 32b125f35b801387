#pragma once

#include "Core/PasteOutcome.h"
#include "Platform/Clipboard/Pasteboard.h"

#include <QFuture>
#include <QObject>
#include <chrono>
#include <optional>

class SyntheticKeyboard;

// Delivers finished text at the text cursor: the text goes on the clipboard, Ctrl+V is synthesised
// into the focused window, and the user's previous clipboard comes back half a second later unless
// someone used the clipboard in the meantime.
class CursorInserter : public QObject {
    Q_OBJECT

public:
    struct ClipboardSnapshot {
        QList<PasteboardItem> items;
        bool operator==(const ClipboardSnapshot&) const = default;
    };

    // Long enough for the target to read the clipboard after the keystroke, short enough for the
    // user's own clipboard to come back almost at once.
    static constexpr std::chrono::milliseconds kRestoreDelay{500};

    CursorInserter(Pasteboard& pasteboard, SyntheticKeyboard& keyboard, QObject* parent = nullptr);

    // Main thread. Finished as soon as the keystroke has been posted; the restore comes later.
    QFuture<PasteOutcome> insert(const QString& text, bool hasEditableFocus,
                                 const std::optional<QString>& targetBundleID);

private:
    ClipboardSnapshot snapshotPasteboard() const;
    void postCommandV();
    void restorePasteboard(const ClipboardSnapshot& snapshot);

    Pasteboard& m_pasteboard;
    SyntheticKeyboard& m_keyboard;
};
