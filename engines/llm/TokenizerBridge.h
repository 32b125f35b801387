/*
 * Adapts Tokenizer to the LanguageModelTokenizer interface. Encoding, decoding and both lookups
 * pass straight through to the owned Tokenizer, and the chat template comes back already encoded
 * as ids.
 */
#pragma once

#include "llm/LanguageModelTokenizer.h"
#include "llm/Tokenizer.h"

namespace llm {

// The byte-level BPE tokenizer presented as the runtime's tokenizer.
class TokenizerBridge : public LanguageModelTokenizer {
public:
    explicit TokenizerBridge(Tokenizer upstream) : upstream(std::move(upstream)) {}

    std::vector<int32_t> encode(std::string_view text) const override { return upstream.encode(text); }
    std::string decode(const std::vector<int32_t>& ids) const override { return upstream.decode(ids); }
    std::optional<int32_t> tokenToId(std::string_view token) const override {
        return upstream.tokenToId(token);
    }
    std::optional<std::string> idToToken(int32_t id) const override { return upstream.idToToken(id); }
    std::vector<int32_t> stopTokenIds() const override;
    std::vector<int32_t> applyChatTemplate(std::string_view system, std::string_view user) const override;

    // Owned by value and public; it is moved in once by the constructor.
    Tokenizer upstream;
};

} // namespace llm
