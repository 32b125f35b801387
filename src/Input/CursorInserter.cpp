#include "Input/CursorInserter.h"

#include "Core/Logger.h"
#include "Platform/Keyboard/SyntheticKeyboard.h"

#include <QTimer>

namespace {

QString describeTarget(const std::optional<QString>& bundleID, bool hasEditableFocus) {
    return "bundle=" + bundleID.value_or("?") + " hasEditableFocus=" + (hasEditableFocus ? "true" : "false");
}

} // namespace

CursorInserter::CursorInserter(Pasteboard& pasteboard, SyntheticKeyboard& keyboard, QObject* parent)
    : QObject(parent), m_pasteboard(pasteboard), m_keyboard(keyboard) {}

QFuture<PasteOutcome> CursorInserter::insert(const QString& text, bool hasEditableFocus,
                                             const std::optional<QString>& targetBundleID) {
    if (text.isEmpty())
        return QtFuture::makeReadyFuture(PasteOutcome::failed("Empty transcript"));
    QString pasted = text;
    if (!pasted.back().isSpace())
        pasted += ' ';

    auto snapshot = snapshotPasteboard();
    // Setting the text replaces every item, as clearing first would. The count after our own write
    // is the one a later change must leave untouched.
    m_pasteboard.setString(pasted);
    const quint64 countAfterWrite = m_pasteboard.changeCount();

    if (!m_keyboard.isAvailable()) {
        Logger::shared().info("paste skipped (AX not trusted) " +
                              describeTarget(targetBundleID, hasEditableFocus));
        return QtFuture::makeReadyFuture(PasteOutcome::clipboardOnly());
    }
    Logger::shared().info("paste attempt " + describeTarget(targetBundleID, hasEditableFocus));
    postCommandV();
    QTimer::singleShot(kRestoreDelay, this, [this, snapshot, countAfterWrite] {
        if (m_pasteboard.changeCount() != countAfterWrite) {
            Logger::shared().info("paste restore skipped: pasteboard changed during paste window");
            return;
        }
        restorePasteboard(snapshot);
    });
    return QtFuture::makeReadyFuture(hasEditableFocus ? PasteOutcome::pasted()
                                                      : PasteOutcome::clipboardOnly());
}

CursorInserter::ClipboardSnapshot CursorInserter::snapshotPasteboard() const {
    return {m_pasteboard.items()};
}

void CursorInserter::postCommandV() {
    // A keystroke that cannot be posted leaves the text on the clipboard; the outcome stays the same.
    if (!m_keyboard.postPaste())
        Logger::shared().warn("paste keystroke could not be posted");
}

void CursorInserter::restorePasteboard(const ClipboardSnapshot& snapshot) {
    if (snapshot.items.isEmpty())
        m_pasteboard.clear();
    else
        m_pasteboard.writeItems(snapshot.items);
}
