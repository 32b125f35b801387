/*
 * Decides whether a one-word correction is a misspelling of a name the user already approved. The
 * spell checker first rules out real words. Both strings are then folded by normalizedName,
 * dropping case, diacritics and punctuation. They are compared by a Levenshtein distance over
 * grapheme clusters, taken relative to the longer folded length.
 */
#include "Storage/CorrectionLearning.h"

#include "Platform/SpellChecker/SpellChecker.h"

#include <QLocale>
#include <algorithm>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <vector>

namespace {

// Both folded strings must have at least this many grapheme clusters.
constexpr int kMinimumNameLength = 4;
constexpr double kMinimumSimilarity = 0.55;

std::vector<QString> characterKeys(const QString& text) {
    std::vector<QString> keys;
    for (const auto& character : UnicodeText::graphemeClusters(text))
        keys.push_back(UnicodeText::canonicalForm(character));
    return keys;
}

// Case- and diacritic-insensitive folding in the user's locale, keeping letters, marks and numbers.
QString normalizedName(const QString& text) {
    // If either normalizer cannot be obtained, or normalizing fails, the function falls back to
    // lowercasing the original text.
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfd = icu::Normalizer2::getNFDInstance(status);
    const auto* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return UnicodeText::lowercased(text);
    icu::UnicodeString source(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    auto decomposed = nfd->normalize(source, status);

    // Non-spacing marks are dropped after NFD decomposition, so "é" folds to "e".
    icu::UnicodeString withoutDiacritics;
    for (int32_t index = 0; index < decomposed.length(); index = decomposed.moveIndex32(index, 1)) {
        auto scalar = decomposed.char32At(index);
        if (u_charType(scalar) != U_NON_SPACING_MARK)
            withoutDiacritics.append(scalar);
    }
    // For Turkish and Azerbaijani system locales, case folding uses the Turkic mappings of dotted
    // and dotless I.
    auto language = QLocale::system().name().section('_', 0, 0);
    bool turkic = language == QLatin1String("tr") || language == QLatin1String("az");
    withoutDiacritics.foldCase(turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT);
    auto folded = nfc->normalize(withoutDiacritics, status);
    if (U_FAILURE(status))
        return UnicodeText::lowercased(text);

    // Spaces, punctuation and symbols are dropped, so "O'Neil" and "ONeil" fold alike.
    icu::UnicodeString kept;
    for (int32_t index = 0; index < folded.length(); index = folded.moveIndex32(index, 1)) {
        auto scalar = folded.char32At(index);
        if (U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK))
            kept.append(scalar);
    }
    return UnicodeText::lowercased(QString(reinterpret_cast<const QChar*>(kept.getBuffer()), kept.length()));
}

} // namespace

// Two rolling rows of the table are kept, and after each swap previous holds the finished row. For
// an empty string the result is the other string's length. "kitten" to "sitting" gives 3.
int levenshteinDistance(const QString& a, const QString& b) {
    auto first = characterKeys(a);
    auto second = characterKeys(b);
    std::vector<int> previous(second.size() + 1);
    for (size_t j = 0; j <= second.size(); ++j)
        previous[j] = int(j);
    std::vector<int> current(second.size() + 1);
    for (size_t i = 1; i <= first.size(); ++i) {
        current[0] = int(i);
        for (size_t j = 1; j <= second.size(); ++j) {
            int substitution = previous[j - 1] + (first[i - 1] == second[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return previous[second.size()];
}

// Checks run cheapest first: exactly one word, a misspelling, both folded lengths at least four,
// and not already equal once folded. For example, "Katryn" against "Katrin" gives distance 1 over
// 6, a similarity of about 0.83, so it passes. "Jonh" against "John" gives 2 over 4, 0.5, so it
// fails.
bool isLikelySpellingOfApprovedName(const QString& candidate, const QString& name,
                                    const SpellChecker& spellChecker) {
    auto words = splitOnWhitespace(candidate);
    if (words.size() != 1)
        return false;
    if (!spellChecker.isMisspelled(words.front()))
        return false;

    auto normalizedCandidate = normalizedName(candidate);
    auto normalizedTarget = normalizedName(name);
    auto candidateLength = int(UnicodeText::graphemeClusters(normalizedCandidate).size());
    auto targetLength = int(UnicodeText::graphemeClusters(normalizedTarget).size());
    if (candidateLength < kMinimumNameLength || targetLength < kMinimumNameLength)
        return false;
    // A candidate that differs only in case, diacritics or punctuation is not treated as a
    // misspelling.
    if (normalizedCandidate == normalizedTarget)
        return false;

    double distance = levenshteinDistance(normalizedCandidate, normalizedTarget);
    double longest = std::max(candidateLength, targetLength);
    return 1.0 - distance / longest >= kMinimumSimilarity;
}
