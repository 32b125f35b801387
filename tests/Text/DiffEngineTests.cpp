/*
 * Tests DiffEngine's three steps. tokenize splits text into word tokens, each with a lowercased
 * normalized form. align turns two token lists into a sequence of Equal, Delete, Insert and
 * Replace operations. corrections reports the replaced stretches as CorrectionPair values, each
 * flagged proper-noun-like or plain. isProperNounLike is tested on its own at the end.
 */
#include "Text/DiffEngine.h"

#include <gtest/gtest.h>
#include <ostream>

// Lets gtest print a pair readably when an expectation on corrections fails.
void PrintTo(const CorrectionPair& pair, std::ostream* out) {
    *out << "(" << pair.from.toStdString() << " -> " << pair.to.toStdString() << ", "
         << (pair.isProperNounLike ? "proper" : "plain") << ")";
}

namespace {

using Op = DiffEngine::Op;
using Kind = DiffEngine::Op::Kind;

// Builds a token with the normalized form tokenize is checked to give, so expected ops compare
// equal to produced ones.
DiffEngine::Token token(const QString& text) {
    return {text, text.toLower()};
}

QStringList texts(const std::vector<DiffEngine::Token>& tokens) {
    QStringList result;
    for (const auto& value : tokens)
        result.append(value.text);
    return result;
}

struct TokenizeCase {
    QString text;
    QStringList tokens;
};

class TokenizeTest : public ::testing::TestWithParam<TokenizeCase> {};

TEST_P(TokenizeTest, KeepsLettersNumbersApostrophesAndHyphens) {
    auto tokens = DiffEngine::tokenize(GetParam().text);
    EXPECT_EQ(texts(tokens), GetParam().tokens);
    for (const auto& value : tokens)
        EXPECT_EQ(value.normalized, value.text.toLower());
}

// An ASCII apostrophe and a hyphen stay inside a token, but the curly apostrophe and the em and en
// dashes split tokens. Other digits, Roman numerals, fractions and superscripts count as token
// characters, as do combining accents and Hebrew letters. Emoji and punctuation do not count, so
// text made only of them gives no tokens.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenizeTest,
    ::testing::Values(TokenizeCase{"Don't re-run it, OK?", {"Don't", "re-run", "it", "OK"}},
                      TokenizeCase{QString::fromUtf8("don\u2019t"), {"don", "t"}},
                      TokenizeCase{QString::fromUtf8("a\u2014b c\u2013d"), {"a", "b", "c", "d"}},
                      TokenizeCase{QString::fromUtf8("\u0662\u0663 \u2167 \u00bd x\u00b2"),
                                   {QString::fromUtf8("\u0662\u0663"), QString::fromUtf8("\u2167"),
                                    QString::fromUtf8("\u00bd"), QString::fromUtf8("x\u00b2")}},
                      TokenizeCase{QString::fromUtf8("cafe\u0301 na\u00efve"),
                                   {QString::fromUtf8("cafe\u0301"), QString::fromUtf8("na\u00efve")}},
                      TokenizeCase{QString::fromUtf8("שלום, עולם"),
                                   {QString::fromUtf8("שלום"), QString::fromUtf8("עולם")}},
                      TokenizeCase{QString::fromUtf8("hi 👋 there"), {"hi", "there"}},
                      TokenizeCase{"...!?", {}}, TokenizeCase{"", {}}));

// Both cooper and netties could stand against Kubernetes at the same cost. The expected ops delete
// cooper and replace netties, the token next to the following match. Equal ops carry empty tokens.
TEST(DiffEngineAlign, PrefersReplacementThenDeletionThenInsertion) {
    auto ops = DiffEngine::align(DiffEngine::tokenize("I use cooper netties daily"),
                                 DiffEngine::tokenize("I use Kubernetes daily"));
    std::vector<Op> expected{{Kind::Equal, {}, {}},
                             {Kind::Equal, {}, {}},
                             {Kind::Delete, token("cooper"), {}},
                             {Kind::Replace, token("netties"), token("Kubernetes")},
                             {Kind::Equal, {}, {}}};
    EXPECT_EQ(ops, expected);

    // With one side empty, every token becomes an Insert or a Delete, in order, and two empty
    // lists give no ops at all.
    EXPECT_EQ(DiffEngine::align({}, {token("a"), token("b")}),
              (std::vector<Op>{{Kind::Insert, {}, token("a")}, {Kind::Insert, {}, token("b")}}));
    EXPECT_EQ(DiffEngine::align({token("a")}, {}), (std::vector<Op>{{Kind::Delete, token("a"), {}}}));
    EXPECT_TRUE(DiffEngine::align({}, {}).empty());
    // Equal ignores letter case and compares canonically equivalent forms.
    EXPECT_EQ(
        DiffEngine::align({token(QString::fromUtf8("Caf\u00e9"))}, {token(QString::fromUtf8("cafe\u0301"))}),
        (std::vector<Op>{{Kind::Equal, {}, {}}}));
}

