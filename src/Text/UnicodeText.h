#pragma once

#include <QString>
#include <QStringList>

// Unicode text operations on ICU, shared by the diff engine, the learning rule and the history search.
namespace UnicodeText {

// Full lower- and upper-case mappings, independent of the locale.
QString lowercased(const QString& text);
QString uppercased(const QString& text);
// Canonical composition: canonically equivalent texts have equal forms.
QString canonicalForm(const QString& text);
// User-perceived characters (extended grapheme clusters), in order.
QStringList graphemeClusters(const QString& text);
// The text without the White_Space characters at both ends.
QString trimmedWhitespace(const QString& text);
// The pieces between runs of whitespace characters, without empty pieces.
QStringList splitOnWhitespace(const QString& text);

char32_t firstScalar(const QString& character);
bool isSingleScalar(const QString& character);
bool isAlphabetic(char32_t scalar);
// Any Unicode numeric type: digits of every script, Roman-numeral letters, vulgar fractions.
bool isNumeric(char32_t scalar);
bool isWhiteSpace(char32_t scalar);
bool isUppercase(char32_t scalar);
bool isCased(char32_t scalar);

} // namespace UnicodeText
