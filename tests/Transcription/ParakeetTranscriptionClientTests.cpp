/*
 * Tests ParakeetTranscriptionClient at three levels: the static applyReplaceRules, which rewrites
 * whole words without regard to case using literal find strings; the static timingLine, which
 * formats the PERF log line; and the full transcribe path, driven by a ScriptedParakeetRuntime
 * fake and a cleanup runtime. The TranscriptionClientTest fixture builds a fresh client for each
 * call. It records the shared log length before transcribing, so newLogLines returns only that
 * call's lines, and it turns the returned future into an Outcome. The failure and cancellation
 * tests check that runtime errors map to TranscriptionError values and that no timing line is
 * logged.
 */
#include "Cleanup/DeterministicLocalTranscriptCleanup.h"
#include "Cleanup/QwenLocalTranscriptCleanup.h"
#include "Core/Outcome.h"
#include "Fakes/ScriptedParakeetRuntime.h"
#include "Fakes/ScriptedQwenCleanupModelRuntime.h"
#include "Support/QtPrinters.h"
#include "Support/SharedLog.h"
#include "Support/TestSupport.h"
#include "Text/IcuPattern.h"
#include "Transcription/ParakeetTranscriptionClient.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// One table row: the input text, the rules in the order they run, the expected output, and the
// replacement count summed over all rules.
struct RulesCase {
    QString text;
    QList<ReplaceRule> rules;
    QString expected;
    int replacements;
};

// gtest calls this overload to name a failing parameter by its input text instead of dumping the
// struct's bytes.
void PrintTo(const RulesCase& testCase, std::ostream* out) {
    *out << testCase.text.toStdString();
}

class ApplyReplaceRules : public ::testing::TestWithParam<RulesCase> {};

// Each case also checks the count, so a rule that rewrites text without counting, or counts
// without rewriting, fails.
TEST_P(ApplyReplaceRules, ReplacesWholeWordsInAnyCase) {
    const auto& expected = GetParam();
    auto applied = ParakeetTranscriptionClient::applyReplaceRules(expected.text, expected.rules);
    EXPECT_EQ(applied.text, expected.expected);
    EXPECT_EQ(applied.replacements, expected.replacements);
}

// Underscores and digits count as word characters ("teh_x", "teh2" stay), while dashes, no-break
// spaces, curly quotes and apostrophes are boundaries. Finds are trimmed, so " a.m. " matches
// "a.m." with its dots literal ("axmx" stays). A rule whose find or replacement trims to empty is
// skipped, and a no-break space trims to empty too. Replacements are literal ("$1 \0 $"). Rules
// run in order on the previous output: "a"→"b" then "b"→"c" gives "c" with 2 replacements. Case
// folding covers non-ASCII ("NAÏVE").
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyReplaceRules,
    ::testing::Values(
        RulesCase{"Teh cat saw TEH dog", {{"teh", "the"}}, "the cat saw the dog", 2},
        RulesCase{"tehran teh_x teh2", {{"teh", "the"}}, "tehran teh_x teh2", 0},
        RulesCase{u"tehé éteh 日本teh teh—x"_qs, {{"teh", "the"}}, u"tehé éteh 日本teh the—x"_qs, 1},
        RulesCase{
            u"Teh\u00A0cat “teh” it’s teh’s"_qs, {{"teh", "the"}}, u"the\u00A0cat “the” it’s the’s"_qs, 3},
        RulesCase{"at 9 a.m. and axmx", {{" a.m. ", "AM"}}, "at 9 AM and axmx", 1},
        RulesCase{"keep this", {{"keep", " \n "}, {" \t", "x"}}, "keep this", 0},
        RulesCase{"open ai is great", {{"open ai", "OpenAI"}}, "OpenAI is great", 1},
        RulesCase{"the price", {{"price", "$1 \\0 $"}}, "the $1 \\0 $", 1},
        RulesCase{"C++ and c++", {{"c++", "C plus plus"}}, "C plus plus and C plus plus", 2},
        RulesCase{"a(b a(?i)b \\E", {{"a(b", "x"}, {"a(?i)b", "y"}, {"\\E", "z"}}, "x y z", 3},
        RulesCase{"a", {{"a", "b"}, {"b", "c"}}, "c", 2},
        RulesCase{u"NAÏVE naïve"_qs, {{u"naïve"_qs, "naive"}}, "naive naive", 2},
        RulesCase{"", {{"teh", "the"}}, "", 0},
        // An empty find would match between every two characters: such a rule matches nothing.
        RulesCase{"a, b", {{"", "x"}}, "a, b", 0}, RulesCase{"", {{"", "x"}}, "", 0},
        RulesCase{u"a\u00A0b"_qs, {{u"\u00A0"_qs, "x"}, {"", "y"}, {"b", "c"}}, u"a\u00A0c"_qs, 1}));

