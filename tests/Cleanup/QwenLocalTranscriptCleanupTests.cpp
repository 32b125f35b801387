/*
 * Tests the text helpers of the local transcript cleanup and the guarded cleanup built on them.
 * Table-driven cases fix how colloquialisms are expanded, fillers dropped, spacing and the first
 * letter tidied, and model answers sanitized, including quotes, case, non-breaking spaces and
 * letters from newer Unicode versions. GuardedCleanup runs QwenLocalTranscriptCleanup over a
 * scripted model runtime. Each case gives one scripted reply and expects the final text, whether
 * it changed, the reason tag and at most one warning in the shared log. The last tests check the
 * prompt the model receives, cancellation between chunks, and that elapsed time covers the model's
 * work.
 */
#include "Cleanup/QwenLocalTranscriptCleanup.h"
#include "Core/Outcome.h"
#include "Fakes/ScriptedQwenCleanupModelRuntime.h"
#include "Support/QtPrinters.h"
#include "Support/SharedLog.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// One input and the exact output a helper must return.
struct TextCase {
    QString input;
    QString expected;
};

// gtest calls PrintTo to name a failing parameter; printing only the input keeps the message
// short.
void PrintTo(const TextCase& testCase, std::ostream* out) {
    *out << testCase.input.toStdString();
}

class ExpandColloquialisms : public ::testing::TestWithParam<TextCase> {};

TEST_P(ExpandColloquialisms, WritesOutUnquotedWholeWords) {
    EXPECT_EQ(expandColloquialisms(GetParam().input), GetParam().expected);
}

// Only whole, unquoted words change. Case follows the first letter, so GONNA gives Going, and a
// word joined to a letter, digit, underscore or hyphen is left alone. An unclosed quote shields
// the rest of the text, while a closed pair shields only what it encloses.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpandColloquialisms,
    ::testing::Values(TextCase{"i'm gonna go", "i'm going to go"}, TextCase{"Gonna win", "Going to win"},
                      TextCase{"GONNA win", "Going to win"},
                      TextCase{"wanna kinda shoulda coulda", "want to kind of should have could have"},
                      TextCase{u"He said “gonna” twice"_qs, u"He said “gonna” twice"_qs},
                      TextCase{u"He said “gonna” and then gonna"_qs, u"He said “gonna” and then going to"_qs},
                      TextCase{"He said \"gonna twice", "He said \"gonna twice"},
                      TextCase{"He said \"so\" gonna", "He said \"so\" going to"},
                      TextCase{u"gonna-be ungonna gonna_x gonnaé 2gonna"_qs,
                               u"gonna-be ungonna gonna_x gonnaé 2gonna"_qs},
                      TextCase{"gonna, gonna.", "going to, going to."}));

class RemoveFillerWords : public ::testing::TestWithParam<TextCase> {};

TEST_P(RemoveFillerWords, DropsHesitationsWithTheirCommas) {
    EXPECT_EQ(removeFillerWords(GetParam().input), GetParam().expected);
}

// A filler goes together with the comma after it and the space before it. An uppercase UM, a
// filler after a meta word such as word, say or keyword, a quoted filler, or one that is part of a
// longer token stays. Non-breaking spaces count as spaces and come out as plain ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveFillerWords,
    ::testing::Values(
        TextCase{"I, um, think so", "I think so"}, TextCase{"Um, I think so", "I think so"},
        TextCase{"I think um.", "I think."}, TextCase{"so um 5", "so 5"},
        TextCase{"well erm, uh, fine", "well fine"}, TextCase{"um", ""}, TextCase{"yes um! ok", "yes! ok"},
        TextCase{u"café um été"_qs, u"café été"_qs}, TextCase{u"I\u00A0um\u00A0think"_qs, "I think"},
        TextCase{"the word um is short", "the word um is short"}, TextCase{"UM what", "UM what"},
        TextCase{"I would say uh twice", "I would say uh twice"},
        TextCase{"a keyword  um here", "a keyword  um here"},
        TextCase{"he said \"um\" loudly", "he said \"um\" loudly"},
        TextCase{u"he said “uh” loudly"_qs, u"he said “uh” loudly"_qs},
        TextCase{"umbrella uh-huh erm2", "umbrella uh-huh erm2"},
        // Between letters that Unicode 15 added.
        TextCase{u"\U00011F04\U00011F05 um \U00011F04"_qs, u"\U00011F04\U00011F05 \U00011F04"_qs},
        TextCase{u"\U0001E4D0, uh, \U00031350"_qs, u"\U0001E4D0 \U00031350"_qs}));

