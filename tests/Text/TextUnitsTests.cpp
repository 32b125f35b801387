/*
 * Tests the text unit helpers. It covers splitting text into runs of letters and numbers, with or
 * without apostrophes inside words; upper-casing and judging the first user-perceived character;
 * and taking the last few such characters. Several cases use letters and marks that Unicode 15
 * added, so they pass only with character tables at least that recent.
 */
#include "Support/QtPrinters.h"
#include "Text/TextUnits.h"

#include <gtest/gtest.h>

namespace {

struct RunsCase {
    QString text;
    QStringList withApostrophes;
    QStringList withoutApostrophes;
};

// Prints only the input text, so gtest names a failing case by it instead of dumping the struct's
// bytes.
void PrintTo(const RunsCase& testCase, std::ostream* out) {
    *out << testCase.text.toStdString();
}

class LettersAndNumbersRuns : public ::testing::TestWithParam<RunsCase> {};

TEST_P(LettersAndNumbersRuns, SplitAtEveryOtherCharacter) {
    const auto& expected = GetParam();
    EXPECT_EQ(lettersAndNumbersRuns(expected.text, true), expected.withApostrophes);
    EXPECT_EQ(lettersAndNumbersRuns(expected.text, false), expected.withoutApostrophes);
}

// With apostrophes allowed, both ' and ’ stay inside a run; without them, either one splits it.
// Hyphens, underscores, commas and the no-break space always split, while a combining accent or a
// Kawi sign stays with the letter before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, LettersAndNumbersRuns,
    ::testing::Values(RunsCase{"", {}, {}}, RunsCase{" ,. ", {}, {}},
                      RunsCase{"don't stop, 2nd", {"don't", "stop", "2nd"}, {"don", "t", "stop", "2nd"}},
                      RunsCase{u"it’s well-known_x"_qs,
                               {u"it’s"_qs, "well", "known", "x"},
                               {"it", "s", "well", "known", "x"}},
                      RunsCase{u"cafe\u0301\u00A0ok"_qs, {u"cafe\u0301"_qs, "ok"}, {u"cafe\u0301"_qs, "ok"}},
                      // Letters and a combining sign that Unicode 15 added.
                      RunsCase{u"\U00011F04\U00011F05 um, \U00011F04\U00011F00x"_qs,
                               {u"\U00011F04\U00011F05"_qs, "um", u"\U00011F04\U00011F00x"_qs},
                               {u"\U00011F04\U00011F05"_qs, "um", u"\U00011F04\U00011F00x"_qs}},
                      RunsCase{u"\U0001E4D0\U0001E4D1-\U00031350"_qs,
                               {u"\U0001E4D0\U0001E4D1"_qs, u"\U00031350"_qs},
                               {u"\U0001E4D0\U0001E4D1"_qs, u"\U00031350"_qs}}));

struct FirstCharacterCase {
    QString text;
    QString upperCased;
    bool startsLowerCase;
};

void PrintTo(const FirstCharacterCase& testCase, std::ostream* out) {
    *out << testCase.text.toStdString();
}

class FirstCharacter : public ::testing::TestWithParam<FirstCharacterCase> {};

TEST_P(FirstCharacter, IsJudgedAndUpperCasedAsAWhole) {
    const auto& expected = GetParam();
    EXPECT_EQ(withFirstCharacterUpperCased(expected.text), expected.upperCased);
    EXPECT_EQ(startsWithLowerCaseLetter(expected.text), expected.startsLowerCase);
}

// A first character made of several code points, such as e with a combining acute, is upper-cased
// whole. Full mapping turns ß into SS and final sigma into Σ. A digit does not count as starting
// lower case. The Unicode 15 small letter U+1DF25 counts as lower case though upper-casing leaves
// it as it is, and a Kawi letter counts as neither.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstCharacter,
    ::testing::Values(FirstCharacterCase{"", "", false}, FirstCharacterCase{"going to", "Going to", true},
                      FirstCharacterCase{"Going", "Going", false},
                      FirstCharacterCase{"5 apples", "5 apples", false},
                      FirstCharacterCase{u"e\u0301te\u0301"_qs, u"E\u0301te\u0301"_qs, true},
                      FirstCharacterCase{u"ßa"_qs, u"SSa"_qs, true},
                      FirstCharacterCase{u"ς"_qs, u"Σ"_qs, true},
                      FirstCharacterCase{u"\U0001DF25x"_qs, u"\U0001DF25x"_qs, true},
                      FirstCharacterCase{u"\U00011F04x"_qs, u"\U00011F04x"_qs, false}));

// Counts user-perceived characters, not code units. An e with its accent, a Kawi letter with its
// sign, and CR LF each count as one. Asking for more characters than the text has returns all of
// it, and asking for zero returns nothing.
TEST(LastCharacters, CountsUserPerceivedCharacters) {
    EXPECT_EQ(lastCharacters("abc", 2), "bc");
    EXPECT_EQ(lastCharacters("abc", 5), "abc");
    EXPECT_EQ(lastCharacters("", 3), "");
    EXPECT_EQ(lastCharacters("abc", 0), "");
    EXPECT_EQ(lastCharacters(u"xe\u0301"_qs, 1), u"e\u0301"_qs);
    EXPECT_EQ(lastCharacters(u"a\U00011F04\U00011F00"_qs, 1), u"\U00011F04\U00011F00"_qs);
    EXPECT_EQ(lastCharacters(u"a\r\n"_qs, 1), u"\r\n"_qs);
}

} // namespace
