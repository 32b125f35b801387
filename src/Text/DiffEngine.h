#pragma once

#include <QHash>
#include <QString>
#include <vector>

// A changed stretch of a user's edit: the old words, the words written instead, and whether the new
// words look like a proper noun.
struct CorrectionPair {
    QString from;
    QString to;
    bool isProperNounLike = false;

    bool operator==(const CorrectionPair&) const = default;
};

inline size_t qHash(const CorrectionPair& pair, size_t seed = 0) {
    return qHashMulti(seed, pair.from, pair.to, pair.isProperNounLike);
}

// Word-by-word comparison of a text before and after an edit. Pure functions only.
class DiffEngine {
public:
    DiffEngine() = delete;

    struct Token {
        QString text;
        QString normalized;

        bool operator==(const Token&) const = default;
    };

    // One step of the alignment; Replace carries the old token then the new one.
    struct Op {
        enum class Kind { Insert, Delete, Replace, Equal };

        Kind kind = Kind::Equal;
        Token oldToken;
        Token newToken;

        bool operator==(const Op&) const = default;
    };

    // The changed stretches of the edit as pairs, without repeats, in the order they occur.
    static std::vector<CorrectionPair> corrections(const QString& from, const QString& to);
    // True when any word holds a number or an upper-case character.
    static bool isProperNounLike(const QString& text);

    // Words of letters, numbers, ASCII apostrophes and hyphen-minus; everything else separates them.
    static std::vector<Token> tokenize(const QString& text);
    // The edit operations from the start of the texts to their end, from a full distance table.
    static std::vector<Op> align(const std::vector<Token>& oldTokens, const std::vector<Token>& newTokens);
};