struct CorrectionsCase {
    const char* name;
    QString from;
    QString to;
    std::vector<CorrectionPair> pairs;
};

class CorrectionsTest : public ::testing::TestWithParam<CorrectionsCase> {};

TEST_P(CorrectionsTest, ReportsChangedStretches) {
    EXPECT_EQ(DiffEngine::corrections(GetParam().from, GetParam().to), GetParam().pairs);
}

// Only stretches where old words are replaced by new ones become pairs. Changes of case or
// punctuation alone, and pure insertions or deletions, give none. A six-word stretch is cut to its
// first four words on each side, a pair repeated in the text is reported once, and pairs come in
// text order. Here the flag is true exactly where the new stretch has a capital or a digit. The
// last argument names each instance after its case's name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorrectionsTest,
    ::testing::Values(CorrectionsCase{"misrecognisedName",
                                      "I use cooper netties daily",
                                      "I use Kubernetes daily",
                                      {{"cooper netties", "Kubernetes", true}}},
                      CorrectionsCase{"typo", "teh cat", "the cat", {{"teh", "the", false}}},
                      CorrectionsCase{"caseOnly", "good Morning", "Good morning", {}},
                      CorrectionsCase{"punctuationOnly", "Good, morning.", "Good morning", {}},
                      CorrectionsCase{"insertionOnly", "I like it", "I really like it", {}},
                      CorrectionsCase{"deletionOnly", "I really like it", "I like it", {}},
                      CorrectionsCase{"sixWordsCutToFour",
                                      "one two three four five six",
                                      "alpha beta gamma delta epsilon zeta",
                                      {{"one two three four", "alpha beta gamma delta", false}}},
                      CorrectionsCase{"repeatsRemoved",
                                      "teh dog and teh cat",
                                      "the dog and the cat",
                                      {{"teh", "the", false}}},
                      CorrectionsCase{"punctuationOnlyOld", "... !!", "Hello there", {}},
                      CorrectionsCase{"emptyNew", "hello world", "", {}},
                      CorrectionsCase{"twoStretchesInOrder",
                                      "send it to jon at acne",
                                      "send it to John at Acme",
                                      {{"jon", "John", true}, {"acne", "Acme", true}}},
                      CorrectionsCase{"caseKeptPunctuationDropped",
                                      "call dr. smith, now",
                                      "call Dr. Smyth; now",
                                      {{"smith", "Smyth", true}}},
                      CorrectionsCase{"digits", "version too", "version 2", {{"too", "2", true}}},
                      CorrectionsCase{"canonicalEquivalenceIsNoChange",
                                      QString::fromUtf8("un caf\u00e9"),
                                      QString::fromUtf8("un cafe\u0301"),
                                      {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ProperNounCase {
    QString text;
    bool expected;
};

class ProperNounTest : public ::testing::TestWithParam<ProperNounCase> {};

// A capital or a digit anywhere makes text proper-noun-like, including a decomposed capital É and
// an Arabic-Indic digit. A titlecase letter, lowercase accented letters, letters without case,
// whitespace and empty text do not.
TEST_P(ProperNounTest, LooksForNumbersAndCapitals) {
    EXPECT_EQ(DiffEngine::isProperNounLike(GetParam().text), GetParam().expected)
        << GetParam().text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, ProperNounTest,
                         ::testing::Values(ProperNounCase{"iPhone", true}, ProperNounCase{"R2D2", true},
                                           ProperNounCase{"version 3 of it", true},
                                           ProperNounCase{"all lower case", false}, ProperNounCase{"", false},
                                           ProperNounCase{" \t\n", false},
                                           ProperNounCase{QString::fromUtf8("\u00c9mile"), true},
                                           ProperNounCase{QString::fromUtf8("E\u0301mile"), true},
                                           ProperNounCase{QString::fromUtf8("\u01c5ungla"), false},
                                           ProperNounCase{QString::fromUtf8("\u0663 items"), true},
                                           ProperNounCase{QString::fromUtf8("\u00e9t\u00e9"), false},
                                           ProperNounCase{QString::fromUtf8("日本語"), false}));

} // namespace
