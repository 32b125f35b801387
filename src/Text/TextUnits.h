#pragma once

#include <QString>
#include <QStringList>

// Character-level helpers shared by the cleanups. "Character" means a user-perceived character
// (grapheme cluster), judged by its first code point.

// The code point starting at index (a lone surrogate stands for itself).
char32_t codePointAt(const QString& text, qsizetype index);
// The code point ending just before index.
char32_t codePointBefore(const QString& text, qsizetype index);
// Splits at every character that is not a letter or number (nor, when asked, an apostrophe ' or ’);
// empty pieces are dropped.
QStringList lettersAndNumbersRuns(const QString& text, bool keepApostrophes);
// The first character upper-cased, the rest as written.
QString withFirstCharacterUpperCased(const QString& text);
bool startsWithLowerCaseLetter(const QString& text);
// The last count characters of text (all of it when shorter).
QString lastCharacters(const QString& text, int count);
