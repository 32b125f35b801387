/*
 * Puts dictated text at the text cursor, either by pasting it or, for a password field, by typing
 * it. insert snapshots the clipboard, and also the primary selection for Shift+Insert. paste then
 * writes the text and checks the focused field, and pasteInFront checks the window and posts the
 * chord. After that it waits: the pasteboards' fetch observers call fetched, which starts the
 * settle timer, and settle restores the snapshots. m_current holds the one paste waiting for a
 * fetch, and a newer paste finishes it first without a restore. Every outcome ends in finish,
 * which drops the timers and resolves the promise.
 */
#include "Input/CursorInserter.h"

#include "Core/Deliver.h"
#include "Core/Logger.h"
#include "Core/Outcome.h"
#include "Platform/Accessibility/AccessibilityTree.h"
#include "Platform/Keyboard/SyntheticKeyboard.h"
#include "Platform/Windows/ActiveApplicationSource.h"

#include <QPromise>
#include <QTimer>

namespace {

// Gives log text such as "bundle=org.example.App hasEditableFocus=true", with "?" where the probe
// found no bundle.
QString describeTarget(const PasteTarget& target) {
    return "bundle=" + target.bundleID.value_or("?") +
           " hasEditableFocus=" + (target.hasEditableFocus ? "true" : "false");
}

} // namespace

// A selection the insertion writes: what it held before, and its change count after our write.
struct CursorInserter::Selection {
    Pasteboard* pasteboard = nullptr;
    // Empty when the earlier content could not be read, in which case restore leaves our text in
    // place.
    std::optional<ClipboardSnapshot> snapshot;
    // Read right after our own setString. restore writes the snapshot back only while the
    // pasteboard still reports this count, so a copy anyone made during the paste window is kept.
    quint64 countAfterWrite = 0;
    // Only picks the wording of restore's log lines.
    bool primary = false;
};

struct CursorInserter::Paste {
    QString text;
    PasteTarget target;
    QString description;
    Selection clipboard;
    // Written too for Shift+Insert, which pastes the primary selection in xterm.
    std::optional<Selection> primary;
    // Set by fetched when either pasteboard reports a fetch. It decides whether a superseded paste
    // counts as pasted or as clipboard-only.
    bool fetched = false;
    // Children of the inserter, deleted later: a timer must not die inside its own signal.
    QTimer* bound = nullptr;
    QTimer* settling = nullptr;
    // Resolved by finish; insert hands out its future.
    QPromise<PasteOutcome> promise;
};

CursorInserter::CursorInserter(Pasteboard& clipboard, Pasteboard& primarySelection,
                               SyntheticKeyboard& keyboard, ActiveApplicationSource& windows,
                               AccessibilityTree& accessibility, QObject* parent)
    : QObject(parent), m_clipboard(clipboard), m_primary(primarySelection), m_keyboard(keyboard),
      m_windows(windows), m_accessibility(accessibility) {
    // Both pasteboards report to the same handler, so a Shift+Insert target that fetches only the
    // primary selection still counts as fetched.
    m_clipboard.setFetchObserver([this] { fetched(); });
    m_primary.setFetchObserver([this] { fetched(); });
}

// The observers capture this, so they are cleared before the inserter goes away.
CursorInserter::~CursorInserter() {
    m_clipboard.setFetchObserver({});
    m_primary.setFetchObserver({});
}

QFuture<PasteOutcome> CursorInserter::insert(const QString& text, const PasteTarget& target) {
    // Empty text fails at once, before any pasteboard or key is touched.
    if (text.isEmpty())
        return QtFuture::makeReadyFuture(PasteOutcome::failed("Empty transcript"));
    // A password field never reaches the clipboard.
    if (target.secret)
        return type(text, target);
    auto pending = std::make_shared<Paste>();
    pending->text = text;
    pending->target = target;
    // Appends a space unless the text already ends in whitespace: "hello" becomes "hello ", while
    // "hello\n" stays as it is.
    if (!pending->text.back().isSpace())
        pending->text += ' ';
    pending->description = describeTarget(target);
    pending->clipboard.pasteboard = &m_clipboard;
    // Only a Shift+Insert target gets the primary selection as well.
    if (target.keys == PasteKeys::ShiftInsert)
        pending->primary = Selection{&m_primary, std::nullopt, 0, true};
    pending->promise.start();
    auto future = pending->promise.future();
    // The clipboard is read before anything is written. A failed read leaves the snapshot empty,
    // and the paste still goes ahead, only without a restore.
    deliver(snapshot(m_clipboard), this,
            [this, pending](const Outcome<std::optional<ClipboardSnapshot>>& read) {
                if (read.hasValue())
                    pending->clipboard.snapshot = read.value();
                if (!pending->primary) {
                    paste(pending);
                    return;
                }
                // The primary selection is read second, once the clipboard read has answered.
                deliver(snapshot(m_primary), this,
                        [this, pending](const Outcome<std::optional<ClipboardSnapshot>>& primary) {
                            if (primary.hasValue())
                                pending->primary->snapshot = primary.value();
                            paste(pending);
                        });
            });
    return future;
}