// Walks printable ASCII from '!' to '~', skipping letters and digits, so every punctuation or
// symbol mark sits between x and y. The "xzy" and "xy" neighbours fail the test if the mark acts
// as a wildcard or as an optional token.
TEST(ApplyReplaceRules, EveryPunctuationMarkInARuleIsLiteral) {
    for (char mark = '!'; mark <= '~'; ++mark) {
        if (QChar(mark).isLetterOrNumber())
            continue;
        auto find = QString("x") + mark + "y";
        auto applied = ParakeetTranscriptionClient::applyReplaceRules("xzy " + find + " xy", {{find, "hit"}});
        EXPECT_EQ(applied.text, "xzy hit xy") << mark;
        EXPECT_EQ(applied.replacements, 1) << mark;
    }
}

// The ICU look-around pattern is the reference definition of a word boundary: no letter, number or
// underscore directly before or after. "before" puts each code point just ahead of "teh " and
// "after" puts it just behind " teh", so the space tests only one side at a time. The loop steps
// by 1 through the BMP and by 7 above it. Surrogate values are skipped because they are not
// characters on their own.
TEST(ApplyReplaceRules, AgreesWithTheLookAroundPatternBesideEveryCharacter) {
    IcuPattern lookAround(R"((?i)(?<![\p{L}\p{N}_])teh(?![\p{L}\p{N}_]))");
    ASSERT_TRUE(lookAround.isValid());
    QString before;
    QString after;
    for (char32_t codePoint = 1; codePoint <= 0x10FFFF; codePoint += codePoint < 0x10000 ? 1 : 7) {
        if (QChar::isSurrogate(codePoint))
            continue;
        auto character = QString::fromUcs4(&codePoint, 1);
        before += character + "teh ";
        after += " teh" + character;
    }
    for (const auto& text : {before, after}) {
        auto applied = ParakeetTranscriptionClient::applyReplaceRules(text, {{"teh", "#"}});
        EXPECT_EQ(applied.text, lookAround.replaceAll(text, "#"));
        EXPECT_EQ(applied.replacements, lookAround.matches(text).size());
    }
}

// Of 250 rules only indices 0 to 199 apply: w199 becomes v199 but w200 and w249 stay, giving 2
// replacements.
TEST(ApplyReplaceRules, AppliesOnlyTheFirstTwoHundredRules) {
    QList<ReplaceRule> rules;
    for (int index = 0; index < 250; ++index)
        rules.append({QString("w%1").arg(index), QString("v%1").arg(index)});
    auto applied = ParakeetTranscriptionClient::applyReplaceRules("w0 w199 w200 w249", rules);
    EXPECT_EQ(applied.text, "v0 v199 w200 w249");
    EXPECT_EQ(applied.replacements, 2);
}

// Traced values: inference 0.1234 s prints 123ms, cleanup 0.0456 s rounds to 46ms, audio 3.456 s
// prints 3.46s, and rtfx 3.456 / 0.1234 ≈ 28.0. pauses counts the two entries, and rules and
// replacements echo the arguments.
TEST(TimingLine, PrintsEachValueInItsFormat) {
    ParakeetTranscription recognised{"text", 3.456, 0.1234, {{1, 0.6}, {4, 0.9}}};
    LocalTranscriptCleanupResult cleanup{"text", true, "pause-boundary-repair", 0.0456};
    EXPECT_EQ(
        ParakeetTranscriptionClient::timingLine(recognised, cleanup, 250, 3),
        "PERF local parakeet inference=123ms cleanup=46ms audio=3.46s rtfx=28.0 rules=250 replacements=3 "
        "cleanup_applied=1 reason=pause-boundary-repair pauses=2");

    // Zero inference time prints rtfx=0.0 instead of dividing by zero.
    ParakeetTranscription instant{"", 1.5, 0, {}};
    LocalTranscriptCleanupResult unchanged{"", false, "qwen-unavailable", 0};
    EXPECT_EQ(ParakeetTranscriptionClient::timingLine(instant, unchanged, 0, 0),
              "PERF local parakeet inference=0ms cleanup=0ms audio=1.50s rtfx=0.0 rules=0 replacements=0 "
              "cleanup_applied=0 reason=qwen-unavailable pauses=0");
}

