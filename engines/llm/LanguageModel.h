#pragma once

#include "llm/Qwen2Model.h"
#include "llm/Tokenizer.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace llm {

struct GenerateParameters {
    int maxTokens = 256;
    size_t prefillStepSize = 512;
    // Tokens copied from the prompt and checked in one pass, where the answer repeats the prompt; the
    // answer is the same as without them (0), only sooner.
    size_t draftLength = 12;

    bool operator==(const GenerateParameters&) const = default;
};

// The length of the next draft, after a draft of `drafted` tokens (at most `current`) of which the first
// `kept` were right: after a draft that was right throughout, twice as long as it was (at most `longest`,
// never shorter than `current`); else as long as its right part but at least one. A wrong draft costs a pass
// over all its positions, so a run of wrong ones shrinks to one token.
size_t nextDraftLength(size_t current, size_t drafted, size_t kept, size_t longest);

// A loaded model with its tokenizer. Keeps the previous prompt's keys and values, so a prompt that starts
// like the last one only runs its new tokens.
class LanguageModel {
public:
    static std::unique_ptr<LanguageModel> load(const std::filesystem::path& folder);

    const Tokenizer& tokenizer() const { return m_tokenizer; }
    Qwen2Model& model() { return *m_model; }

    // Greedy continuation of `prompt`: at most maxTokens new tokens, ending before a stop token.
    std::vector<int32_t> generate(const std::vector<int32_t>& prompt, const GenerateParameters& parameters);
    // The whole answer to one exchange: the system instructions, then `user` as the user's message.
    std::string respond(std::string_view system, std::string_view user, const GenerateParameters& parameters);

private:
    LanguageModel(std::unique_ptr<Qwen2Model> model, Tokenizer tokenizer);

    // Runs `next` (and a draft of the tokens after it) on the cache; returns the logits after the last
    // kept token and appends the kept draft tokens to `generated`.
    std::vector<float> advance(int32_t next, const std::vector<int32_t>& prompt,
                               std::vector<int32_t>& generated, const GenerateParameters& parameters,
                               const std::vector<int32_t>& stops, size_t& draftLength);

    std::mutex m_mutex;
    std::unique_ptr<Qwen2Model> m_model;
    Tokenizer m_tokenizer;
    KvCache m_cache;
    std::vector<int32_t> m_cachedTokens;
};

} // namespace llm
