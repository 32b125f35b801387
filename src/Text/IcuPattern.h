#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <unicode/regex.h>

// A compiled ICU regular expression applied to QString text. Both are UTF-16, so match positions are
// QString indices. Safe to share between threads: each call uses a matcher of its own.
class IcuPattern {
public:
    struct Match {
        qsizetype start = 0;
        qsizetype end = 0;
        // Start and end of each capture group, group 1 first; -1 when the group took no part.
        QList<std::pair<qsizetype, qsizetype>> groups;

        QString group(const QString& text, int number) const;
        bool operator==(const Match&) const = default;
    };

    explicit IcuPattern(const QString& pattern);

    bool isValid() const { return m_pattern != nullptr; }
    // Every match, left to right and without overlap; none when the pattern did not compile.
    QList<Match> matches(const QString& text) const;
    // Like matches, keeping only the matches accepted; after a refused match the search goes on from the
    // character after its start, as when a look-around in the pattern fails.
    QList<Match> matchesWhere(const QString& text, const std::function<bool(const Match&)>& accept) const;
    bool contains(const QString& text) const;
    // ICU replacement syntax ("$1" is group 1); the text unchanged when the pattern did not compile.
    QString replaceAll(const QString& text, const QString& replacement) const;

    // A pattern matching literal exactly as written.
    static QString escaped(const QString& literal);
    // The text with each match (in order, without overlap) replaced by literal as written.
    static QString replaced(const QString& text, const QList<Match>& matches, const QString& literal);

private:
    // A matcher over input, which must outlive it.
    std::unique_ptr<icu::RegexMatcher> matcherFor(const icu::UnicodeString& input, UErrorCode& status) const;

    std::unique_ptr<icu::RegexPattern> m_pattern;
};
