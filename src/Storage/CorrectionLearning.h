#pragma once

#include "Text/UnicodeText.h"

#include <QString>

class SpellChecker;

// Edit distance with unit costs over user-perceived characters; canonically equivalent characters are equal.
int levenshteinDistance(const QString& a, const QString& b);

using UnicodeText::splitOnWhitespace;

// Whether the candidate is one misspelled word close enough to the approved name (similarity of the
// case- and diacritic-folded letters and digits at least 0.55, both of four characters or more).
bool isLikelySpellingOfApprovedName(const QString& candidate, const QString& name,
                                    const SpellChecker& spellChecker);
