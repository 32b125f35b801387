/*
 * Checks llm::Tokenizer against a reference fixture whose "cases" pair texts with expected ids and
 * decodings, and whose "system" and "examples" fields build a chat prompt. Most tests share one
 * tokenizer loaded from the tokenizer folder. The chat and error tests build their own with
 * fromJson, from tokenizer.json text and an optional config string. Small hand-written
 * tokenizer.json texts check that malformed ids and pre-tokenizers end in TokenizerError and in no
 * other exception.
 */
#include "llm/Tokenizer.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

const std::filesystem::path fixtures = LLM_FIXTURES_DIR;
const std::filesystem::path tokenizerFolder = LLM_TOKENIZER_DIR;

// The template writes only the messages, yet the chat test expects the prompt to end with the
// assistant's opening line, so applyChatTemplate must add that after the loop.
const char* chatTemplateConfig =
    R"({"chat_template": "{% for m in messages %}<|im_start|>{{ m.role }}\n{{ m.content }}<|im_end|>\n{% endfor %}"})";

// Parses the fixture afresh on each call, so a missing or malformed file throws inside whichever
// test or instantiation called it.
nlohmann::json reference() {
    std::ifstream stream(fixtures / "tokenizer_reference.json");
    return nlohmann::json::parse(stream);
}

const llm::Tokenizer& qwenTokenizer() {
    // A function-local static, so the folder is loaded once, on first use, and every later test
    // reads that same instance.
    static const llm::Tokenizer tokenizer = llm::Tokenizer::load(tokenizerFolder);
    return tokenizer;
}

struct ReferenceCase {
    std::string text;
    std::vector<int32_t> ids;
    std::string decoded;
};

// Runs when the parameterized suite is instantiated, before any test starts, so the fixture must
// already be readable then.
std::vector<ReferenceCase> referenceCases() {
    std::vector<ReferenceCase> cases;
    auto json = reference();
    for (const auto& item : json.at("cases"))
        cases.push_back({item.at("text"), item.at("ids"), item.at("decoded")});
    return cases;
}

class TokenizerReference : public testing::TestWithParam<ReferenceCase> {};

// The decoding is compared with the stored decoded text, not with the input text.
TEST_P(TokenizerReference, EncodesAsTheReferenceAndDecodesBack) {
    const auto& item = GetParam();
    EXPECT_EQ(qwenTokenizer().encode(item.text), item.ids);
    EXPECT_EQ(qwenTokenizer().decode(item.ids), item.decoded);
}

INSTANTIATE_TEST_SUITE_P(Texts, TokenizerReference, testing::ValuesIn(referenceCases()));

TEST(Tokenizer, ChatPromptHasTheChatMLShapeWithAtomicMarkers) {
    auto json = reference();
    std::string system = json.at("system");
    std::string user =
        std::string(json.at("examples")) +
        "so um i was thinking we could meet tomorrow at three thirty and go over the budget numbers" +
        "\nOUTPUT:";
    // The test then requires a fixture case whose text is exactly the prompt, so comparing against
    // its ids checks how the markers inside the prompt encode.
    auto tokenizer = llm::Tokenizer::fromJson(
        [] {
            std::ifstream stream(tokenizerFolder / "tokenizer.json");
            return std::string(std::istreambuf_iterator<char>(stream), {});
        }(),
        chatTemplateConfig);
    std::string prompt = tokenizer.applyChatTemplate(system, user);
    EXPECT_EQ(prompt, "<|im_start|>system\n" + system + "<|im_end|>\n<|im_start|>user\n" + user +
                          "<|im_end|>\n<|im_start|>assistant\n");
    auto chat = std::find_if(json.at("cases").begin(), json.at("cases").end(),
                             [&](const auto& item) { return item.at("text") == prompt; });
    // ASSERT stops here, since the next line dereferences the found case.
    ASSERT_NE(chat, json.at("cases").end());
    EXPECT_EQ(tokenizer.encode(prompt), chat->at("ids").get<std::vector<int32_t>>());
}

TEST(Tokenizer, SpecialTokensAndLookups) {
    const auto& tokenizer = qwenTokenizer();
    EXPECT_EQ(tokenizer.tokenToId("<|endoftext|>"), 151643);
    EXPECT_EQ(tokenizer.tokenToId("<|im_start|>"), 151644);
    EXPECT_EQ(tokenizer.tokenToId("<|im_end|>"), 151645);
    EXPECT_EQ(tokenizer.idToToken(9707), "Hello");
    EXPECT_EQ(tokenizer.tokenToId("no-such-token-here"), std::nullopt);
    EXPECT_EQ(tokenizer.idToToken(-1), std::nullopt);
    EXPECT_EQ(tokenizer.stopTokenIds(), (std::vector<int32_t>{151645, 151643}));
}

TEST(Tokenizer, IncompleteUtf8DecodesToReplacement) {
    // "æ" is the byte-map symbol of 0xE6, the first byte of "我" alone.
    auto leadByte = qwenTokenizer().tokenToId("æ");
    ASSERT_TRUE(leadByte.has_value());
    // A lone lead byte forms no character, so decode yields the replacement character; with the
    // two continuation symbols appended, the full character comes back.
    EXPECT_EQ(qwenTokenizer().decode({*leadByte}), "\xef\xbf\xbd");
    EXPECT_EQ(
        qwenTokenizer().decode({*leadByte, *qwenTokenizer().tokenToId("Ī"), *qwenTokenizer().tokenToId("ĳ")}),
        "我");
}