class TidyNormalizedText : public ::testing::TestWithParam<TextCase> {};

TEST_P(TidyNormalizedText, TidiesSpacingMarksAndTheFirstLetter) {
    EXPECT_EQ(tidyNormalizedText(GetParam().input), GetParam().expected);
}

// Collapses spaces around punctuation and keeps the last mark of a run (",,;" gives ";"). It turns
// a newline into a space and capitalizes a leading letter, but not a digit or a leading quote.
INSTANTIATE_TEST_SUITE_P(Cases, TidyNormalizedText,
                         ::testing::Values(TextCase{"so 5", "So 5"},
                                           TextCase{"hello  ,  world", "Hello, world"},
                                           TextCase{"a,,; b", "A; b"},
                                           TextCase{u"été\nici"_qs, u"Été ici"_qs},
                                           TextCase{"5 apples", "5 apples"}, TextCase{" ", ""},
                                           TextCase{"\"quoted\"", "\"quoted\""}));

// The steps run as expand, then remove fillers, then tidy. In the third case "um, gonna , try"
// becomes "um, going to , try", then "going to , try", then "Going to, try".
TEST(NormalizeSpeech, ChainsTheThreeSteps) {
    EXPECT_EQ(normalizeSpeech("i'm gonna go"), "I'm going to go");
    EXPECT_EQ(normalizeSpeech("so um 5"), "So 5");
    EXPECT_EQ(normalizeSpeech("um, gonna , try"), "Going to, try");
}

// Counts the quote marks before the position, and an odd count means inside. Curly quotes count
// like straight ones, and a position past the end counts the whole text.
TEST(IsInsideQuotes, CountsQuotesBeforeThePosition) {
    EXPECT_TRUE(isInsideQuotes("a \"b", 4));
    EXPECT_FALSE(isInsideQuotes("a \"b\" c", 6));
    EXPECT_TRUE(isInsideQuotes(u"“x"_qs, 1));
    EXPECT_FALSE(isInsideQuotes(u"“x” y"_qs, 4));
    EXPECT_FALSE(isInsideQuotes(u"” “ x"_qs, 0));
    EXPECT_TRUE(isInsideQuotes("a \"b", 100));
    EXPECT_FALSE(isInsideQuotes("plain", 3));
}

// True when the text before the position ends in a meta word such as word, keyword, say or spell,
// in any case, followed by whitespace that can include a newline. "words" does not count, some
// whitespace is required, and at most 29 whitespace characters may lie between the meta word and
// the position.
TEST(FollowsMetaWord, LooksAtTheEndOfTheTextBefore) {
    EXPECT_TRUE(followsMetaWord("the word um", 9));
    EXPECT_TRUE(followsMetaWord("a keyword um", 10));
    EXPECT_TRUE(followsMetaWord("SAY  um", 5));
    EXPECT_TRUE(followsMetaWord("spell\num", 6));
    EXPECT_FALSE(followsMetaWord("the words um", 10));
    EXPECT_FALSE(followsMetaWord("sayum", 3));
    EXPECT_FALSE(followsMetaWord("say" + QString(30, ' ') + "um", 33));
    EXPECT_TRUE(followsMetaWord("say" + QString(29, ' ') + "um", 32));
}

// An answer, and the sanitized text or nullopt when the answer must be refused.
struct SanitizeCase {
    QString answer;
    std::optional<QString> expected;
};

void PrintTo(const SanitizeCase& testCase, std::ostream* out) {
    *out << testCase.answer.toStdString();
}

class SanitizeCandidate : public ::testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizeCandidate, TrimsUnquotesOrRefuses) {
    EXPECT_EQ(sanitizeCandidate(GetParam().answer), GetParam().expected);
}

// Trims all Unicode whitespace and strips one pair of surrounding straight quotes, but keeps a
// lone quote. It refuses empty answers and prompt labels such as OUTPUT:, INPUT: or "The
// Transcript:" in any case, even when written with compatibility lookalike letters. A blank-line
// paragraph break is kept, but three separate lines are refused, with Unicode line and paragraph
// separators counting as breaks.
INSTANTIATE_TEST_SUITE_P(
    Cases, SanitizeCandidate,
    ::testing::Values(SanitizeCase{"  Fine.\n", "Fine."}, SanitizeCase{"\"Hello there.\"", "Hello there."},
                      SanitizeCase{"\" spaced \"", "spaced"}, SanitizeCase{"\"", "\""},
                      SanitizeCase{"a\n\nb", "a\n\nb"}, SanitizeCase{"", std::nullopt},
                      SanitizeCase{" \n ", std::nullopt}, SanitizeCase{"OUTPUT: Fine.", std::nullopt},
                      SanitizeCase{"output: fine", std::nullopt},
                      SanitizeCase{"The Transcript: x", std::nullopt}, SanitizeCase{"INPUT:x", std::nullopt},
                      SanitizeCase{"a\nb\nc", std::nullopt},
                      SanitizeCase{u"a\u2028b\u2029c"_qs, std::nullopt},
                      SanitizeCase{u"\u00A0\u3000Fine.\u2029"_qs, "Fine."},
                      SanitizeCase{u"\u212Anown tran\u017Fcript: x"_qs, std::nullopt},
                      SanitizeCase{u"Straße"_qs, u"Straße"_qs}));