class TranscriptionClientTest : public ::testing::Test {
protected:
    // With no cleanup given, DeterministicLocalTranscriptCleanup is used. The log position is
    // captured before transcribe so newLogLines holds only this call's lines.
    Outcome<TranscriptionResult>
    transcribe(QList<ReplaceRule> rules = {},
               std::shared_ptr<LocalTranscriptCleanupRuntime> cleanup = nullptr) {
        if (!cleanup)
            cleanup = std::make_shared<DeterministicLocalTranscriptCleanup>();
        ParakeetTranscriptionClient client(m_runtime, std::move(rules), std::move(cleanup));
        m_linesBefore = sharedLogLines().size();
        return Outcome<TranscriptionResult>::fromFuture(client.transcribe("/tmp/recording.wav"));
    }
    QStringList newLogLines() const { return sharedLogLines().mid(m_linesBefore); }
    // Rethrows the stored error. A non-TranscriptionError exception, or an outcome that holds no
    // error at all, yields a sentinel localModel error so the comparison fails visibly instead of
    // crashing.
    static TranscriptionError errorOf(const Outcome<TranscriptionResult>& outcome) {
        try {
            outcome.rethrow();
        } catch (const TranscriptionError& error) {
            return error;
        }
        return TranscriptionError::localModel("not a TranscriptionError");
    }

    // The same runtime is handed to each client built here, so a test scripts it before transcribe
    // and inspects it afterwards.
    std::shared_ptr<ScriptedParakeetRuntime> m_runtime = std::make_shared<ScriptedParakeetRuntime>();
    qsizetype m_linesBefore = 0;
};

// When rules and cleanup leave the text as recognised, rawText stays empty and cleanupApplied is
// false. The 2.5 is the recogniser's audio length.
TEST_F(TranscriptionClientTest, UnchangedTextHasNoRawText) {
    m_runtime->succeedWith({"Hello world", 2.5, 0.25, {}});
    auto outcome = transcribe();
    ASSERT_TRUE(outcome.hasValue());
    EXPECT_EQ(outcome.value(),
              (TranscriptionResult{"Hello world", std::nullopt, false, "parakeet tdt-0.6b-v2-int8", 2.5}));
    EXPECT_EQ(m_runtime->requestedFiles(), QStringList{"/tmp/recording.wav"});
}

// The 249 unused rules plus the prepended "teh" make 250, which the log reports as rules=250,
// while "teh" is first and so among the rules applied. Rules run first, then cleanup receives the
// recogniser's pause list and repairs "should. Try" across the pause. rawText keeps the
// recogniser's text before the rules. Timing: 0.5 s is 500ms, and rtfx is 2 / 0.5 = 4.0.
TEST_F(TranscriptionClientTest, RulesThenCleanupWithTheRecognisersPauses) {
    m_runtime->succeedWith({"teh cat should. Try dont", 2, 0.5, {{2, 0.7}}});
    QList<ReplaceRule> rules;
    for (int index = 0; index < 249; ++index)
        rules.append({QString("unused%1").arg(index), "x"});
    rules.prepend({"teh", "the"});

    auto outcome = transcribe(rules);

    ASSERT_TRUE(outcome.hasValue());
    const auto& result = outcome.value();
    EXPECT_EQ(result.text, "the cat should try don't");
    EXPECT_EQ(result.rawText, "teh cat should. Try dont");
    EXPECT_TRUE(result.cleanupApplied);
    auto lines = newLogLines();
    ASSERT_EQ(lines.size(), 1);
    QRegularExpression timing(
        R"(^INFO PERF local parakeet inference=500ms cleanup=\d+ms audio=2\.00s rtfx=4\.0 )"
        R"(rules=250 replacements=1 cleanup_applied=1 reason=pause-boundary-repair pauses=1$)");
    EXPECT_TRUE(timing.match(lines[0]).hasMatch()) << lines[0].toStdString();
}

