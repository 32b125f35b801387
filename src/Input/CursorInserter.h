#pragma once

#include "Core/PasteOutcome.h"
#include "Platform/Clipboard/Pasteboard.h"
#include "Platform/Keyboard/SyntheticKeyboard.h"

#include <QFuture>
#include <QObject>
#include <chrono>
#include <memory>
#include <optional>

// Delivers finished text at the text cursor: the text goes on the clipboard and the target's paste
// chord is synthesised into the focused window. The paste counts once the target has fetched the text; the
// user's previous clipboard then comes back unless someone used the clipboard in the meantime. A target that
// never fetches it was not pasting, and the text stays on the clipboard.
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

    CursorInserter(Pasteboard& pasteboard, SyntheticKeyboard& keyboard, QObject* parent = nullptr);
    ~CursorInserter() override;

    // Main thread. Finished once the target has fetched the text and the previous clipboard is back,
    // or once the bound has passed without a fetch.
    QFuture<PasteOutcome> insert(const QString& text, bool hasEditableFocus,
                                 const std::optional<QString>& targetBundleID,
                                 PasteKeys keys = PasteKeys::ControlV);

private:
    struct Paste;

    QFuture<std::optional<ClipboardSnapshot>> snapshotPasteboard();
    void paste(const std::shared_ptr<Paste>& paste);
    bool postPasteKeys(PasteKeys keys);
    void fetched();
    void settle(const std::shared_ptr<Paste>& paste);
    void finish(const std::shared_ptr<Paste>& paste, const PasteOutcome& outcome);
    void restorePasteboard(const ClipboardSnapshot& snapshot);

    Pasteboard& m_pasteboard;
    SyntheticKeyboard& m_keyboard;
    // The insertion whose text is on the clipboard waiting to be fetched or restored.
    std::shared_ptr<Paste> m_current;
};
