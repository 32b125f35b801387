/*
 * Wraps ICU for case mapping, normalisation, grapheme segmentation and character properties,
 * moving text between QString's UTF-16 buffer and icu::UnicodeString. ICU calls that build a new
 * string get a copy (toIcu), while read-only inspection uses an alias (viewIcu) that must not
 * outlive the QString it points into. Several functions check for ASCII first and skip ICU
 * entirely. Segmentation shares one break iterator per thread, so each user calls setText before
 * moving it.
 */
#include "Text/UnicodeText.h"

#include <algorithm>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace UnicodeText {

namespace {

// Copies the code units. QChar and UChar are both 16-bit, so the cast keeps the layout.
icu::UnicodeString toIcu(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

// A read-only view of the text's UTF-16 buffer, without a copy; valid while the text lives unchanged.
icu::UnicodeString viewIcu(const QString& text) {
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

// Copies length() code units out of the ICU buffer back into a new QString.
QString fromIcu(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// A BreakIterator keeps its text and position, so each thread gets its own, built once for the
// root locale. If it cannot be built, qFatal ends the process instead of handing out a null
// iterator.
icu::BreakIterator& characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            qFatal("ICU character break iterator unavailable: %s", u_errorName(status));
        return created;
    }();
    return *iterator;
}

// Also true for the empty string, which therefore takes every ASCII path.
bool isAscii(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar character) { return character.unicode() < 0x80; });
}

} // namespace

QString lowercased(const QString& text) {
    // ASCII text maps within ASCII; the common case skips the conversion to ICU.
    if (isAscii(text)) {
        QString result = text;
        for (auto& character : result) {
            if (character >= u'A' && character <= u'Z')
                character = QChar(character.unicode() + 32);
        }
        return result;
    }
    return fromIcu(toIcu(text).toLower(icu::Locale::getRoot()));
}

QString uppercased(const QString& text) {
    return fromIcu(toIcu(text).toUpper(icu::Locale::getRoot()));
}

QString caseFolded(const QString& text) {
    return fromIcu(toIcu(text).foldCase(U_FOLD_CASE_DEFAULT));
}

QString caselessForm(const QString& text) {
    auto lower = lowercased(text);
    // Lower-cased ASCII is already folded.
    if (isAscii(lower))
        return lower;
    auto source = viewIcu(lower);
    icu::UnicodeString folded;
    // u_foldCase is the simple one-to-one folding, so the result keeps the lowered text's
    // code-point count. The full foldCase in caseFolded can expand one character, for example ß
    // into ss.
    for (int32_t index = 0; index < source.length(); index = source.moveIndex32(index, 1))
        folded.append(UChar32(u_foldCase(source.char32At(index), U_FOLD_CASE_DEFAULT)));
    return fromIcu(folded);
}

QString canonicalForm(const QString& text) {
    // ASCII is always in NFC, so it needs no check.
    if (isAscii(text))
        return text;
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfc = icu::Normalizer2::getNFCInstance(status);
    auto source = viewIcu(text);
    // Already-normalised text, or a normaliser that cannot be loaded, returns the input unchanged.
    // A failed normalize does the same.
    if (U_FAILURE(status) || nfc->isNormalized(source, status))
        return text;
    status = U_ZERO_ERROR;
    auto normalized = nfc->normalize(source, status);
    return U_FAILURE(status) ? text : fromIcu(normalized);
}

QStringList graphemeClusters(const QString& text) {
    QStringList clusters;
    auto boundaries = characterBoundaries(text);
    for (qsizetype index = 1; index < boundaries.size(); ++index)
        clusters.append(text.mid(boundaries[index - 1], boundaries[index] - boundaries[index - 1]));
    return clusters;
}

QList<qsizetype> characterBoundaries(const QString& text) {
    // 0 is always the first entry, so empty text returns {0}.
    QList<qsizetype> boundaries{0};
    if (text.isEmpty())
        return boundaries;
    // ASCII characters never combine, except CR LF; the common case skips the break iterator.
    if (isAscii(text)) {
        boundaries.reserve(text.size() + 1);
        for (qsizetype index = 1; index <= text.size(); ++index) {
            // A boundary follows every unit except a CR directly followed by LF, which together
            // form one cluster. "a\r\nb" (size 4) gives {0,1,3,4}.
            if (index == text.size() || text.at(index - 1) != u'\r' || text.at(index) != u'\n')
                boundaries.append(index);
        }
        return boundaries;
    }
    auto source = viewIcu(text);
    auto& iterator = characterIterator();
    iterator.setText(source);
    // first() sits on 0, which is already listed. Each next() adds the following boundary until
    // DONE, and the last one equals the text's length.
    iterator.first();
    for (int32_t end = iterator.next(); end != icu::BreakIterator::DONE; end = iterator.next())
        boundaries.append(end);
    return boundaries;
}

