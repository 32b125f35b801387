#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace llm {

class TokenizerError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The model folder's tokenizer_config.json names no chat template we can apply.
class MissingChatTemplateError : public TokenizerError {
public:
    MissingChatTemplateError() : TokenizerError("the model's tokenizer has no chat template") {}
};

// Byte-level BPE as tokenizer.json describes it: NFC, added tokens split out whole, the split regex,
// the GPT-2 byte map, merges by rank.
class Tokenizer {
public:
    // tokenizer.json and, when present, tokenizer_config.json of the same folder.
    static Tokenizer load(const std::filesystem::path& folder);
    static Tokenizer fromJson(std::string_view tokenizerJson, std::string_view tokenizerConfigJson = {});

    Tokenizer(Tokenizer&&) noexcept;
    Tokenizer& operator=(Tokenizer&&) noexcept;
    ~Tokenizer();

    std::vector<int32_t> encode(std::string_view text) const;
    // Invalid or incomplete UTF-8 in the joined bytes becomes U+FFFD.
    std::string decode(const std::vector<int32_t>& ids) const;
    std::optional<int32_t> tokenToId(std::string_view token) const;
    std::optional<std::string> idToToken(int32_t id) const;

    // Ids that end an answer: the end of a ChatML turn and the end of text, those the vocabulary has.
    std::vector<int32_t> stopTokenIds() const;

    // The conversation as ChatML with the assistant's turn opened; throws MissingChatTemplateError when the
    // folder's configuration has no template.
    std::string applyChatTemplate(std::string_view system, std::string_view user) const;

private:
    struct Data;
    explicit Tokenizer(std::unique_ptr<Data> data);
    void encodeOrdinary(std::string_view text, std::vector<int32_t>& out) const;
    void encodePiece(const std::string& piece, std::vector<int32_t>& out) const;

    std::unique_ptr<Data> m_data;
};

} // namespace llm
