/*
 * Pins UnicodeText's character properties, case mappings, caseless form, grapheme boundaries and
 * whole-character containment to current Unicode data. Some cases use characters that Unicode 15
 * added. Each parameter struct has a PrintTo, so gtest names a failing case by its text or code
 * point.
 */
#include "Support/QtPrinters.h"
#include "Text/UnicodeText.h"

#include <gtest/gtest.h>

namespace {

struct PropertyCase {
    char32_t scalar;
    bool letterOrNumber;
    bool uppercaseLetter;
    bool lowercaseLetter;
};

void PrintTo(const PropertyCase& testCase, std::ostream* out) {
    *out << "U+" << std::hex << std::uppercase << uint32_t(testCase.scalar);
}

class CharacterProperties : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(CharacterProperties, FollowTheCurrentUnicodeTables) {
    const auto& expected = GetParam();
    EXPECT_EQ(UnicodeText::isLetterOrNumber(expected.scalar), expected.letterOrNumber);
    EXPECT_EQ(UnicodeText::isUppercaseLetter(expected.scalar), expected.uppercaseLetter);
    EXPECT_EQ(UnicodeText::isLowercaseLetter(expected.scalar), expected.lowercaseLetter);
}

// Letter-or-number covers Arabic-Indic digits, Roman numerals and fractions. It excludes
// underscore, hyphen, space, the no-break space and combining marks. The titlecase letter U+01C5
// is a letter that is neither upper- nor lowercase, and final sigma is lowercase. The Kawi sign
// U+11F00 is a combining mark, so it is not a letter.
INSTANTIATE_TEST_SUITE_P(
    Cases, CharacterProperties,
    ::testing::Values(
        PropertyCase{U'a', true, false, true}, PropertyCase{U'Z', true, true, false},
        PropertyCase{U'7', true, false, false}, PropertyCase{U'_', false, false, false},
        PropertyCase{U'-', false, false, false}, PropertyCase{U' ', false, false, false},
        PropertyCase{U'\u00E9', true, false, true}, PropertyCase{U'\u00C9', true, true, false},
        PropertyCase{U'\u03C2', true, false, true}, PropertyCase{U'\u0660', true, false, false},
        PropertyCase{U'\u2163', true, false, false}, PropertyCase{U'\u00BD', true, false, false},
        PropertyCase{U'\u00A0', false, false, false}, PropertyCase{U'\u0301', false, false, false},
        PropertyCase{U'\u01C5', true, false, false},
        // Kawi, Nag Mundari, CJK extension H and Latin small
        // letters that Unicode 15 added.
        PropertyCase{U'\U00011F04', true, false, false}, PropertyCase{U'\U0001E4D0', true, false, false},
        PropertyCase{U'\U00031350', true, false, false}, PropertyCase{U'\U0001DF25', true, false, true},
        PropertyCase{U'\U00011F00', false, false, false}));

struct CaseMappingCase {
    QString text;
    QString lower;
    QString upper;
    QString folded;
};

void PrintTo(const CaseMappingCase& testCase, std::ostream* out) {
    *out << testCase.text.toStdString();
}

class CaseMappings : public ::testing::TestWithParam<CaseMappingCase> {};

// Lowercasing is contextual. A capital sigma ending a word becomes final ς, one inside a word
// becomes σ, and a lone Σ becomes σ. Upper-casing is full, so ß becomes SS, and it leaves the
// Kelvin sign as it is. Case folding ignores context: it always gives σ, turns ß into ss and folds
// the Kelvin sign to k.
TEST_P(CaseMappings, AreFullAndContextual) {
    const auto& expected = GetParam();
    EXPECT_EQ(UnicodeText::lowercased(expected.text), expected.lower);
    EXPECT_EQ(UnicodeText::uppercased(expected.text), expected.upper);
    EXPECT_EQ(UnicodeText::caseFolded(expected.text), expected.folded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaseMappings,
    ::testing::Values(CaseMappingCase{"Hello World", "hello world", "HELLO WORLD", "hello world"},
                      CaseMappingCase{u"ΟΔΟΣ"_qs, u"οδος"_qs, u"ΟΔΟΣ"_qs, u"οδοσ"_qs},
                      CaseMappingCase{u"ΟΔΟΣ ΚΑΙ ΣΑΣ."_qs, u"οδος και σας."_qs, u"ΟΔΟΣ ΚΑΙ ΣΑΣ."_qs,
                                      u"οδοσ και σασ."_qs},
                      CaseMappingCase{u"Σ"_qs, u"σ"_qs, u"Σ"_qs, u"σ"_qs},
                      CaseMappingCase{u"ΑΣΑ"_qs, u"ασα"_qs, u"ΑΣΑ"_qs, u"ασα"_qs},
                      CaseMappingCase{u"Οδος"_qs, u"οδος"_qs, u"ΟΔΟΣ"_qs, u"οδοσ"_qs},
                      CaseMappingCase{u"Straße"_qs, u"straße"_qs, u"STRASSE"_qs, u"strasse"_qs},
                      CaseMappingCase{u"\u212Aelvin"_qs, u"kelvin"_qs, u"\u212AELVIN"_qs, u"kelvin"_qs},
                      CaseMappingCase{"", "", "", ""}));

struct CaselessCase {
    QString text;
    QString caseless;
};

void PrintTo(const CaselessCase& testCase, std::ostream* out) {
    *out << testCase.text.toStdString();
}

class CaselessForm : public ::testing::TestWithParam<CaselessCase> {};

// Unlike caseFolded, the caseless form maps each user-perceived character to exactly one. ß and
// capital ẞ become ß rather than ss, a word-final Σ becomes σ, long ſ becomes s, and Deseret 𐐀
// becomes 𐐨. İ becomes i with a combining dot above, which is still one character.
TEST_P(CaselessForm, KeepsOneCharacterForOne) {
    EXPECT_EQ(UnicodeText::caselessForm(GetParam().text), GetParam().caseless);
}

INSTANTIATE_TEST_SUITE_P(Cases, CaselessForm,
                         ::testing::Values(CaselessCase{"Hello", "hello"}, CaselessCase{"", ""},
                                           CaselessCase{u"ΟΔΟΣ"_qs, u"οδοσ"_qs},
                                           CaselessCase{u"οδος ΣΑΣ"_qs, u"οδοσ σασ"_qs},
                                           CaselessCase{u"Straße ẞ"_qs, u"straße ß"_qs},
                                           CaselessCase{u"ſK"_qs, u"sk"_qs}, CaselessCase{u"İ"_qs, u"i̇"_qs},
                                           CaselessCase{u"É𐐀"_qs, u"é𐐨"_qs}));

struct BoundariesCase {
    QString text;
    QList<qsizetype> boundaries;
};

void PrintTo(const BoundariesCase& testCase, std::ostream* out) {
    *out << testCase.text.toStdString();
}

class CharacterBoundaries : public ::testing::TestWithParam<BoundariesCase> {};

TEST_P(CharacterBoundaries, LieBetweenUserPerceivedCharacters) {
    const auto& expected = GetParam();
    EXPECT_EQ(UnicodeText::characterBoundaries(expected.text), expected.boundaries);
    // Checks isCharacterBoundary at every index from 0 through the text's size against the listed
    // boundaries, so the two functions must agree.
    for (qsizetype index = 0; index <= expected.text.size(); ++index)
        EXPECT_EQ(UnicodeText::isCharacterBoundary(expected.text, index), expected.boundaries.contains(index))
            << index;
}

// Boundaries are UTF-16 indices, both ends included, and an empty text has only 0. CR LF is one
// character but LF CR is two, and combining marks join their letter. 𝒜 spans two units, and the
// ZWJ sequence counts as one character of five units: two for each emoji and one for the joiner.
INSTANTIATE_TEST_SUITE_P(
    Cases, CharacterBoundaries,
    ::testing::Values(BoundariesCase{"", {0}}, BoundariesCase{"ab c", {0, 1, 2, 3, 4}},
                      BoundariesCase{"a\r\nb", {0, 1, 3, 4}}, BoundariesCase{"\n\r", {0, 1, 2}},
                      BoundariesCase{u"e\u0301x"_qs, {0, 2, 3}}, BoundariesCase{u"q\u0323\u0301"_qs, {0, 3}},
                      BoundariesCase{u"𝒜b"_qs, {0, 2, 3}}, BoundariesCase{u"👩\u200D💻!"_qs, {0, 5, 6}},
                      // A Kawi letter with a Kawi sign that Unicode 15 made a combining mark.
                      BoundariesCase{u"a\U00011F04\U00011F00b"_qs, {0, 1, 5, 6}}));

TEST(CharacterBoundaries, OutsideTheTextAreTheEnds) {
    EXPECT_TRUE(UnicodeText::isCharacterBoundary("ab", -1));
    EXPECT_TRUE(UnicodeText::isCharacterBoundary("ab", 7));
    // Any index before the start or past the end counts as a boundary. graphemeClusters splits the
    // text at those same boundaries.
    EXPECT_EQ(UnicodeText::graphemeClusters(u"e\u0301x"_qs), (QStringList{u"e\u0301"_qs, "x"}));
}

struct ContainsCase {
    QString text;
    QString part;
    bool contains;
};

void PrintTo(const ContainsCase& testCase, std::ostream* out) {
    *out << testCase.text.toStdString() << " / " << testCase.part.toStdString();
}

class ContainsCharacters : public ::testing::TestWithParam<ContainsCase> {};

TEST_P(ContainsCharacters, MatchesOnlyWholeCharacters) {
    const auto& expected = GetParam();
    EXPECT_EQ(UnicodeText::containsCharacters(expected.text, expected.part), expected.contains);
}

// A part matches only where it starts and ends on character boundaries of the text. So q does not
// match inside q́, and neither do iq, the accent with what follows it, half of a CR LF, one emoji
// of a ZWJ sequence, or a Kawi letter without its sign. A standalone q elsewhere still matches,
// and the empty part is found in "abc".
INSTANTIATE_TEST_SUITE_P(
    Cases, ContainsCharacters,
    ::testing::Values(
        ContainsCase{"meeting notes", "ting no", true}, ContainsCase{"meeting notes", "tango", false},
        ContainsCase{"abc", "", true}, ContainsCase{"", "a", false},
        ContainsCase{u"iq\u0301bal"_qs, "q", false}, ContainsCase{u"iq\u0301bal"_qs, u"q\u0301"_qs, true},
        ContainsCase{u"iq\u0301bal"_qs, "iq", false}, ContainsCase{u"iq\u0301bal"_qs, u"\u0301bal"_qs, false},
        ContainsCase{u"iq\u0301bal"_qs, "bal", true}, ContainsCase{u"q\u0301 q"_qs, "q", true},
        ContainsCase{u"q q\u0301"_qs, u"q q"_qs, false}, ContainsCase{u"a\r\nb"_qs, "a\r", false},
        ContainsCase{u"a\r\nb"_qs, "\nb", false}, ContainsCase{u"👩\u200D💻"_qs, u"👩"_qs, false},
        ContainsCase{u"x\U00011F04\U00011F00"_qs, u"\U00011F04"_qs, false}));

} // namespace
