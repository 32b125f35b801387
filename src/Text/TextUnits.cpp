#include "Text/TextUnits.h"

#include <QTextBoundaryFinder>

namespace {

bool isApostrophe(char32_t codePoint) {
    return codePoint == U'\'' || codePoint == U'\u2019';
}

qsizetype firstCharacterLength(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    auto end = finder.toNextBoundary();
    return end < 0 ? text.size() : end;
}

} // namespace

char32_t codePointAt(const QString& text, qsizetype index) {
    auto unit = text.at(index);
    if (unit.isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(unit, text.at(index + 1));
    return unit.unicode();
}

char32_t codePointBefore(const QString& text, qsizetype index) {
    auto unit = text.at(index - 1);
    if (unit.isLowSurrogate() && index >= 2 && text.at(index - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(index - 2), unit);
    return unit.unicode();
}

QStringList lettersAndNumbersRuns(const QString& text, bool keepApostrophes) {
    QStringList runs;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype runStart = -1;
    qsizetype characterStart = 0;
    for (auto end = finder.toNextBoundary(); end > characterStart; end = finder.toNextBoundary()) {
        auto codePoint = codePointAt(text, characterStart);
        bool inRun = QChar::isLetterOrNumber(codePoint) || (keepApostrophes && isApostrophe(codePoint));
        if (inRun && runStart < 0)
            runStart = characterStart;
        if (!inRun && runStart >= 0) {
            runs.append(text.mid(runStart, characterStart - runStart));
            runStart = -1;
        }
        characterStart = end;
    }
    if (runStart >= 0)
        runs.append(text.mid(runStart));
    return runs;
}

QString withFirstCharacterUpperCased(const QString& text) {
    if (text.isEmpty())
        return text;
    auto length = firstCharacterLength(text);
    return text.left(length).toUpper() + text.mid(length);
}

bool startsWithLowerCaseLetter(const QString& text) {
    return !text.isEmpty() && QChar::isLower(codePointAt(text, 0));
}

QString lastCharacters(const QString& text, int count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype start = text.size();
    for (int taken = 0; taken < count && start > 0; ++taken)
        start = finder.toPreviousBoundary();
    return text.mid(start);
}
