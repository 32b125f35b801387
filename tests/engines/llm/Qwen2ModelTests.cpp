/*
 * Runs a tiny Qwen2 model from a build-time folder against a saved torch reference. It checks
 * logits at chosen prompt positions, cached decoding against one full pass, greedy continuation,
 * token limits, and drafted decoding against plain greedy output. One LanguageModel and one
 * Reference are loaded per suite and shared, so generate calls in later tests meet whatever cache
 * earlier ones left. Separate tests check the draft-length rule and that Qwen2Model::load rejects
 * folders it cannot run.
 */
#include "llm/LanguageModel.h"
#include "llm/ModelError.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <safetensors/SafetensorsFile.h>
#include <unistd.h>

namespace {

const std::filesystem::path modelFolder = LLM_TINY_MODEL_DIR;

// Copies a tensor's raw bytes into a vector of T that is byteSize / sizeof(T) elements long.
template <class T> std::vector<T> values(const safetensors::SafetensorsFile& file, const char* name) {
    const auto* tensor = file.find(name);
    EXPECT_NE(tensor, nullptr) << name;
    std::vector<T> out(tensor->byteSize / sizeof(T));
    std::memcpy(out.data(), tensor->data, tensor->byteSize);
    return out;
}

struct Reference {
    std::vector<int32_t> prompt;
    // Prompt positions whose logits are stored, with one row of logits per entry in this order.
    std::vector<int32_t> positions;
    std::vector<float> logits; // [positions, vocab]
    std::vector<int32_t> continuation;
};

Reference loadReference() {
    auto file = safetensors::SafetensorsFile::open(modelFolder / "reference.safetensors");
    return {values<int32_t>(file, "prompt"), values<int32_t>(file, "positions"),
            values<float>(file, "logits"), values<int32_t>(file, "continuation")};
}

class Qwen2ModelTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Loaded once per suite; release hands the model to the raw pointer that TearDownTestSuite
        // deletes.
        languageModel = llm::LanguageModel::load(modelFolder).release();
        reference = new Reference(loadReference());
    }
    static void TearDownTestSuite() {
        delete languageModel;
        delete reference;
    }

    static inline llm::LanguageModel* languageModel = nullptr;
    static inline Reference* reference = nullptr;
};

TEST_F(Qwen2ModelTest, LogitsMatchTheTorchReference) {
    auto& model = languageModel->model();
    size_t vocab = model.config().vocabSize;
    auto cache = model.makeCache();
    // true asks for logits at every prompt position, hence prompt size times vocab values.
    auto logits = model.forward(reference->prompt, cache, true);
    ASSERT_EQ(logits.size(), reference->prompt.size() * vocab);
    EXPECT_EQ(cache.length(), reference->prompt.size());
    for (size_t row = 0; row < reference->positions.size(); ++row) {
        const float* expected = reference->logits.data() + row * vocab;
        // The reference holds only the listed positions, so each of its rows is matched to that
        // position's row in the full output.
        const float* actual = logits.data() + static_cast<size_t>(reference->positions[row]) * vocab;
        float scale = 0;
        float error = 0;
        for (size_t i = 0; i < vocab; ++i) {
            scale = std::max(scale, std::abs(expected[i]));
            error = std::max(error, std::abs(expected[i] - actual[i]));
        }
        // The largest absolute error must stay within a thousandth of the row's largest logit.
        EXPECT_LE(error, 1e-3f * scale) << "position " << reference->positions[row];
    }
}

// A short context, and one long enough that a single query's positions are attended in several runs.
TEST_F(Qwen2ModelTest, CachedDecodingMatchesAFullPass) {
    auto& model = languageModel->model();
    size_t vocab = model.config().vocabSize;
    for (const auto& [length, cached] : {std::pair<size_t, size_t>{20, 13}, {300, 290}}) {
        std::vector<int32_t> prompt;
        while (prompt.size() < length)
            prompt.push_back(reference->prompt[prompt.size() % reference->prompt.size()]);
        auto full = model.makeCache();
        // Without the flag, forward returns only the last position's logits, which is what
        // stepping one token at a time ends with.
        auto expected = model.forward(prompt, full);
        auto stepwise = model.makeCache();
        // For 20 tokens, 13 go in one prefill, then 7 single-token steps follow on the same cache.
        model.forward(std::span(prompt).first(cached), stepwise);
        std::vector<float> last;
        for (size_t i = cached; i < prompt.size(); ++i)
            last = model.forward(std::span(prompt).subspan(i, 1), stepwise);
        ASSERT_EQ(last.size(), vocab);
        for (size_t i = 0; i < vocab; ++i)
            ASSERT_NEAR(last[i], expected[i], 1e-4f) << length << " tokens, logit " << i;
    }
}

TEST_F(Qwen2ModelTest, GreedyContinuationMatchesTheReference) {
    llm::GenerateParameters parameters{static_cast<int>(reference->continuation.size()), 512};
    EXPECT_EQ(languageModel->generate(reference->prompt, parameters), reference->continuation);
    // Again with the prompt's keys and values cached from the first run, then in small prefill steps.
    EXPECT_EQ(languageModel->generate(reference->prompt, parameters), reference->continuation);
    // Generating 4 tokens from the prompt less its last five runs before the third call, so the
    // model has last seen a shorter prompt followed by other tokens.
    std::vector<int32_t> other(reference->prompt.begin(), reference->prompt.end() - 5);
    languageModel->generate(other, {4, 512});
    EXPECT_EQ(languageModel->generate(reference->prompt, {parameters.maxTokens, 7}), reference->continuation);
}

