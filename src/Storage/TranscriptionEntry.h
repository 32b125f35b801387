/*
 * Holds one dictation as a value that compares and hashes by every field, and registers it with
 * Qt's meta-type system.
 */
#pragma once

#include <QDateTime>
#include <QHash>
#include <QMetaType>
#include <QString>
#include <optional>

// One dictation as the history keeps it.
struct TranscriptionEntry {
    QString id;
    QDateTime createdAt;
    qint64 durationMs = 0;
    QString provider;
    QString model;
    QString rawTranscript;
    QString finalTranscript;
    bool cleanupApplied = false;
    std::optional<QString> audioPath;
    std::optional<QString> targetBundleID;
    // "pasted", "clipboard_only" or "failed".
    QString pasteStatus;
    // "ok" or "failed".
    QString transcriptionStatus;
    std::optional<QString> errorMessage;
    std::optional<QDateTime> editedAt;

    bool operator==(const TranscriptionEntry&) const = default;
};

inline size_t qHash(const TranscriptionEntry& entry, size_t seed = 0) {
    // Shifted by one, so an absent text (0) and a present text whose hash is 0 (1) hash
    // differently.
    auto optionalText = [](const std::optional<QString>& text) { return text ? qHash(*text) + 1 : 0; };
    // Hashes all fourteen fields that the defaulted operator== compares, so equal entries always
    // hash equally.
    return qHashMulti(seed, entry.id, entry.createdAt, entry.durationMs, entry.provider, entry.model,
                      entry.rawTranscript, entry.finalTranscript, entry.cleanupApplied,
                      optionalText(entry.audioPath), optionalText(entry.targetBundleID), entry.pasteStatus,
                      entry.transcriptionStatus, optionalText(entry.errorMessage),
                      entry.editedAt ? qHash(*entry.editedAt) + 1 : 0);
}

enum class HistoryFilter { All, Edited, NotPasted, WithAudio };

// Lets a TranscriptionEntry be held in a QVariant.
Q_DECLARE_METATYPE(TranscriptionEntry)
