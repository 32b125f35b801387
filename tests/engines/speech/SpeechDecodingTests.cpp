/*
 * Tests three parts of the speech code. decodeTdtGreedy is driven by TableJoint, which scripts
 * each step's logits, checks the frame each request names and records the tokens emitted; the
 * decoder returns TdtTokens of id, start frame and duration. TranscriptBuilder turns such tokens
 * into text and timings at 0.08 seconds per frame, and mergeTokenTimings joins those into words.
 * The ModelConfig tests read a fixture config and expect edited or oversized settings to raise
 * SpeechError.
 */
#include "speech/ModelConfig.h"
#include "speech/TdtGreedyDecoder.h"
#include "speech/Transcript.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace speech;

// Vocabulary of two tokens (0, 1), blank 2, durations {0, 1, 2}.
constexpr int blank = 2;

struct Step {
    int frame;    // the frame the decoder must ask for
    int token;    // the winning token (or blank)
    int duration; // the winning duration's index
};

// A joint that replays a table of steps and checks the decoder asks for the frames the table expects.
class TableJoint : public TdtJoint {
public:
    explicit TableJoint(std::vector<Step> steps) : steps_(std::move(steps)) {}

    // Each row holds six scores: tokens 0 and 1 and blank at indices 0 to 2, then one score per
    // duration at 3 to 5. The winners get 2 and the rest get -1.
    std::span<const float> logits(int frame) override {
        if (next_ >= steps_.size()) {
            // Past the end of the table it returns a blank with duration index 1, so the decoder
            // still moves one frame and its loop ends.
            ADD_FAILURE() << "decoder asked for more steps than the table holds";
            row_.assign(6, 0.f);
            row_[blank] = 1.f;
            row_[4] = 1.f;
            return row_;
        }
        const Step& step = steps_[next_++];
        EXPECT_EQ(frame, step.frame) << "step " << next_ - 1;
        row_.assign(6, -1.f);
        row_[static_cast<size_t>(step.token)] = 2.f;
        row_[3 + static_cast<size_t>(step.duration)] = 2.f;
        return row_;
    }

    // Kept so the test can check that emit saw exactly the returned ids, in order.
    void emit(int token) override { emitted.push_back(token); }

    std::vector<int> emitted;
    // Steps left over mean the decoder stopped before the table ran out.
    size_t remaining() const { return steps_.size() - next_; }

private:
    std::vector<Step> steps_;
    size_t next_ = 0;
    std::vector<float> row_;
};

struct TdtCase {
    const char* label;
    int frames;
    int maxSymbols;
    std::vector<Step> steps;
    std::vector<TdtToken> expected;
};

class TdtGreedy : public testing::TestWithParam<TdtCase> {};

// Each step moves on by its duration. A blank of duration 0 still moves one frame, but a token of
// duration 0 stays. Once maxSymbols tokens are emitted on one frame, the decoder moves on to the
// next frame, and the count restarts on every new frame.
TEST_P(TdtGreedy, FollowsTheLabelLoopingRules) {
    const auto& c = GetParam();
    TableJoint joint(c.steps);
    const auto tokens = decodeTdtGreedy(joint, c.frames, {blank, {0, 1, 2}, c.maxSymbols});
    EXPECT_EQ(tokens, c.expected);
    EXPECT_EQ(joint.remaining(), 0u);
    std::vector<int> ids;
    ids.reserve(tokens.size());
    for (const auto& token : tokens)
        ids.push_back(token.id);
    EXPECT_EQ(joint.emitted, ids);
}

// In blanksSkipByTheirDuration, blanks move frame 0 to 2 to 3 and the last blank jumps to 6, past
// the 5 frames. In maxSymbolsForcesTheNextFrame, three zero-duration tokens hit the limit of 3 on
// frame 0, so the next step asks for frame 1. In maxSymbolsWithAMovingLastTokenAddsNothing, the
// second token hits the limit of 2, but its duration 2 already leaves frame 0, so the next frame
// is 2, not 3.
INSTANTIATE_TEST_SUITE_P(
    Tables, TdtGreedy,
    testing::Values(
        TdtCase{"blanksSkipByTheirDuration",
                5,
                10,
                {{0, blank, 2}, {2, blank, 1}, {3, 0, 1}, {4, blank, 2}},
                {{0, 3, 1}}},
        TdtCase{
            "blankOfDurationZeroAdvancesOne", 2, 10, {{0, blank, 0}, {1, 1, 0}, {1, blank, 0}}, {{1, 1, 0}}},
        TdtCase{"zeroDurationRunStaysOnTheFrame",
                3,
                10,
                {{0, 0, 0}, {0, 1, 0}, {0, 0, 2}, {2, blank, 1}},
                {{0, 0, 0}, {1, 0, 0}, {0, 0, 2}}},
        TdtCase{"maxSymbolsForcesTheNextFrame",
                2,
                3,
                {{0, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 1, 1}},
                {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1, 1, 1}}},
        TdtCase{"maxSymbolsWithAMovingLastTokenAddsNothing",
                4,
                2,
                {{0, 0, 0}, {0, 1, 2}, {2, blank, 2}},
                {{0, 0, 0}, {1, 0, 2}}},
        TdtCase{"countRestartsOnANewFrame",
                3,
                2,
                {{0, 0, 1}, {1, 0, 0}, {1, 1, 0}, {2, blank, 1}},
                {{0, 0, 1}, {0, 1, 0}, {1, 1, 0}}},
        TdtCase{"lastTokenRunningPastTheEndIsKept", 2, 10, {{0, blank, 1}, {1, 1, 2}}, {{1, 1, 2}}},
        TdtCase{"noFramesNoSteps", 0, 10, {}, {}}),
    [](const auto& info) { return std::string(info.param.label); });

