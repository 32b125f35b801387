#pragma once

#include <QHash>
#include <QString>
#include <exception>
#include <optional>
#include <string>

// The outcome of one transcription: recognition, dictation rules and cleanup.
struct TranscriptionResult {
    QString text;
    // The recogniser's text, present only when it differs from text.
    std::optional<QString> rawText;
    bool cleanupApplied = false;
    QString providerModelLabel;
    // As the engine reports it; 0 or less when the engine gives no length.
    double audioSeconds = 0;

    bool operator==(const TranscriptionResult&) const = default;
};

// A failed transcription; its description is the text the user sees.
class TranscriptionError : public std::exception {
public:
    enum class Kind { LocalModel, Empty, Canceled };

    static TranscriptionError localModel(const QString& message) { return {Kind::LocalModel, message}; }
    static TranscriptionError empty() { return {Kind::Empty, {}}; }
    static TranscriptionError canceled() { return {Kind::Canceled, {}}; }

    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }
    QString description() const {
        switch (m_kind) {
        case Kind::LocalModel:
            return "Local transcription error: " + m_message;
        case Kind::Empty:
            return "No speech detected.";
        case Kind::Canceled:
            return "Canceled.";
        }
        return {};
    }
    const char* what() const noexcept override { return m_utf8.c_str(); }

    bool operator==(const TranscriptionError& other) const {
        return m_kind == other.m_kind && m_message == other.m_message;
    }

private:
    TranscriptionError(Kind kind, QString message)
        : m_kind(kind), m_message(std::move(message)), m_utf8(description().toStdString()) {}

    Kind m_kind;
    QString m_message;
    std::string m_utf8;
};

// One dictation rule: occurrences of find become replacement.
struct ReplaceRule {
    QString find;
    QString replacement;

    bool operator==(const ReplaceRule&) const = default;
};

inline size_t qHash(const ReplaceRule& rule, size_t seed = 0) {
    return qHashMulti(seed, rule.find, rule.replacement);
}
