#include "Input/CursorInserter.h"

#include "Core/Deliver.h"
#include "Core/Logger.h"
#include "Core/Outcome.h"
#include "Platform/Keyboard/SyntheticKeyboard.h"

#include <QPromise>
#include <QTimer>

namespace {

QString describeTarget(const std::optional<QString>& bundleID, bool hasEditableFocus) {
    return "bundle=" + bundleID.value_or("?") + " hasEditableFocus=" + (hasEditableFocus ? "true" : "false");
}

} // namespace

struct CursorInserter::Paste {
    QString text;
    QString target;
    PasteKeys keys = PasteKeys::ControlV;
    std::optional<ClipboardSnapshot> snapshot;
    quint64 countAfterWrite = 0;
    bool fetched = false;
    // Children of the inserter, deleted later: a timer must not die inside its own signal.
    QTimer* bound = nullptr;
    QTimer* settling = nullptr;
    QPromise<PasteOutcome> promise;
};

CursorInserter::CursorInserter(Pasteboard& pasteboard, SyntheticKeyboard& keyboard, QObject* parent)
    : QObject(parent), m_pasteboard(pasteboard), m_keyboard(keyboard) {
    m_pasteboard.setFetchObserver([this] { fetched(); });
}

CursorInserter::~CursorInserter() {
    m_pasteboard.setFetchObserver({});
}

QFuture<PasteOutcome> CursorInserter::insert(const QString& text, bool hasEditableFocus,
                                             const std::optional<QString>& targetBundleID, PasteKeys keys) {
    if (text.isEmpty())
        return QtFuture::makeReadyFuture(PasteOutcome::failed("Empty transcript"));
    auto pending = std::make_shared<Paste>();
    pending->text = text;
    pending->keys = keys;
    if (!pending->text.back().isSpace())
        pending->text += ' ';
    pending->target = describeTarget(targetBundleID, hasEditableFocus);
    pending->promise.start();
    auto future = pending->promise.future();
    deliver(snapshotPasteboard(), this,
            [this, pending](const Outcome<std::optional<ClipboardSnapshot>>& read) {
                if (read.hasValue())
                    pending->snapshot = read.value();
                paste(pending);
            });
    return future;
}

QFuture<std::optional<CursorInserter::ClipboardSnapshot>> CursorInserter::snapshotPasteboard() {
    return m_pasteboard.readItems().then([](const std::optional<QList<PasteboardItem>>& items) {
        return items ? std::optional<ClipboardSnapshot>(ClipboardSnapshot{*items}) : std::nullopt;
    });
}

void CursorInserter::paste(const std::shared_ptr<Paste>& pending) {
    if (auto earlier = m_current) {
        Logger::shared().info("paste restore skipped: pasteboard changed during paste window");
        finish(earlier, earlier->fetched ? PasteOutcome::pasted() : PasteOutcome::clipboardOnly());
    }
    // Setting the text replaces every item, as clearing first would. The count after our own write
    // is the one a later change must leave untouched.
    m_pasteboard.setString(pending->text);
    pending->countAfterWrite = m_pasteboard.changeCount();

    if (!m_keyboard.isAvailable()) {
        Logger::shared().info("paste skipped (AX not trusted) " + pending->target);
        finish(pending, PasteOutcome::clipboardOnly());
        return;
    }
    Logger::shared().info("paste attempt " + pending->target);
    if (!postPasteKeys(pending->keys)) {
        finish(pending, PasteOutcome::clipboardOnly());
        return;
    }
    m_current = pending;
    std::weak_ptr<Paste> weak = pending;
    pending->bound = new QTimer(this);
    pending->bound->setSingleShot(true);
    connect(pending->bound, &QTimer::timeout, this, [this, weak] {
        if (auto current = weak.lock()) {
            Logger::shared().info("paste not fetched by the target, text left on the clipboard " +
                                  current->target);
            finish(current, PasteOutcome::clipboardOnly());
        }
    });
    pending->settling = new QTimer(this);
    pending->settling->setSingleShot(true);
    connect(pending->settling, &QTimer::timeout, this, [this, weak] {
        if (auto current = weak.lock())
            settle(current);
    });
    pending->bound->start(kFetchBound);
}

bool CursorInserter::postPasteKeys(PasteKeys keys) {
    if (m_keyboard.postPaste(keys))
        return true;
    Logger::shared().warn("paste keystroke could not be posted");
    return false;
}

void CursorInserter::fetched() {
    if (!m_current)
        return;
    m_current->fetched = true;
    m_current->bound->stop();
    m_current->settling->start(kSettleTime);
}

void CursorInserter::settle(const std::shared_ptr<Paste>& pending) {
    if (m_pasteboard.changeCount() != pending->countAfterWrite)
        Logger::shared().info("paste restore skipped: pasteboard changed during paste window");
    else if (!pending->snapshot)
        Logger::shared().info("paste restore skipped: the previous clipboard could not be read");
    else
        restorePasteboard(*pending->snapshot);
    finish(pending, PasteOutcome::pasted());
}

void CursorInserter::finish(const std::shared_ptr<Paste>& pending, const PasteOutcome& outcome) {
    for (QTimer* timer : {pending->bound, pending->settling}) {
        if (!timer)
            continue;
        timer->stop();
        timer->deleteLater();
    }
    pending->bound = pending->settling = nullptr;
    if (m_current == pending)
        m_current.reset();
    pending->promise.addResult(outcome);
    pending->promise.finish();
}

void CursorInserter::restorePasteboard(const ClipboardSnapshot& snapshot) {
    if (snapshot.items.isEmpty())
        m_pasteboard.clear();
    else
        m_pasteboard.writeItems(snapshot.items);
}
