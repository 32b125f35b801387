#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Unicode text operations on ICU, shared by the cleanups, the diff engine, the learning rule and the
// history search. Every character property, case mapping and character split goes through here, so all
// text code agrees on one version of the Unicode tables (Qt's own tables lag behind ICU's).
namespace UnicodeText {

// Full lower- and upper-case mappings, independent of the locale; a capital sigma at the end of a word
// becomes the final form.
QString lowercased(const QString& text);
QString uppercased(const QString& text);
// Full case folding: texts that differ only in case have equal forms.
QString caseFolded(const QString& text);
// Lower-cased, then each character folded on its own: the final and the medial sigma, and the other
// lower-case forms of one letter (ſ and s), become one, while a character never turns into several.
QString caselessForm(const QString& text);
// Canonical composition: canonically equivalent texts have equal forms.
QString canonicalForm(const QString& text);
// User-perceived characters (extended grapheme clusters), in order.
QStringList graphemeClusters(const QString& text);
// The UTF-16 positions between user-perceived characters, from 0 to the text's size, in order.
QList<qsizetype> characterBoundaries(const QString& text);
// Whether index lies between two user-perceived characters; the ends of the text always do.
bool isCharacterBoundary(const QString& text, qsizetype index);
// Whether part occurs in text beginning and ending between user-perceived characters, so that a letter
// never matches the same letter carrying a combining mark. Both texts are compared code unit for code
// unit: give them in the same normalisation form. The empty part occurs in every text.
bool containsCharacters(const QString& text, const QString& part);
// The text without the White_Space characters at both ends.
QString trimmedWhitespace(const QString& text);
// The pieces between runs of whitespace characters, without empty pieces.
QStringList splitOnWhitespace(const QString& text);

char32_t firstScalar(const QString& character);
bool isSingleScalar(const QString& character);
bool isAlphabetic(char32_t scalar);
// General category letter (L*) or number (N*), as \p{L} and \p{N} in a pattern.
bool isLetterOrNumber(char32_t scalar);
// General categories Lu and Ll.
bool isUppercaseLetter(char32_t scalar);
bool isLowercaseLetter(char32_t scalar);
// Any Unicode numeric type: digits of every script, Roman-numeral letters, vulgar fractions.
bool isNumeric(char32_t scalar);
bool isWhiteSpace(char32_t scalar);
bool isUppercase(char32_t scalar);
bool isCased(char32_t scalar);

} // namespace UnicodeText
