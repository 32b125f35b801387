/*
 * Turns a text before and after an edit into correction pairs. tokenize splits each text into word
 * tokens by grapheme cluster. align fills an edit-distance table over the tokens' canonical keys
 * and walks it back into Equal, Replace, Delete and Insert steps. corrections groups each run of
 * non-Equal steps into one pair of old and new words. It drops pairs whose sides compare equal
 * after trimming, lower-casing and canonicalising, and pairs that repeat an earlier one;
 * isProperNounLike flags the new words.
 */
#include "Text/DiffEngine.h"

#include "Text/UnicodeText.h"

#include <QSet>
#include <QStringList>
#include <algorithm>

namespace {

// Limits each side of a pair to four words; longer runs keep only their first four.
constexpr size_t kMaximumPairWords = 4;

bool isWordCharacter(const QString& character) {
    auto scalar = UnicodeText::firstScalar(character);
    return UnicodeText::isAlphabetic(scalar) || UnicodeText::isNumeric(scalar) || scalar == U'\'' ||
           scalar == U'-';
}

// A cluster is upper case when its single scalar is. Otherwise it must be left unchanged by
// upper-casing, and then either be one cased scalar or change when lower-cased; an E followed by a
// combining accent passes on the last test.
bool isUppercaseCharacter(const QString& character) {
    bool single = UnicodeText::isSingleScalar(character);
    auto scalar = UnicodeText::firstScalar(character);
    if (single && UnicodeText::isUppercase(scalar))
        return true;
    if (UnicodeText::uppercased(character) != character)
        return false;
    return (single && UnicodeText::isCased(scalar)) || UnicodeText::lowercased(character) != character;
}

QString comparisonKey(const QString& text) {
    // Trimmed, lower-cased and brought to canonical form, so "Colour " and "colour" give the same
    // key.
    return UnicodeText::canonicalForm(UnicodeText::lowercased(UnicodeText::trimmedWhitespace(text)));
}

QString joinedTexts(const std::vector<DiffEngine::Token>& tokens) {
    QStringList texts;
    for (size_t index = 0; index < std::min(tokens.size(), kMaximumPairWords); ++index)
        texts.append(tokens[index].text);
    return texts.join(' ');
}

} // namespace

std::vector<DiffEngine::Token> DiffEngine::tokenize(const QString& text) {
    std::vector<Token> tokens;
    QString word;
    auto finishWord = [&] {
        if (!word.isEmpty())
            tokens.push_back({word, UnicodeText::lowercased(word)});
        word.clear();
    };
    // Works on whole grapheme clusters, so a letter with combining marks stays in one word. The
    // cluster's first scalar decides whether it belongs to a word; "don't-stop, now" gives
    // "don't-stop" and "now".
    for (const auto& character : UnicodeText::graphemeClusters(text)) {
        if (isWordCharacter(character))
            word += character;
        else
            finishWord();
    }
    finishWord();
    return tokens;
}