TEST_F(Qwen2ModelTest, TokenLimitBoundsTheAnswer) {
    EXPECT_EQ(languageModel->generate(reference->prompt, {3, 512}),
              std::vector<int32_t>(reference->continuation.begin(), reference->continuation.begin() + 3));
    EXPECT_TRUE(languageModel->generate(reference->prompt, {0, 512}).empty());
}

TEST_F(Qwen2ModelTest, DraftedDecodingGivesTheGreedyAnswerTokenForToken) {
    std::vector<int32_t> prompt = reference->prompt;
    // The prompt followed by its first half again, so earlier text recurs.
    std::vector<int32_t> repeating(prompt);
    repeating.insert(repeating.end(), prompt.begin(),
                     prompt.begin() + static_cast<std::ptrdiff_t>(prompt.size() / 2));
    std::vector<int32_t> scrambled(prompt.rbegin(), prompt.rend());
    const int32_t vocab = static_cast<int32_t>(languageModel->model().config().vocabSize);
    // Reversed, with every third token remapped and kept below vocab by the modulus.
    for (size_t i = 0; i < scrambled.size(); i += 3)
        scrambled[i] = static_cast<int32_t>((scrambled[i] * 7919 + 13) % vocab);
    // A prompt that holds its own greedy answer: where the model goes on as it went, drafts are right.
    std::vector<int32_t> echoing(prompt);
    // Draft length 0 is the undrafted greedy baseline that the drafted runs are compared to.
    auto answer = languageModel->generate(prompt, {40, 512, 0});
    echoing.insert(echoing.end(), answer.begin(), answer.end());
    // The answer's tokens again, each followed by others: drafts that go wrong after a token or two.
    std::vector<int32_t> misleading(echoing);
    for (auto token : answer)
        misleading.insert(misleading.end(), {token, (token * 31 + 7) % vocab, (token * 17 + 3) % vocab});
    // Drafts that the model takes, drops and takes in part.
    for (const std::vector<int32_t>* input : {&prompt, &repeating, &scrambled, &echoing, &misleading}) {
        for (int maxTokens : {1, 5, 40}) {
            SCOPED_TRACE(testing::Message()
                         << "prompt of " << input->size() << ", " << maxTokens << " tokens");
            auto greedy = languageModel->generate(*input, {maxTokens, 512, 0});
            for (size_t draftLength : {1, 4, 16})
                EXPECT_EQ(languageModel->generate(*input, {maxTokens, 512, draftLength}), greedy)
                    << "drafts of " << draftLength;
        }
    }
}

TEST(DraftLength, GrowsAfterRightDraftsAndShrinksToWhatWasRight) {
    struct Case {
        size_t current, drafted, kept, longest, next;
    };
    // Traced rows: keeping all 4 of 4 doubles the length to 8, and keeping all 8 with a longest of
    // 6 caps it at 6. Keeping none floors the length at 1, and keeping 5 of 12 shrinks it to 5. A
    // draft of 3 that is fully kept leaves a current length of 12 or 8 unchanged.
    for (const auto& [current, drafted, kept, longest, next] :
         {Case{12, 12, 12, 12, 12}, Case{4, 4, 4, 12, 8}, Case{1, 1, 1, 12, 2}, Case{8, 8, 8, 6, 6},
          Case{12, 12, 0, 12, 1}, Case{12, 12, 5, 12, 5}, Case{3, 3, 2, 12, 2},
          // a draft cut short by the end of the prompt, right throughout
          Case{12, 3, 3, 12, 12}, Case{8, 3, 3, 12, 8}})
        EXPECT_EQ(llm::nextDraftLength(current, drafted, kept, longest), next)
            << current << " long, " << drafted << " drafted, " << kept << " kept, at most " << longest;
}

TEST(Qwen2ModelLoad, RejectsFoldersItCannotRun) {
    // The same binary runs once per kernel choice, side by side.
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("llm-model-load-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    EXPECT_ANY_THROW(llm::Qwen2Model::load(folder));
    std::ifstream source(modelFolder / "config.json");
    std::string config(std::istreambuf_iterator<char>(source), {});
    auto bits = config.find("\"bits\": 4");
    ASSERT_NE(bits, std::string::npos);
    // replace edits config itself, so the line below puts back 4 bits on a copy; 9 is the length
    // of the quoted bits key with its value. Each ofstream temporary closes at the end of its
    // statement, so the file is written before load reads it.
    std::ofstream(folder / "config.json") << config.replace(bits, 9, "\"bits\": 8");
    EXPECT_THROW(llm::Qwen2Model::load(folder), llm::ModelError);
    std::ofstream(folder / "config.json") << std::string(config).replace(bits, 9, "\"bits\": 4");
    // The config is valid, but the safetensors file holds only the reference tensors, not model
    // weights.
    std::filesystem::copy_file(modelFolder / "reference.safetensors", folder / "model.safetensors");
    EXPECT_THROW(llm::Qwen2Model::load(folder), llm::ModelError);
    std::filesystem::remove_all(folder);
}

} // namespace
