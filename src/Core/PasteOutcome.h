#pragma once

#include <QString>

// How an insertion ended: pasted into an editable field, left on the clipboard only, or failed.
struct PasteOutcome {
    enum class Kind { Pasted, ClipboardOnly, Failed };

    Kind kind = Kind::Failed;
    QString message; // only for Failed

    static PasteOutcome pasted() { return {Kind::Pasted, {}}; }
    static PasteOutcome clipboardOnly() { return {Kind::ClipboardOnly, {}}; }
    static PasteOutcome failed(QString message) { return {Kind::Failed, std::move(message)}; }

    bool operator==(const PasteOutcome&) const = default;
};