std::vector<DiffEngine::Op> DiffEngine::align(const std::vector<Token>& oldTokens,
                                              const std::vector<Token>& newTokens) {
    const size_t m = oldTokens.size();
    const size_t n = newTokens.size();
    std::vector<QString> oldKeys;
    std::vector<QString> newKeys;
    oldKeys.reserve(m);
    newKeys.reserve(n);
    for (const auto& token : oldTokens)
        oldKeys.push_back(UnicodeText::canonicalForm(token.normalized));
    for (const auto& token : newTokens)
        newKeys.push_back(UnicodeText::canonicalForm(token.normalized));

    // table[i * (n + 1) + j]: edit distance between the first i old and the first j new tokens.
    std::vector<int> table((m + 1) * (n + 1));
    // The table is row-major with n + 1 columns.
    auto at = [&](size_t i, size_t j) -> int& { return table[i * (n + 1) + j]; };
    for (size_t i = 0; i <= m; ++i)
        at(i, 0) = int(i);
    for (size_t j = 0; j <= n; ++j)
        at(0, j) = int(j);
    for (size_t i = 1; i <= m; ++i) {
        for (size_t j = 1; j <= n; ++j) {
            // Equal keys add nothing; otherwise the cost is one more than the cheapest of
            // substitution, insertion or deletion. "a b" against "a c" ends with a distance of 1.
            if (oldKeys[i - 1] == newKeys[j - 1])
                at(i, j) = at(i - 1, j - 1);
            else
                at(i, j) = 1 + std::min({at(i - 1, j - 1), at(i, j - 1), at(i - 1, j)});
        }
    }

    std::vector<Op> operations;
    size_t i = m;
    size_t j = n;
    for (;;) {
        // Walks back from the bottom-right corner. Matching keys are taken first, then Replace,
        // Delete and Insert, in that order, wherever the table shows the step was a cheapest one,
        // so a tie favours substitution.
        if (i > 0 && j > 0 && oldKeys[i - 1] == newKeys[j - 1]) {
            operations.push_back({Op::Kind::Equal, {}, {}});
            --i;
            --j;
        } else if (i > 0 && j > 0 && at(i, j) == at(i - 1, j - 1) + 1) {
            operations.push_back({Op::Kind::Replace, oldTokens[i - 1], newTokens[j - 1]});
            --i;
            --j;
        } else if (i > 0 && at(i, j) == at(i - 1, j) + 1) {
            operations.push_back({Op::Kind::Delete, oldTokens[i - 1], {}});
            --i;
        } else if (j > 0 && at(i, j) == at(i, j - 1) + 1) {
            operations.push_back({Op::Kind::Insert, {}, newTokens[j - 1]});
            --j;
        } else {
            // Reached only at (0, 0): in the first row or column the table always allows an Insert
            // or a Delete, and inside it one of the four branches always holds.
            break;
        }
    }
    // The walk collects the steps from the end first.
    std::reverse(operations.begin(), operations.end());
    return operations;
}

std::vector<CorrectionPair> DiffEngine::corrections(const QString& from, const QString& to) {
    auto oldTokens = tokenize(from);
    // With no old words there are no pairs, even when words were added.
    if (oldTokens.empty())
        return {};
    auto operations = align(oldTokens, tokenize(to));

    std::vector<CorrectionPair> pairs;
    QSet<CorrectionPair> seen;
    size_t index = 0;
    while (index < operations.size()) {
        if (operations[index].kind == Op::Kind::Equal) {
            ++index;
            continue;
        }
        std::vector<Token> removed;
        std::vector<Token> added;
        // Consumes one run of changed steps: Replace adds to both sides, Delete only to removed,
        // and Insert only to added.
        for (; index < operations.size() && operations[index].kind != Op::Kind::Equal; ++index) {
            const auto& operation = operations[index];
            if (operation.kind != Op::Kind::Insert)
                removed.push_back(operation.oldToken);
            if (operation.kind != Op::Kind::Delete)
                added.push_back(operation.newToken);
        }
        if (removed.empty() || added.empty())
            continue;
        auto pairFrom = joinedTexts(removed);
        auto pairTo = joinedTexts(added);
        if (pairFrom.isEmpty() || pairTo.isEmpty() || comparisonKey(pairFrom) == comparisonKey(pairTo))
            continue;
        CorrectionPair pair{pairFrom, pairTo, isProperNounLike(pairTo)};
        // A change repeated later in the text keeps only its first pair.
        if (seen.contains(pair))
            continue;
        seen.insert(pair);
        pairs.push_back(pair);
    }
    return pairs;
}

// A single word holding a digit or an upper-case character makes the whole text count: "route 66"
// and "new York" do, "hello world" does not.
bool DiffEngine::isProperNounLike(const QString& text) {
    for (const auto& word : UnicodeText::splitOnWhitespace(text)) {
        auto characters = UnicodeText::graphemeClusters(word);
        if (std::any_of(characters.begin(), characters.end(), [](const QString& character) {
                return UnicodeText::isNumeric(UnicodeText::firstScalar(character));
            }))
            return true;
        if (std::any_of(characters.begin(), characters.end(), isUppercaseCharacter))
            return true;
    }
    return false;
}
