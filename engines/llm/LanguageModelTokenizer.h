#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace llm {

// The tokenizer as the language-model runtime uses it.
class LanguageModelTokenizer {
public:
    virtual ~LanguageModelTokenizer() = default;
    virtual std::vector<int32_t> encode(std::string_view text) const = 0;
    virtual std::string decode(const std::vector<int32_t>& ids) const = 0;
    virtual std::optional<int32_t> tokenToId(std::string_view token) const = 0;
    virtual std::optional<std::string> idToToken(int32_t id) const = 0;
    // Ids that end an answer.
    virtual std::vector<int32_t> stopTokenIds() const = 0;
    // The prompt tokens of one system and one user message with the assistant's turn opened.
    // Throws MissingChatTemplateError.
    virtual std::vector<int32_t> applyChatTemplate(std::string_view system, std::string_view user) const = 0;
};

// Loads the tokenizer of a downloaded model folder.
class TokenizerLoader {
public:
    virtual ~TokenizerLoader() = default;
    virtual std::unique_ptr<LanguageModelTokenizer> load(const std::filesystem::path& folder) = 0;
};

} // namespace llm