using Reply = ScriptedQwenCleanupModelRuntime::Reply;
using Failure = ScriptedQwenCleanupModelRuntime::Failure;
using Echo = ScriptedQwenCleanupModelRuntime::Echo;

// One guarded run: the input, the model's scripted reply, then the expected text, changed flag,
// reason tag and warning (empty for none).
struct GuardCase {
    QString input;
    Reply reply;
    QString text;
    bool changed;
    QString reason;
    QString warning;
};

void PrintTo(const GuardCase& testCase, std::ostream* out) {
    *out << testCase.input.toStdString() << " -> " << testCase.reason.toStdString();
}

class GuardedCleanup : public ::testing::TestWithParam<GuardCase> {};

// Each case scripts exactly one reply and expects exactly one prompt.
TEST_P(GuardedCleanup, KeepsTheModelOnlyWhenTheWordsAreTheSame) {
    const auto& expected = GetParam();
    auto model = std::make_shared<ScriptedQwenCleanupModelRuntime>();
    model->script({expected.reply});
    QwenLocalTranscriptCleanup cleanup(model);
    auto linesBefore = sharedLogLines().size();

    auto outcome = Outcome<LocalTranscriptCleanupResult>::fromFuture(cleanup.cleanup(expected.input, {}));

    ASSERT_TRUE(outcome.hasValue());
    const auto& result = outcome.value();
    EXPECT_EQ(result.text, expected.text);
    EXPECT_EQ(result.changed, expected.changed);
    EXPECT_EQ(result.reason, expected.reason);
    ASSERT_EQ(model->prompts().size(), 1);
    // mid skips the lines logged by earlier tests, because the log is shared by the whole process.
    auto lines = sharedLogLines().mid(linesBefore);
    if (expected.warning.isEmpty()) {
        EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
    } else {
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0], "WARN " + expected.warning);
    }
}

const QString kFellBack = "Qwen cleanup fell back: ";
const QString kRejected = "Qwen cleanup candidate rejected by content gate";

