/*
 * Drives the text helpers and the whole deterministic cleanup through parameterized cases, each
 * pairing an input with its expected output. Punctuation spacing, word tokens, content words,
 * pause repair and contraction repair are each checked on their own. cleanupText is then checked
 * for its text, changed flag, reason label and a non-negative elapsed time. A last test checks
 * that the future-returning cleanup is finished as soon as it returns and carries the same result
 * as the synchronous form.
 */
#include "Cleanup/DeterministicLocalTranscriptCleanup.h"
#include "Support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

struct TextCase {
    QString input;
    QString expected;
};

// gtest calls this overload to print a parameter, so failure messages show only the input text of
// the case.
void PrintTo(const TextCase& testCase, std::ostream* out) {
    *out << testCase.input.toStdString();
}

class NormalizePunctuationSpacing : public ::testing::TestWithParam<TextCase> {};

TEST_P(NormalizePunctuationSpacing, GivesOneTidyLine) {
    EXPECT_EQ(normalizePunctuationSpacing(GetParam().input), GetParam().expected);
}

// Runs of whitespace, including line breaks, tabs and no-break or em spaces, collapse to one
// space, and the ends are trimmed. A space before a comma or mark moves after it, as in "world !"
// giving "world!". A missing space is added after sentence marks, so "e.g." becomes "e. g.".
// Digits around a point or comma, as in 3.5 and 1,000, stay joined, and so do letters around a
// comma, as in café,élan.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizePunctuationSpacing,
    ::testing::Values(TextCase{"good ,morning", "good, morning"},
                      TextCase{"  hello   world  ", "hello world"},
                      TextCase{"line one\nline two\r\n\tthree", "line one line two three"},
                      TextCase{"hello , world !", "hello, world!"},
                      TextCase{"Hi!How are you?Fine", "Hi! How are you? Fine"}, TextCase{"e.g.", "e. g."},
                      TextCase{"3.5 and 1,000", "3.5 and 1,000"}, TextCase{"café,élan", "café,élan"},
                      TextCase{u"good\u00A0,\u00A0morning"_qs, "good, morning"},
                      TextCase{u"a\u2003\u2003b"_qs, "a b"}, TextCase{"Wait ... what", "Wait... what"},
                      TextCase{"", ""}, TextCase{" \n\t ", ""}));

struct TokensCase {
    QString input;
    QStringList expected;
};

void PrintTo(const TokensCase& testCase, std::ostream* out) {
    *out << testCase.input.toStdString();
}

class WordTokens : public ::testing::TestWithParam<TokensCase> {};