// Password path. It needs canType, then checks the focus and the window again. Only a definite
// answer that another field has focus stops it: a focus query that failed goes on to the window
// check.
QFuture<PasteOutcome> CursorInserter::type(const QString& text, const PasteTarget& target) {
    const QString description = describeTarget(target);
    if (!m_keyboard.canType()) {
        Logger::shared().info("password not typed: this session cannot type into other windows " +
                              description);
        return QtFuture::makeReadyFuture(PasteOutcome::notTyped());
    }
    auto typing = std::make_shared<QPromise<PasteOutcome>>();
    typing->start();
    auto future = typing->future();
    // The shared promise outlives insert's return, and each branch below resolves it through this
    // one callback.
    auto settle = [typing](PasteOutcome outcome) {
        typing->addResult(std::move(outcome));
        typing->finish();
    };
    deliver(
        fieldStillFocused(target), this,
        [this, text, target, description, settle](const Outcome<bool>& focused) {
            // A password typed into another field would show it there.
            if (focused.hasValue() && !focused.value()) {
                Logger::shared().info("password not typed: the field dictated into no longer has the focus " +
                                      description);
                settle(PasteOutcome::notTyped());
                return;
            }
            if (!targetStillInFront(target)) {
                Logger::shared().info("password not typed: the window dictated into is no longer in front " +
                                      description);
                settle(PasteOutcome::notTyped());
                return;
            }
            Logger::shared().info("typing into a password field " + description);
            deliver(m_keyboard.typeText(text), this, [description, settle](const Outcome<bool>& typed) {
                // Counts as typed only when typeText answered true; a failed future and false both
                // give notTyped.
                const bool done = typed.hasValue() && typed.value();
                if (!done)
                    Logger::shared().warn("password not typed: the keys could not be typed " + description);
                settle(done ? PasteOutcome::pasted() : PasteOutcome::notTyped());
            });
        });
    return future;
}

// An unreadable pasteboard gives no snapshot. A readable empty one gives a snapshot with no items,
// which restore turns into a clear.
QFuture<std::optional<CursorInserter::ClipboardSnapshot>> CursorInserter::snapshot(Pasteboard& pasteboard) {
    return pasteboard.readItems().then([](const std::optional<QList<PasteboardItem>>& items) {
        return items ? std::optional<ClipboardSnapshot>(ClipboardSnapshot{*items}) : std::nullopt;
    });
}

// A paste still waiting in m_current is finished without a restore, since its clipboard is about
// to be overwritten. It counts as pasted if its target had fetched, else as clipboardOnly.
void CursorInserter::paste(const std::shared_ptr<Paste>& pending) {
    if (auto earlier = m_current) {
        Logger::shared().info("paste restore skipped: pasteboard changed during paste window");
        finish(earlier, earlier->fetched ? PasteOutcome::pasted() : PasteOutcome::clipboardOnly());
    }
    // The clipboard is written before the focus answer arrives. If the field has changed, the text
    // stays there and the outcome is targetGone.
    write(*pending, pending->clipboard);
    deliver(fieldStillFocused(pending->target), this, [this, pending](const Outcome<bool>& focused) {
        if (focused.hasValue() && !focused.value()) {
            Logger::shared().info("paste skipped: the field dictated into no longer has the focus " +
                                  pending->description);
            finish(pending, PasteOutcome::targetGone());
            return;
        }
        pasteInFront(pending);
    });
}

void CursorInserter::write(const Paste& pending, Selection& selection) {
    // Setting the text replaces every item, as clearing first would. The count after our own write is
    // the one a later change must leave untouched.
    selection.pasteboard->setString(pending.text);
    selection.countAfterWrite = selection.pasteboard->changeCount();
}