// The reason combines the local normalization with the model's outcome. The model's text is kept
// only when it has the same words as the normalized input. A changed number, a label, extra lines,
// a blank answer, an empty input, merged words or a changed Greek final sigma all fall back to the
// normalized text with the content-gate warning. A model failure or cancellation falls back with
// its message.
INSTANTIATE_TEST_SUITE_P(
    Cases, GuardedCleanup,
    ::testing::Values(
        GuardCase{"Hello world", Echo{}, "Hello world", false, "no-safe-change", ""},
        GuardCase{"Good ,morning", Echo{}, "Good, morning", true, "no-safe-change", ""},
        GuardCase{"I dont know", Echo{}, "I don't know", true, "contraction-and-punctuation", ""},
        GuardCase{"i'm gonna go", Echo{}, "I'm going to go", true, "speech-normalization", ""},
        GuardCase{"Hello world", QString("Hello, world."), "Hello, world.", true, "qwen-presentation", ""},
        GuardCase{"Hello world", QString("\"Hello, world\""), "Hello, world", true, "qwen-presentation", ""},
        GuardCase{"i'm gonna go", QString("I'm going to go."), "I'm going to go.", true,
                  "speech-normalization-and-qwen", ""},
        GuardCase{"I have two cats", QString("I have 2 cats."), "I have two cats", false,
                  "qwen-unsafe-fallback", kRejected},
        GuardCase{"Hello world", QString("OUTPUT: Hello world"), "Hello world", false, "qwen-unsafe-fallback",
                  kRejected},
        GuardCase{"Hello world", QString("Hello\nworld\n."), "Hello world", false, "qwen-unsafe-fallback",
                  kRejected},
        GuardCase{"Hello world", QString(" "), "Hello world", false, "qwen-unsafe-fallback", kRejected},
        GuardCase{"", Echo{}, "", false, "qwen-unsafe-fallback", kRejected},
        GuardCase{"i'm gonna go", QString("I'm going go"), "I'm going to go", true,
                  "speech-normalization-qwen-unsafe-fallback", kRejected},
        GuardCase{u"ΟΔΟΣ ΚΛΕΙΣΤΟΣ"_qs, QString(u"Οδος κλειστος."_qs), u"Οδος κλειστος."_qs, true,
                  "qwen-presentation", ""},
        GuardCase{u"ΟΔΟΣ.ΚΑΙ"_qs, QString(u"Οδος. Και"_qs), u"Οδος. Και"_qs, true, "qwen-presentation", ""},
        GuardCase{u"ΟΔΟΣ ΚΛΕΙΣΤΟΣ"_qs, QString(u"Οδοσ κλειστοσ."_qs), u"ΟΔΟΣ ΚΛΕΙΣΤΟΣ"_qs, false,
                  "qwen-unsafe-fallback", kRejected},
        GuardCase{u"\U00011F04\U00011F05 \U00011F04"_qs, QString(u"\U00011F04\U00011F05\U00011F04."_qs),
                  u"\U00011F04\U00011F05 \U00011F04"_qs, false, "qwen-unsafe-fallback", kRejected},
        GuardCase{u"\U00011F04\U00011F05 um \U00011F04"_qs, Echo{}, u"\U00011F04\U00011F05 \U00011F04"_qs,
                  true, "speech-normalization", ""},
        GuardCase{"Hello world", Failure{"model not loadable"}, "Hello world", false, "qwen-unavailable",
                  kFellBack + "model not loadable"},
        GuardCase{"Hello world", ScriptedQwenCleanupModelRuntime::Cancellation{}, "Hello world", false,
                  "qwen-unavailable", kFellBack + "Canceled."},
        GuardCase{"i'm gonna go", Failure{"generation failed"}, "I'm going to go", true,
                  "speech-normalization-qwen-unavailable", kFellBack + "generation failed"}));

// The model is prompted with the normalized text, not the raw input; here "we should. Try um dont"
// reaches it as "We should try don't".
TEST(GuardedCleanup, GivesTheModelTheNormalisedText) {
    auto model = std::make_shared<ScriptedQwenCleanupModelRuntime>();
    QwenLocalTranscriptCleanup cleanup(model);
    auto outcome = Outcome<LocalTranscriptCleanupResult>::fromFuture(
        cleanup.cleanup("we should. Try um dont", {{1, 0.9}}));
    ASSERT_TRUE(outcome.hasValue());
    EXPECT_EQ(model->prompts(), QStringList{"We should try don't"});
    EXPECT_EQ(outcome.value().reason, "speech-normalization");
}

// The model is scripted to produce three chunks, each released by hand. After the first chunk,
// cancelling the cleanup ends it at once, and the remaining chunks are never generated.
TEST(GuardedCleanup, CancellationStopsTheModelBetweenChunks) {
    auto model = std::make_shared<ScriptedQwenCleanupModelRuntime>();
    model->script({ScriptedQwenCleanupModelRuntime::Chunked{3}});
    QwenLocalTranscriptCleanup cleanup(model);
    auto future = cleanup.cleanup("Hello world", {});
    model->releaseChunk();
    ASSERT_TRUE(waitUntil([&] { return model->generatedChunks() == 1; }));

    future.cancel();
    auto outcome = Outcome<LocalTranscriptCleanupResult>::fromFuture(future);

    EXPECT_TRUE(outcome.isCancelled());
    // The cleanup ends at once; the model hears of it right after.
    EXPECT_TRUE(waitUntil([&] { return model->sawCancellation(); }));
    model->releaseChunk();
    model->releaseChunk();
    EXPECT_EQ(model->generatedChunks(), 1);
}

// The 30 ms sleep before the only chunk is released must show up in elapsedSeconds, so the timing
// spans the model call and not just the local steps.
TEST(GuardedCleanup, ElapsedTimeIncludesTheModel) {
    auto model = std::make_shared<ScriptedQwenCleanupModelRuntime>();
    model->script({ScriptedQwenCleanupModelRuntime::Chunked{1}});
    QwenLocalTranscriptCleanup cleanup(model);
    auto future = cleanup.cleanup("Hello world", {});
    QThread::msleep(30);
    model->releaseChunk();
    auto outcome = Outcome<LocalTranscriptCleanupResult>::fromFuture(future);
    ASSERT_TRUE(outcome.hasValue());
    EXPECT_GE(outcome.value().elapsedSeconds, 0.03);
    EXPECT_EQ(outcome.value().reason, "no-safe-change");
}

} // namespace
