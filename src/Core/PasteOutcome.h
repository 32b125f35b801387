#pragma once

#include <QString>

// How an insertion ended: pasted into an editable field, left on the clipboard only (also because the
// window dictated into was no longer in front), not typed into a password field (which is never given the
// clipboard: the text went nowhere), or failed.
struct PasteOutcome {
    enum class Kind { Pasted, ClipboardOnly, TargetGone, NotTyped, Failed };

    Kind kind = Kind::Failed;
    QString message; // only for Failed

    static PasteOutcome pasted() { return {Kind::Pasted, {}}; }
    static PasteOutcome clipboardOnly() { return {Kind::ClipboardOnly, {}}; }
    static PasteOutcome targetGone() { return {Kind::TargetGone, {}}; }
    static PasteOutcome notTyped() { return {Kind::NotTyped, {}}; }
    static PasteOutcome failed(QString message) { return {Kind::Failed, std::move(message)}; }

    bool operator==(const PasteOutcome&) const = default;
};