void CursorInserter::pasteInFront(const std::shared_ptr<Paste>& pending) {
    // Checked last, right before the keystroke: the field's answer may have taken a while.
    if (!targetStillInFront(pending->target)) {
        Logger::shared().info("paste skipped: the window dictated into is no longer in front " +
                              pending->description);
        finish(pending, PasteOutcome::targetGone());
        return;
    }
    // The primary selection is written only now, after the window check has passed.
    if (pending->primary)
        write(*pending, *pending->primary);
    // Without a usable keyboard the text is left on the clipboard with no restore.
    if (!m_keyboard.isAvailable()) {
        Logger::shared().info("paste skipped (AX not trusted) " + pending->description);
        finish(pending, PasteOutcome::clipboardOnly());
        return;
    }
    Logger::shared().info("paste attempt " + pending->description);
    if (!postPasteKeys(pending->target.keys)) {
        finish(pending, PasteOutcome::clipboardOnly());
        return;
    }
    // Only from here is the paste current, so fetched ignores any fetch before the keystroke was
    // posted.
    m_current = pending;
    // The timers hold weak pointers: once the last owner has let go after finish, a late timeout
    // finds nothing and does nothing.
    std::weak_ptr<Paste> weak = pending;
    pending->bound = new QTimer(this);
    pending->bound->setSingleShot(true);
    connect(pending->bound, &QTimer::timeout, this, [this, weak] {
        if (auto current = weak.lock()) {
            Logger::shared().info("paste not fetched by the target, text left on the clipboard " +
                                  current->description);
            finish(current, PasteOutcome::clipboardOnly());
        }
    });
    // Created stopped; fetched is what starts it.
    pending->settling = new QTimer(this);
    pending->settling->setSingleShot(true);
    connect(pending->settling, &QTimer::timeout, this, [this, weak] {
        if (auto current = weak.lock())
            settle(current);
    });
    // If no fetch comes within kFetchBound (1500 ms), the paste ends clipboardOnly, with the text
    // left on the clipboard and no restore.
    pending->bound->start(kFetchBound);
}

// With no window recorded the check passes. Otherwise a window must be in front with the same id,
// so having no frontmost window fails.
bool CursorInserter::targetStillInFront(const PasteTarget& target) {
    if (!target.window)
        return true;
    const auto now = m_windows.frontmostWindow();
    return now && now->id == *target.window;
}

// Resolves true at once without a recorded field or without the tree. It yields false only when
// the tree names a different, non-empty object.
QFuture<bool> CursorInserter::fieldStillFocused(const PasteTarget& target) {
    if (!target.field || !m_accessibility.isAvailable())
        return QtFuture::makeReadyFuture(true);
    return m_accessibility.focusedElement(m_windows.frontmostProcessId())
        .then(QtFuture::Launch::Sync, [field = *target.field](const std::optional<FocusedElement>& element) {
            // Where the tree tells nothing now, the window decides alone.
            return !element || element->object.isEmpty() || element->object == field;
        });
}

bool CursorInserter::postPasteKeys(PasteKeys keys) {
    if (m_keyboard.postPaste(keys))
        return true;
    Logger::shared().warn("paste keystroke could not be posted");
    return false;
}

// Every fetch restarts the settle timer, so settle runs kSettleTime after the last of several
// fetches: fetches at 0 and 150 ms settle at 350 ms.
void CursorInserter::fetched() {
    if (!m_current)
        return;
    m_current->fetched = true;
    m_current->bound->stop();
    m_current->settling->start(kSettleTime);
}

// Restores the clipboard, then the primary selection, and finishes as pasted even when a restore
// was skipped.
void CursorInserter::settle(const std::shared_ptr<Paste>& pending) {
    restore(pending->clipboard);
    if (pending->primary)
        restore(*pending->primary);
    finish(pending, PasteOutcome::pasted());
}

void CursorInserter::finish(const std::shared_ptr<Paste>& pending, const PasteOutcome& outcome) {
    for (QTimer* timer : {pending->bound, pending->settling}) {
        if (!timer)
            continue;
        timer->stop();
        timer->deleteLater();
    }
    // Nulled so that a second finish on the same paste skips the timers.
    pending->bound = pending->settling = nullptr;
    // Cleared only when it is this paste, so finishing a superseded paste leaves the newer one
    // current.
    if (m_current == pending)
        m_current.reset();
    pending->promise.addResult(outcome);
    pending->promise.finish();
}

// The checks run in order. A changed count wins over everything, then an unreadable snapshot, then
// an empty one clears the pasteboard, and only otherwise are the old items written back.
void CursorInserter::restore(Selection& selection) {
    Pasteboard& pasteboard = *selection.pasteboard;
    const QString what =
        selection.primary ? "primary selection restore skipped: " : "paste restore skipped: ";
    if (pasteboard.changeCount() != selection.countAfterWrite)
        Logger::shared().info(what + (selection.primary ? "it changed" : "pasteboard changed") +
                              " during paste window");
    else if (!selection.snapshot)
        Logger::shared().info(what + "the previous " + (selection.primary ? "one" : "clipboard") +
                              " could not be read");
    else if (selection.snapshot->items.isEmpty())
        pasteboard.clear();
    else
        pasteboard.writeItems(selection.snapshot->items);
}