bool isCharacterBoundary(const QString& text, qsizetype index) {
    // Negative indices and indices past the end also count as boundaries.
    if (index <= 0 || index >= text.size())
        return true;
    // Between two ASCII characters other than CR LF there is always a boundary.
    auto before = text.at(index - 1).unicode();
    auto after = text.at(index).unicode();
    if (before < 0x80 && after < 0x80 && !(before == u'\r' && after == u'\n'))
        return true;
    auto source = viewIcu(text);
    auto& iterator = characterIterator();
    iterator.setText(source);
    // Points the thread's shared iterator at this text before asking.
    return iterator.isBoundary(int32_t(index));
}

bool containsCharacters(const QString& text, const QString& part) {
    if (part.isEmpty())
        return true;
    for (auto from = text.indexOf(part); from >= 0; from = text.indexOf(part, from + 1)) {
        if (isCharacterBoundary(text, from) && isCharacterBoundary(text, from + part.size()))
            return true;
    }
    return false;
}

QString trimmedWhitespace(const QString& text) {
    auto source = viewIcu(text);
    int32_t start = 0;
    int32_t end = source.length();
    // Steps by code points and tests ICU's White_Space property, so a surrogate pair is skipped as
    // a whole. Text that is all whitespace gives an empty slice.
    while (start < end && isWhiteSpace(char32_t(source.char32At(start))))
        start = source.moveIndex32(start, 1);
    while (end > start) {
        int32_t previous = source.moveIndex32(end, -1);
        if (!isWhiteSpace(char32_t(source.char32At(previous))))
            break;
        end = previous;
    }
    return text.mid(start, end - start);
}

QStringList splitOnWhitespace(const QString& text) {
    QStringList pieces;
    QString current;
    for (const auto& character : graphemeClusters(text)) {
        // Only the cluster's first code point is tested, so a space carrying a combining mark
        // counts as whitespace and is dropped with its mark.
        if (isWhiteSpace(firstScalar(character))) {
            if (!current.isEmpty())
                pieces.append(current);
            current.clear();
        } else {
            current += character;
        }
    }
    if (!current.isEmpty())
        pieces.append(current);
    return pieces;
}

char32_t firstScalar(const QString& character) {
    // Returns 0 for empty input, which callers cannot tell apart from U+0000.
    if (character.isEmpty())
        return 0;
    return char32_t(viewIcu(character).char32At(0));
}

bool isSingleScalar(const QString& character) {
    return viewIcu(character).countChar32() == 1;
}

bool isAlphabetic(char32_t scalar) {
    return u_hasBinaryProperty(UChar32(scalar), UCHAR_ALPHABETIC);
}

bool isLetterOrNumber(char32_t scalar) {
    if (scalar < 0x80)
        return (scalar >= U'0' && scalar <= U'9') || ((scalar | 0x20) >= U'a' && (scalar | 0x20) <= U'z');
    return (U_GET_GC_MASK(UChar32(scalar)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool isUppercaseLetter(char32_t scalar) {
    return u_charType(UChar32(scalar)) == U_UPPERCASE_LETTER;
}

bool isLowercaseLetter(char32_t scalar) {
    return u_charType(UChar32(scalar)) == U_LOWERCASE_LETTER;
}

bool isNumeric(char32_t scalar) {
    return u_getIntPropertyValue(UChar32(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isWhiteSpace(char32_t scalar) {
    return u_hasBinaryProperty(UChar32(scalar), UCHAR_WHITE_SPACE);
}

bool isUppercase(char32_t scalar) {
    return u_hasBinaryProperty(UChar32(scalar), UCHAR_UPPERCASE);
}

bool isCased(char32_t scalar) {
    return u_hasBinaryProperty(UChar32(scalar), UCHAR_CASED);
}

} // namespace UnicodeText
