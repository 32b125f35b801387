/*
 * Runs greedy decoding over a model whose key/value cache is kept between calls. generate reuses
 * the cache positions a new prompt shares with the previous one, prefills the rest in steps, and
 * then picks tokens through advance. advance also runs a draft copied from the prompt and keeps
 * the part that greedy decoding agrees with. nextDraftLength sets the next draft's length from how
 * much of the last draft was kept. m_cachedTokens lists the tokens whose positions the cache
 * holds, and the mutex keeps concurrent generate calls from sharing them.
 */
#include "llm/LanguageModel.h"

#include "llm/ModelError.h"

#include <algorithm>

namespace llm {

namespace {

constexpr size_t kLongestMatch = 3;

// The tokens that followed a place in the prompt where the context's final tokens occur, longest match
// first, the latest place with a whole draft after it: where an answer repeats its input, they are
// likely its next tokens.
std::vector<int32_t> draftFromPrompt(const std::vector<int32_t>& prompt, const std::vector<int32_t>& context,
                                     size_t length) {
    // Example: prompt [5,7,9,5,7,2], context ending in [5,7], length 4. The match at 3 leaves one
    // token after it and the earlier match at 0 leaves four, so the draft is [9,5,7,2].
    for (size_t n = std::min({kLongestMatch, context.size(), prompt.size()}); n > 0; --n) {
        const auto* tail = context.data() + context.size() - n;
        size_t best = 0;
        size_t bestCount = 0;
        // Scans backwards from the last start that leaves at least one token after the match. It
        // replaces the best only with a strictly longer draft and stops once one reaches `length`,
        // so a length of 0 yields no draft.
        for (size_t start = prompt.size() - n; start-- > 0 && bestCount < length;) {
            const auto count = std::min(length, prompt.size() - start - n);
            if (count > bestCount &&
                std::equal(tail, tail + n, prompt.begin() + static_cast<std::ptrdiff_t>(start))) {
                best = start + n;
                bestCount = count;
            }
        }
        if (bestCount > 0) {
            auto from = prompt.begin() + static_cast<std::ptrdiff_t>(best);
            return {from, from + static_cast<std::ptrdiff_t>(bestCount)};
        }
    }
    return {};
}

int32_t argmax(const float* logits, size_t vocab) {
    return static_cast<int32_t>(std::max_element(logits, logits + vocab) - logits);
}

} // namespace

// Examples with longest 12: current 3 with all 3 kept gives 6, 2 of 5 kept gives 2, and none kept
// gives 1.
size_t nextDraftLength(size_t current, size_t drafted, size_t kept, size_t longest) {
    if (kept == drafted)
        return std::min(longest, std::max({current, 2 * drafted, size_t(1)}));
    return std::max<size_t>(1, kept);
}

// m_cache is built from m_model, which works because m_model is declared, and so initialised,
// before m_cache.
LanguageModel::LanguageModel(std::unique_ptr<Qwen2Model> model, Tokenizer tokenizer)
    : m_model(std::move(model)), m_tokenizer(std::move(tokenizer)), m_cache(m_model->makeCache()) {}

std::unique_ptr<LanguageModel> LanguageModel::load(const std::filesystem::path& folder) {
    auto tokenizer = Tokenizer::load(folder);
    auto model = Qwen2Model::load(folder);
    return std::unique_ptr<LanguageModel>(new LanguageModel(std::move(model), std::move(tokenizer)));
}

std::vector<int32_t> LanguageModel::generate(const std::vector<int32_t>& prompt,
                                             const GenerateParameters& parameters) {
    if (prompt.empty())
        throw ModelError("empty prompt");
    std::lock_guard lock(m_mutex);
    m_model->fitThreadsToLoad();
    // Reuse the cached positions the prompt shares with the last one, keeping at least one token to run.
    size_t shared = 0;
    // Capped at prompt.size() - 1 so that the last prompt token always runs and leaves logits for
    // the first pick.
    size_t limit = std::min(m_cachedTokens.size(), prompt.size() - 1);
    while (shared < limit && m_cachedTokens[shared] == prompt[shared])
        ++shared;
    m_cache.truncate(shared);
    m_cachedTokens.resize(shared);

    std::vector<float> logits;
    // A step of 0 is treated as 1; only the last step's logits are kept.
    size_t step = std::max<size_t>(1, parameters.prefillStepSize);
    for (size_t begin = shared; begin < prompt.size(); begin += step) {
        size_t count = std::min(step, prompt.size() - begin);
        logits = m_model->forward(std::span(prompt).subspan(begin, count), m_cache);
    }
    m_cachedTokens = prompt;

    auto stops = m_tokenizer.stopTokenIds();
    std::vector<int32_t> generated;
    size_t draftLength = parameters.draftLength;
    // A maxTokens of zero or less returns an empty answer without any decoding pass.
    while (static_cast<int>(generated.size()) < parameters.maxTokens) {
        auto next = argmax(logits.data(), logits.size());
        if (std::find(stops.begin(), stops.end(), next) != stops.end())
            break;
        generated.push_back(next);
        // Stops before advance so that the final token is not run through the model for logits
        // nobody would use.
        if (static_cast<int>(generated.size()) == parameters.maxTokens)
            break;
        logits = advance(next, prompt, generated, parameters, stops, draftLength);
    }
    return generated;
}

std::vector<float> LanguageModel::advance(int32_t next, const std::vector<int32_t>& prompt,
                                          std::vector<int32_t>& generated,
                                          const GenerateParameters& parameters,
                                          const std::vector<int32_t>& stops, size_t& draftLength) {
    std::vector<int32_t> context(prompt);
    context.insert(context.end(), generated.begin(), generated.end());
    // Room for the draft: tokens past maxTokens would be run and then thrown away.
    const auto room = static_cast<size_t>(parameters.maxTokens) - generated.size();
    // context already ends with next, so the draft is what followed next's latest match in the
    // prompt.
    auto draft = draftFromPrompt(prompt, context, std::min(draftLength, room));
    std::vector<int32_t> run{next};
    run.insert(run.end(), draft.begin(), draft.end());

    const size_t base = m_cache.length();
    // With a draft, the logits hold one row per run token, which the division below relies on.
    auto logits = m_model->forward(run, m_cache, !draft.empty());
    if (draft.empty()) {
        m_cachedTokens.push_back(next);
        return logits;
    }
    // Row i predicts the token after run[i]; keep draft tokens while they are what greedy decoding picks.
    const size_t vocab = logits.size() / run.size();
    size_t kept = 0;
    while (kept < draft.size()) {
        auto predicted = argmax(logits.data() + kept * vocab, vocab);
        // A draft token that is a stop is not kept; the returned row then predicts that stop, so
        // generate ends there.
        if (predicted != draft[kept] || std::find(stops.begin(), stops.end(), predicted) != stops.end())
            break;
        ++kept;
    }
    draftLength = nextDraftLength(draftLength, draft.size(), kept, parameters.draftLength);
    // Drops the cache positions of rejected draft tokens, leaving next plus the kept tokens after
    // base.
    m_cache.truncate(base + 1 + kept);
    m_cachedTokens.insert(m_cachedTokens.end(), run.begin(),
                          run.begin() + static_cast<std::ptrdiff_t>(1 + kept));
    generated.insert(generated.end(), draft.begin(), draft.begin() + static_cast<std::ptrdiff_t>(kept));
    // Row kept predicts the token after the last kept one, and generate picks the next token from
    // it.
    return {logits.begin() + static_cast<std::ptrdiff_t>(kept * vocab),
            logits.begin() + static_cast<std::ptrdiff_t>((kept + 1) * vocab)};
}

std::string LanguageModel::respond(std::string_view system, std::string_view user,
                                   const GenerateParameters& parameters) {
    // generate takes the lock itself, so template application, encoding and decoding run outside
    // it.
    return m_tokenizer.decode(
        generate(m_tokenizer.encode(m_tokenizer.applyChatTemplate(system, user)), parameters));
}

} // namespace llm