// The token ids in the rows below index this list. Pieces that start with the word-marker bytes
// begin a word, and index 5 is the marker alone.
const std::vector<std::string> vocabulary = {
    "\xE2\x96\x81hello", "\xE2\x96\x81wor", "ld", ",", ".", "\xE2\x96\x81", "\xE2\x96\x81?", "'s",
    "\xE2\x96\x81it"};

// Each row is {id, start frame, duration in frames}.
std::vector<TdtToken> tokens(const std::vector<std::array<int, 3>>& rows) {
    std::vector<TdtToken> result;
    result.reserve(rows.size());
    for (const auto& row : rows)
        result.push_back({row[0], row[1], row[2]});
    return result;
}

TEST(SpeechTranscript, TextDropsLeadingSpaceAndOneSpaceBeforePunctuation) {
    const TranscriptBuilder builder(vocabulary, 0.08);
    EXPECT_EQ(builder.text({}), "");
    // "hello" and "wor" carry the marker, so the joined pieces start with a space, and that space
    // is dropped.
    EXPECT_EQ(builder.text(tokens({{0, 0, 1}, {3, 1, 0}, {1, 2, 1}, {2, 3, 1}, {4, 4, 0}})), "hello, world.");
    // A word-start "?" keeps no space before it; a bare word marker leaves one space of two.
    EXPECT_EQ(builder.text(tokens({{5, 0, 0}, {8, 0, 1}, {7, 1, 1}, {6, 2, 1}})), "it's?");
    // hello, a bare marker and the word-start "?" leave two spaces, of which one remains; the
    // final bare marker leaves a trailing space.
    EXPECT_EQ(builder.text(tokens({{0, 0, 1}, {5, 1, 1}, {6, 2, 1}, {5, 3, 1}})), "hello ? ");
}

TEST(SpeechTranscript, TimingsAndWords) {
    const TranscriptBuilder builder(vocabulary, 0.08);
    // Times are frames × 0.08: hello ends at 3 × 0.08 = 0.24, "wor" starts at 7 × 0.08 = 0.56, and
    // "ld" ends at 9 × 0.08 = 0.72, where "." then starts.
    const auto timed = builder.timings(tokens({{0, 0, 3}, {3, 5, 1}, {1, 7, 2}, {2, 9, 0}, {4, 12, 1}}));
    ASSERT_EQ(timed.size(), 5u);
    EXPECT_DOUBLE_EQ(timed[0].end, 0.24);
    // Punctuation sits at the end of the token before it.
    EXPECT_DOUBLE_EQ(timed[1].start, 0.24);
    EXPECT_DOUBLE_EQ(timed[1].end, 0.24);
    EXPECT_DOUBLE_EQ(timed[4].start, 0.72);
    // A word takes the start of its first piece and the end of its last, so "hello," spans 0 to
    // 0.24.
    const auto words = mergeTokenTimings(timed);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0], (WordTiming{"hello,", 0.0, 0.24}));
    EXPECT_EQ(words[1].word, "world.");
    EXPECT_DOUBLE_EQ(words[1].start, 0.56);
    EXPECT_DOUBLE_EQ(words[1].end, 0.72);

    // A bare marker makes an empty word that is dropped; every duration zero is handled.
    const auto zero = builder.timings(tokens({{5, 0, 0}, {8, 1, 0}, {7, 1, 0}}));
    EXPECT_EQ(mergeTokenTimings(zero), (std::vector<WordTiming>{{"it's", 0.08, 0.08}}));
    EXPECT_TRUE(mergeTokenTimings({}).empty());
    // Punctuation first has no token before it and keeps its own time.
    EXPECT_EQ(builder.timings(tokens({{4, 2, 1}}))[0], (TokenTiming{".", 0.16, 0.24}));
    EXPECT_TRUE(isPunctuationPiece(","));
    EXPECT_FALSE(isPunctuationPiece("\xE2\x96\x81?"));
    EXPECT_FALSE(isPunctuationPiece("'s"));
}