// Empty recognition still reaches the Qwen cleanup, which falls back with reason
// qwen-unsafe-fallback. The timing line is the second of the two lines logged.
TEST_F(TranscriptionClientTest, EmptyRecognitionGoesThroughToAnEmptyText) {
    m_runtime->succeedWith({"", 0.4, 0.1, {}});
    auto model = std::make_shared<ScriptedQwenCleanupModelRuntime>();
    auto outcome = transcribe({{"teh", "the"}}, std::make_shared<QwenLocalTranscriptCleanup>(model));
    ASSERT_TRUE(outcome.hasValue());
    EXPECT_EQ(outcome.value().text, "");
    EXPECT_EQ(outcome.value().rawText, std::nullopt);
    EXPECT_FALSE(outcome.value().cleanupApplied);
    auto lines = newLogLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].contains("reason=qwen-unsafe-fallback")) << lines[1].toStdString();
}

struct FailureCase {
    std::function<void(ScriptedParakeetRuntime&)> arrange;
    TranscriptionError expected;
};

class TranscriptionClientFailure : public TranscriptionClientTest,
                                   public ::testing::WithParamInterface<FailureCase> {};

// Runtime cancellation becomes canceled(), and a thrown TranscriptionError passes through
// unchanged. A std::exception becomes localModel with its message, and any other thrown value
// becomes localModel("unknown error"). No log line follows any of these.
TEST_P(TranscriptionClientFailure, MapsTheRuntimesFailureAndLogsNoTiming) {
    GetParam().arrange(*m_runtime);
    auto outcome = transcribe({{"a", "b"}});
    ASSERT_TRUE(outcome.hasError());
    EXPECT_EQ(errorOf(outcome), GetParam().expected);
    EXPECT_TRUE(newLogLines().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TranscriptionClientFailure,
    ::testing::Values(FailureCase{[](auto& runtime) { runtime.cancelEachRequest(); },
                                  TranscriptionError::canceled()},
                      FailureCase{[](auto& runtime) {
                                      runtime.failWith(std::make_exception_ptr(TranscriptionError::empty()));
                                  },
                                  TranscriptionError::empty()},
                      FailureCase{[](auto& runtime) {
                                      runtime.failWith(
                                          std::make_exception_ptr(std::runtime_error("model not loadable")));
                                  },
                                  TranscriptionError::localModel("model not loadable")},
                      FailureCase{[](auto& runtime) { runtime.failWith(std::make_exception_ptr(42)); },
                                  TranscriptionError::localModel("unknown error")}));

// holdUntilCancelled blocks the fake inside recognition, and waiting for isHolding ensures that
// cancel lands during recognition, not before it starts.
TEST_F(TranscriptionClientTest, CancellingStopsTheRecognition) {
    m_runtime->holdUntilCancelled();
    ParakeetTranscriptionClient client(m_runtime, {},
                                       std::make_shared<DeterministicLocalTranscriptCleanup>());
    auto linesBefore = sharedLogLines().size();
    auto future = client.transcribe("/tmp/recording.wav");
    ASSERT_TRUE(waitUntil([&] { return m_runtime->isHolding(); }));

    future.cancel();

    EXPECT_TRUE(Outcome<TranscriptionResult>::fromFuture(future).isCancelled());
    // The transcription ends at once; the recognition hears of it right after.
    EXPECT_TRUE(waitUntil([&] { return m_runtime->sawCancellation(); }));
    EXPECT_EQ(sharedLogLines().size(), linesBefore);
}

// Chunked{2} scripts a two-chunk generation. Releasing one chunk and waiting until it is generated
// places the cancel between chunks. The count staying at 1 afterwards shows the second chunk was
// never produced.
TEST_F(TranscriptionClientTest, CancellingStopsTheCleanupModelBetweenChunks) {
    m_runtime->succeedWith({"Hello world", 1, 0.1, {}});
    auto model = std::make_shared<ScriptedQwenCleanupModelRuntime>();
    model->script({ScriptedQwenCleanupModelRuntime::Chunked{2}});
    ParakeetTranscriptionClient client(m_runtime, {}, std::make_shared<QwenLocalTranscriptCleanup>(model));
    auto linesBefore = sharedLogLines().size();
    auto future = client.transcribe("/tmp/recording.wav");
    model->releaseChunk();
    ASSERT_TRUE(waitUntil([&] { return model->generatedChunks() == 1; }));

    future.cancel();

    EXPECT_TRUE(Outcome<TranscriptionResult>::fromFuture(future).isCancelled());
    EXPECT_TRUE(waitUntil([&] { return model->sawCancellation(); }));
    EXPECT_EQ(model->generatedChunks(), 1);
    EXPECT_EQ(sharedLogLines().size(), linesBefore);
}

} // namespace
