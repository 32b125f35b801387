/*
 * Small helpers that read QString text by code point and by user-perceived character. codePointAt
 * and codePointBefore join surrogate pairs. The others take character boundaries from UnicodeText,
 * so a letter with combining marks stays whole.
 */
#include "Text/TextUnits.h"

#include "Text/UnicodeText.h"

#include <algorithm>

namespace {

bool isApostrophe(char32_t codePoint) {
    return codePoint == U'\'' || codePoint == U'\u2019';
}

} // namespace

char32_t codePointAt(const QString& text, qsizetype index) {
    auto unit = text.at(index);
    // index must be below text.size(). A high surrogate with no low surrogate after it comes back
    // as its own unit.
    if (unit.isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(unit, text.at(index + 1));
    return unit.unicode();
}

char32_t codePointBefore(const QString& text, qsizetype index) {
    auto unit = text.at(index - 1);
    // Reads backwards: index is the position just after the code point, so it must be at least 1.
    if (unit.isLowSurrogate() && index >= 2 && text.at(index - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(index - 2), unit);
    return unit.unicode();
}

QStringList lettersAndNumbersRuns(const QString& text, bool keepApostrophes) {
    QStringList runs;
    auto boundaries = UnicodeText::characterBoundaries(text);
    qsizetype runStart = -1;
    for (qsizetype index = 0; index + 1 < boundaries.size(); ++index) {
        auto characterStart = boundaries[index];
        auto codePoint = codePointAt(text, characterStart);
        // Each character is judged by its first code point. "it's 2 o'clock!" gives "it's", "2"
        // and "o'clock" when apostrophes are kept, and "it", "s", "2", "o" and "clock" when they
        // are not.
        bool inRun = UnicodeText::isLetterOrNumber(codePoint) || (keepApostrophes && isApostrophe(codePoint));
        if (inRun && runStart < 0)
            runStart = characterStart;
        if (!inRun && runStart >= 0) {
            runs.append(text.mid(runStart, characterStart - runStart));
            runStart = -1;
        }
    }
    // A run that reaches the end of the text is closed here.
    if (runStart >= 0)
        runs.append(text.mid(runStart));
    return runs;
}

QString withFirstCharacterUpperCased(const QString& text) {
    if (text.isEmpty())
        return text;
    // The first character's length in UTF-16 units; with no second boundary, the whole text.
    auto length = UnicodeText::characterBoundaries(text).value(1, text.size());
    // Only the first character is upper-cased, and it may grow: "ß" becomes "SS".
    return UnicodeText::uppercased(text.left(length)) + text.mid(length);
}

bool startsWithLowerCaseLetter(const QString& text) {
    return !text.isEmpty() && UnicodeText::isLowercaseLetter(codePointAt(text, 0));
}

QString lastCharacters(const QString& text, int count) {
    auto boundaries = UnicodeText::characterBoundaries(text);
    // A count larger than the number of characters clamps to the first boundary and gives the
    // whole text; for "hello" with count 2 this picks boundary 3, "lo".
    auto first = std::max<qsizetype>(0, boundaries.size() - 1 - count);
    return text.mid(boundaries[first]);
}