std::string readFixtureConfig() {
    std::ifstream in(std::string(SPEECH_FIXTURES) + "/bias/config.json");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SpeechModelConfig, ReadsTheFixtureConfig) {
    const auto config = ModelConfig::fromJson(readFixtureConfig());
    EXPECT_EQ(config.melBins, 128);
    EXPECT_EQ(config.windowLength, 400);
    EXPECT_EQ(config.hopLength, 160);
    EXPECT_EQ(config.layers, 2);
    EXPECT_TRUE(config.linearBias);
    EXPECT_EQ(config.durations, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(config.maxSymbolsPerFrame, 10);
    // The blank id follows directly after the last vocabulary id.
    EXPECT_EQ(config.blank(), static_cast<int>(config.vocabulary.size()));
    // This matches the 0.08 seconds per frame the transcript tests use.
    EXPECT_DOUBLE_EQ(config.frameSeconds(), 0.08);
}

struct ConfigEdit {
    const char* label;
    std::string from;
    std::string to;
    std::string message;
};

class SpeechModelConfigErrors : public testing::TestWithParam<ConfigEdit> {};

// Replaces only the first occurrence of `from` in the raw text, and the error message must contain
// the setting named in `message`.
TEST_P(SpeechModelConfigErrors, NameTheSetting) {
    std::string text = readFixtureConfig();
    const auto at = text.find(GetParam().from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, GetParam().from.size(), GetParam().to);
    try {
        ModelConfig::fromJson(text);
        FAIL() << "accepted";
    } catch (const SpeechError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
    }
}

// notJson turns the opening brace into a bracket, and durationsType puts a string first in the
// durations list.
INSTANTIATE_TEST_SUITE_P(
    Edits, SpeechModelConfigErrors,
    testing::Values(ConfigEdit{"subsampling", "\"dw_striding\"", "\"striding\"", "dw_striding"},
                    ConfigEdit{"layers", "\"n_layers\"", "\"layers\"", "encoder.n_layers"},
                    ConfigEdit{"attention", "\"rel_pos\"", "\"abs_pos\"", "rel_pos"},
                    ConfigEdit{"durationsType", "\"durations\": [", "\"durations\": [\"x\",",
                               "decoding.durations"},
                    ConfigEdit{"notJson", "{", "[", "not valid JSON"}),
    [](const auto& info) { return std::string(info.param.label); });

struct HostileSize {
    const char* label;
    const char* pointer;
    nlohmann::json value;
};

class SpeechModelConfigHostileSizes : public testing::TestWithParam<HostileSize> {};

TEST_P(SpeechModelConfigHostileSizes, AreRefused) {
    auto json = nlohmann::json::parse(readFixtureConfig());
    // The pointer selects one field of the parsed fixture; for example, /decoding/durations/1 is
    // the second duration. It is overwritten before the JSON is dumped back to text.
    json[nlohmann::json::json_pointer(GetParam().pointer)] = GetParam().value;
    EXPECT_THROW(ModelConfig::fromJson(json.dump()), SpeechError) << GetParam().pointer;
}

// Each value here is negative, zero, fractional, oversized or wraps at 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Fields, SpeechModelConfigHostileSizes,
    testing::Values(HostileSize{"negativeLayers", "/encoder/n_layers", -24},
                    HostileSize{"hugeLayers", "/encoder/n_layers", 1 << 30},
                    HostileSize{"fractionalHeads", "/encoder/n_heads", 2.5},
                    HostileSize{"wrappingModelWidth", "/encoder/d_model", uint64_t{1} << 32},
                    // d_model x ff_expansion_factor overflows an int.
                    HostileSize{"overflowingFeedForward", "/encoder/ff_expansion_factor", 1 << 28},
                    HostileSize{"zeroFeedForward", "/encoder/ff_expansion_factor", 0},
                    HostileSize{"hugeKernel", "/encoder/conv_kernel_size", 1000001},
                    HostileSize{"hugeChannels", "/encoder/subsampling_conv_channels", 1 << 30},
                    HostileSize{"hugeMelBins", "/preprocessor/features", 1 << 30},
                    HostileSize{"hugeFft", "/preprocessor/n_fft", 1 << 30},
                    HostileSize{"zeroWindow", "/preprocessor/window_size", 0.0},
                    HostileSize{"negativeHidden", "/decoder/prednet/pred_hidden", -640},
                    HostileSize{"hugePredictionLayers", "/decoder/prednet/pred_rnn_layers", 100000},
                    HostileSize{"zeroJoint", "/joint/jointnet/joint_hidden", 0},
                    HostileSize{"hugeDuration", "/decoding/durations/1", 1 << 30},
                    HostileSize{"hugeMaxSymbols", "/decoding/greedy/max_symbols", 1 << 30}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