TEST_P(WordTokens, KeepApostrophesInsideWords) {
    EXPECT_EQ(wordTokens(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, WordTokens,
                         ::testing::Values(TokensCase{"We should. Try it", {"We", "should", "Try", "it"}},
                                           TokensCase{u"don't l’été 3.5 well-known"_qs,
                                                      {"don't", u"l’été"_qs, "3", "5", "well", "known"}},
                                           TokensCase{u"日本語 text"_qs, {u"日本語"_qs, "text"}},
                                           TokensCase{u"e\u0301cole!"_qs, {u"e\u0301cole"_qs}},
                                           TokensCase{"", {}}, TokensCase{"...", {}}));

class ContentWords : public ::testing::TestWithParam<TokensCase> {};

TEST_P(ContentWords, IgnoreCaseApostrophesAndPunctuation) {
    EXPECT_EQ(contentWords(GetParam().input), GetParam().expected);
}

// Content words are lowercased tokens with apostrophes removed, so Don't and DON’T both give dont.
// In the Greek cases a capital final sigma lowers to the medial σ, as ΟΔΟΣ gives οδος. An
// apostrophe inside ΤΟΣ'Α joins its halves into τοσα.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContentWords,
    ::testing::Values(TokensCase{"Don't stop", {"dont", "stop"}}, TokensCase{u"DON’T"_qs, {"dont"}},
                      TokensCase{"well-known", {"well", "known"}},
                      TokensCase{"Hello, WORLD!", {"hello", "world"}}, TokensCase{"3.5", {"3", "5"}},
                      TokensCase{u"Ça va"_qs, {u"ça"_qs, "va"}}, TokensCase{"", {}}, TokensCase{" , ", {}},
                      TokensCase{u"ΟΔΟΣ ΚΛΕΙΣΤΟΣ."_qs, {u"οδος"_qs, u"κλειστος"_qs}},
                      TokensCase{u"Οδος κλειστος"_qs, {u"οδος"_qs, u"κλειστος"_qs}},
                      TokensCase{u"ΟΔΟΣ.ΚΑΙ"_qs, {u"οδος"_qs, u"και"_qs}},
                      TokensCase{u"ΤΟΣ'Α ΤΟΣ"_qs, {u"τοσα"_qs, u"τος"_qs}},
                      // Letters that Unicode 15 added are words too.
                      TokensCase{u"\U00011F04\U00011F05, \U0001E4D0!"_qs,
                                 {u"\U00011F04\U00011F05"_qs, u"\U0001E4D0"_qs}}));

struct PauseCase {
    QString input;
    QList<ParakeetPause> pauses;
    QString expected;
};

void PrintTo(const PauseCase& testCase, std::ostream* out) {
    *out << testCase.input.toStdString();
}

class RepairPauseBoundaries : public ::testing::TestWithParam<PauseCase> {};

TEST_P(RepairPauseBoundaries, JoinsOnlyHesitationBreaks) {
    EXPECT_EQ(repairPauseBoundaries(GetParam().input, GetParam().pauses), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepairPauseBoundaries,
    ::testing::Values(
        PauseCase{"We should. Try it again", {{1, 0.8}}, "We should try it again"},
        PauseCase{"We should. Try it again", {{1, 0.55}}, "We should try it again"},
        PauseCase{"We should. Try it again", {{0, 0.8}}, "We should. Try it again"},
        PauseCase{"We should. Try it again", {{1, 0.5}}, "We should. Try it again"},
        PauseCase{"We should. Try it again", {}, "We should. Try it again"},
        PauseCase{"I went to the. Store", {{3, 0.8}}, "I went to the. Store"},
        PauseCase{"It was. The end", {{1, 0.9}}, "It was the end"},
        PauseCase{"the. And. so", {{0, 1.0}, {1, 1.0}}, "the and. so"},
        PauseCase{"We should. Try it and. We can", {{1, 0.8}, {4, 0.8}}, "We should try it and we can"},
        PauseCase{"We SHOULD. TRY it", {{1, 0.8}}, "We SHOULD tRY it"},
        PauseCase{u"We should.\u00A0Try it"_qs, {{1, 0.8}}, "We should try it"},
        PauseCase{u"I don’t think we should. Try it"_qs, {{4, 0.8}}, u"I don’t think we should try it"_qs},
        PauseCase{u"I don’t think we should. Try it"_qs, {{5, 0.8}}, u"I don’t think we should. Try it"_qs},
        PauseCase{u"We can’t. Do it"_qs, {{1, 0.8}}, u"We can’t. Do it"_qs},
        PauseCase{"café should. Try", {{1, 0.8}}, "café should try"}));

class RepairContractions : public ::testing::TestWithParam<TextCase> {};

TEST_P(RepairContractions, RestoresTheApostropheInWholeWords) {
    EXPECT_EQ(repairContractions(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepairContractions,
    ::testing::Values(TextCase{"i dont know", "i don't know"}, TextCase{"DONT Dont", "don't don't"},
                      TextCase{"im here", "I'm here"}, TextCase{"ill be sick, ill", "I'll be sick, I'll"},
                      TextCase{"I'll", "I'll"}, TextCase{u"I’ll"_qs, u"I’ll"_qs},
                      TextCase{"couldntve couldnt", "couldn't've couldn't"},
                      TextCase{"lets go, thats it, youre right", "let's go, that's it, you're right"},
                      TextCase{"whatll whats wont", "what'll what's won't"}, TextCase{"dont.", "don't."},
                      TextCase{"dont_x dontx xdont 2dont", "dont_x dontx xdont 2dont"},
                      TextCase{u"donté éim 日本dont"_qs, u"donté éim 日本dont"_qs},
                      TextCase{"dont-care", "don't-care"}));

struct CleanupCase {
    QString input;
    QList<ParakeetPause> pauses;
    QString text;
    bool changed;
    QString reason;
};

void PrintTo(const CleanupCase& testCase, std::ostream* out) {
    *out << testCase.input.toStdString();
}

class DeterministicCleanup : public ::testing::TestWithParam<CleanupCase> {};

TEST_P(DeterministicCleanup, RepairsAndLabels) {
    const auto& expected = GetParam();
    auto result = DeterministicLocalTranscriptCleanup::cleanupText(expected.input, expected.pauses);
    EXPECT_EQ(result.text, expected.text);
    EXPECT_EQ(result.changed, expected.changed);
    EXPECT_EQ(result.reason, expected.reason);
    EXPECT_GE(result.elapsedSeconds, 0);
}

// The reason names the strongest change: pause repair ranks above contraction, and contraction
// above plain punctuation. Plain punctuation still reports no-safe-change even when changed is
// true. Trimming outer whitespace alone does not count as a change. The long-s case keeps the
// punctuation fix but expects unsafe-content-change with changed false.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeterministicCleanup,
    ::testing::Values(
        CleanupCase{"   \n ", {}, "", false, "empty"},
        CleanupCase{"good ,morning", {}, "good, morning", true, "no-safe-change"},
        CleanupCase{"hello world", {}, "hello world", false, "no-safe-change"},
        CleanupCase{"  hello world \n", {}, "hello world", false, "no-safe-change"},
        CleanupCase{"line\nbreak", {}, "line break", true, "no-safe-change"},
        CleanupCase{"e.g. 3.5", {}, "e. g. 3.5", true, "no-safe-change"},
        CleanupCase{"i dont know", {}, "i don't know", true, "contraction-and-punctuation"},
        CleanupCase{
            "We should. Try it again", {{1, 0.8}}, "We should try it again", true, "pause-boundary-repair"},
        CleanupCase{
            "We should. Try it again", {{0, 0.8}}, "We should. Try it again", false, "no-safe-change"},
        CleanupCase{"We should. Try dont", {{1, 0.8}}, "We should try don't", true, "pause-boundary-repair"},
        // ICU folds the long s to s, so the contraction rule would spell a different word.
        CleanupCase{u"ſhouldnt ,do it"_qs, {}, u"ſhouldnt, do it"_qs, false, "unsafe-content-change"}));

// The returned future must already be finished, so result() below reads it without waiting.
TEST(DeterministicCleanup, AsynchronousFormGivesTheSameResult) {
    DeterministicLocalTranscriptCleanup cleanup;
    auto future = cleanup.cleanup("i dont know", {});
    ASSERT_TRUE(future.isFinished());
    auto result = future.result();
    EXPECT_EQ(result.text, "i don't know");
    EXPECT_TRUE(result.changed);
    EXPECT_EQ(result.reason, "contraction-and-punctuation");
}

} // namespace