TEST(Tokenizer, MissingChatTemplateIsTheRuntimesError) {
    std::ifstream stream(tokenizerFolder / "tokenizer.json");
    std::string json(std::istreambuf_iterator<char>(stream), {});
    // An empty chat_template still loads, and the error only appears when a prompt is requested.
    auto tokenizer = llm::Tokenizer::fromJson(json, R"({"chat_template": ""})");
    EXPECT_THROW(tokenizer.applyChatTemplate("s", "u"), llm::MissingChatTemplateError);
    EXPECT_THROW(llm::Tokenizer::fromJson("{\"model\": {}}"), llm::TokenizerError);
}

// A small tokenizer.json whose vocabulary and added tokens are given as JSON text.
std::string craftedTokenizer(const std::string& vocab, const std::string& addedTokens) {
    // With no merges, ids come straight from vocab or added_tokens, and the Split regex cuts the
    // input into whitespace runs and non-whitespace runs. Both arguments are pasted in unquoted,
    // so each must already be JSON text.
    return R"({"model": {"type": "BPE", "vocab": )" + vocab + R"(, "merges": []}, "added_tokens": )" +
           addedTokens + R"(, "pre_tokenizer": {"type": "Split", "pattern": {"Regex": "\\s+|\\S+"}}})";
}

struct CraftedIds {
    const char* label;
    std::string vocab;
    std::string addedTokens;
};

class TokenizerHostileIds : public testing::TestWithParam<CraftedIds> {};

TEST_P(TokenizerHostileIds, AreRefusedBeforeAnyTableIsSized) {
    EXPECT_THROW(llm::Tokenizer::fromJson(craftedTokenizer(GetParam().vocab, GetParam().addedTokens)),
                 llm::TokenizerError);
}

// Each label becomes a test name. The cases are negative ids, ids at the int32 limit and past
// uint32, a fractional id, a text id, an id used twice in vocab or in added_tokens, and an added
// token taking a different vocab token's id.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenizerHostileIds,
    testing::Values(CraftedIds{"negativeVocabId", R"({"a": 0, "b": -5})", "[]"},
                    CraftedIds{"negativeAddedId", R"({"a": 0})", R"([{"content": "<x>", "id": -1}])"},
                    CraftedIds{"hugeVocabId", R"({"a": 0, "b": 2147483647})", "[]"},
                    CraftedIds{"wrappingVocabId", R"({"a": 0, "b": 4294967295})", "[]"},
                    CraftedIds{"hugeAddedId", R"({"a": 0})", R"([{"content": "<x>", "id": 99999999}])"},
                    CraftedIds{"fractionalId", R"({"a": 0, "b": 1.5})", "[]"},
                    CraftedIds{"textId", R"({"a": 0, "b": "1"})", "[]"},
                    CraftedIds{"duplicateVocabId", R"({"a": 0, "b": 0})", "[]"},
                    CraftedIds{"duplicateAddedId", R"({"a": 0})",
                               R"([{"content": "<x>", "id": 1}, {"content": "<y>", "id": 1}])"},
                    CraftedIds{"addedIdOfAnotherToken", R"({"a": 0, "b": 1})",
                               R"([{"content": "<x>", "id": 1}])"}),
    [](const auto& info) { return std::string(info.param.label); });

// Found by the tokenizer fuzzer: a split step of the wrong shape escaped as a JSON library exception.
TEST(Tokenizer, AMalformedPreTokenizerIsATokenizerError) {
    const std::string model =
        R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": []}, "pre_tokenizer": )";
    // Each variant is appended to the model prefix and closed with a brace. The variants are a
    // misspelled Regex key, a numeric regex, no pattern, a bare-string pattern inside a Sequence,
    // a non-array list and no list.
    for (const std::string preTokenizer : {
             R"({"type": "Split", "pattern": {"Reg#x": "\\s+"}})",
             R"({"type": "Split", "pattern": {"Regex": 7}})",
             R"({"type": "Split"})",
             R"({"type": "Sequence", "pretokenizers": [{"type": "Split", "pattern": "\\s+"}]})",
             R"({"type": "Sequence", "pretokenizers": 3})",
             R"({"type": "Sequence"})",
         })
        EXPECT_THROW(llm::Tokenizer::fromJson(model + preTokenizer + "}"), llm::TokenizerError)
            << preTokenizer;
}

// Unlike addedIdOfAnotherToken, this is accepted because the added token's content matches the
// vocab entry at its id. "a<x>" is one non-space run for the regex, yet it encodes as {0, 1}.
TEST(Tokenizer, AnAddedTokenMayRepeatItsOwnVocabularyEntry) {
    auto tokenizer = llm::Tokenizer::fromJson(
        craftedTokenizer(R"({"a": 0, "<x>": 1})", R"([{"content": "<x>", "id": 1}])"));
    EXPECT_EQ(tokenizer.tokenToId("<x>"), 1);
    EXPECT_EQ(tokenizer.encode("a<x>"), (std::vector<int32_t>{0, 1}));
}

} // namespace
