/*
 * Wraps an ICU RegexPattern for QString text without copying it: aliasOf gives ICU a read-only
 * view of the QString's UTF-16 units, so match offsets are QString indices. The pattern compiles
 * once in the constructor and stays null on a syntax error. Each method checks for null before
 * asking matcherFor for a fresh matcher. matchesWhere drives ICU's find loop itself so a caller
 * can refuse matches, while escaped and replaced build their strings without ICU.
 */
#include "Text/IcuPattern.h"

#include "Text/TextUnits.h"
#include "Text/UnicodeText.h"

namespace {

// Aliases the QString's storage; the QString must outlive the result.
icu::UnicodeString aliasOf(const QString& text) {
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

QString fromIcu(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

bool isAsciiPunctuation(QChar character) {
    auto code = character.unicode();
    // Printable ASCII other than space, letters and digits, such as "." or "$", but not "a" or
    // "7".
    return code > u' ' && code < 0x7F && !UnicodeText::isLetterOrNumber(code);
}

} // namespace

QString IcuPattern::Match::group(const QString& text, int number) const {
    // Group numbers start at 1. A number out of range gives -1, like a group that took no part,
    // and both give a null string.
    auto [from, to] = groups.value(number - 1, {-1, -1});
    if (from < 0)
        return {};
    return text.mid(from, to - from);
}

IcuPattern::IcuPattern(const QString& pattern) {
    UParseError parseError;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(aliasOf(pattern), 0, parseError, status));
    // On a failure compiled is destroyed here and m_pattern stays null, which isValid reports.
    if (U_SUCCESS(status))
        m_pattern = std::move(compiled);
}

std::unique_ptr<icu::RegexMatcher> IcuPattern::matcherFor(const icu::UnicodeString& input,
                                                          UErrorCode& status) const {
    return std::unique_ptr<icu::RegexMatcher>(m_pattern->matcher(input, status));
}

QList<IcuPattern::Match> IcuPattern::matches(const QString& text) const {
    return matchesWhere(text, [](const Match&) { return true; });
}

bool IcuPattern::contains(const QString& text) const {
    if (!m_pattern)
        return false;
    auto input = aliasOf(text);
    UErrorCode status = U_ZERO_ERROR;
    auto matcher = matcherFor(input, status);
    // Status is checked again after find, because find reports its errors through it.
    return U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status);
}

QList<IcuPattern::Match> IcuPattern::matchesWhere(const QString& text,
                                                  const std::function<bool(const Match&)>& accept) const {
    QList<Match> found;
    if (!m_pattern)
        return found;
    auto input = aliasOf(text);
    UErrorCode status = U_ZERO_ERROR;
    auto matcher = matcherFor(input, status);
    if (U_FAILURE(status))
        return found;
    int64_t from = 0;
    // find(from) resets the matcher and searches from that index. The bound from <= text.size()
    // lets an empty match at the very end be found once.
    while (from <= text.size() && matcher->find(from, status) && U_SUCCESS(status)) {
        Match match{matcher->start(status), matcher->end(status), {}};
        for (int32_t group = 1; group <= matcher->groupCount(); ++group)
            match.groups.append({matcher->start(group, status), matcher->end(group, status)});
        // After an empty or a refused match the search goes on one whole character later.
        auto nextCharacter = [&](int64_t at) {
            // A code point above 0xFFFF takes two UTF-16 units, so stepping by one would land
            // inside the surrogate pair.
            return at + (at < text.size() && codePointAt(text, at) > 0xFFFF ? 2 : 1);
        };
        if (accept(match)) {
            // An accepted empty match at index 3 resumes at 4, or 5 past a surrogate pair, so the
            // loop cannot find it again forever.
            from = match.end > match.start ? match.end : nextCharacter(match.end);
            found.append(std::move(match));
        } else if (match.start < text.size()) {
            // A refused match restarts one character after its start, so a later match overlapping
            // it can still be found; "ab" refused at 2 searches on from 3.
            from = nextCharacter(match.start);
        } else {
            // A refused empty match at the end of the text leaves nothing more to search.
            break;
        }
    }
    return found;
}

QString IcuPattern::replaceAll(const QString& text, const QString& replacement) const {
    if (!m_pattern)
        return text;
    auto input = aliasOf(text);
    UErrorCode status = U_ZERO_ERROR;
    auto matcher = matcherFor(input, status);
    if (U_FAILURE(status))
        return text;
    // ICU does the whole replacement, including "$1" group references; any failure returns the
    // text untouched.
    auto replaced = matcher->replaceAll(aliasOf(replacement), status);
    if (U_FAILURE(status))
        return text;
    return fromIcu(replaced);
}

QString IcuPattern::escaped(const QString& literal) {
    // ICU reads a backslash before any ASCII punctuation as that character itself; every other
    // character outside a set is already literal.
    QString pattern;
    // At most one backslash is added per unit, hence twice the size.
    pattern.reserve(literal.size() * 2);
    // Iterates UTF-16 units, so surrogate halves and other non-ASCII units are appended as they
    // are; "a.b (c)" becomes "a\.b \(c\)".
    for (auto character : literal) {
        if (isAsciiPunctuation(character))
            pattern.append('\\');
        pattern.append(character);
    }
    return pattern;
}

// The matches must be in order and must not overlap, as matches returns them; the text between
// them is copied unchanged.
QString IcuPattern::replaced(const QString& text, const QList<Match>& matches, const QString& literal) {
    QString result;
    result.reserve(text.size());
    qsizetype copied = 0;
    for (const auto& match : matches) {
        // "cat hat" with matches [0, 3) and [4, 7) and the literal "X" gives "X X".
        result.append(QStringView(text).mid(copied, match.start - copied));
        result.append(literal);
        copied = match.end;
    }
    // The tail after the last match, or the whole text when there are no matches.
    result.append(QStringView(text).mid(copied));
    return result;
}
