#include "llm/LanguageModel.h"

#include "llm/ModelError.h"

#include <algorithm>

namespace llm {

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
    // Reuse the cached positions the prompt shares with the last one, keeping at least one token to run.
    size_t shared = 0;
    size_t limit = std::min(m_cachedTokens.size(), prompt.size() - 1);
    while (shared < limit && m_cachedTokens[shared] == prompt[shared])
        ++shared;
    m_cache.truncate(shared);
    m_cachedTokens.resize(shared);

    std::vector<float> logits;
    size_t step = std::max<size_t>(1, parameters.prefillStepSize);
    for (size_t begin = shared; begin < prompt.size(); begin += step) {
        size_t count = std::min(step, prompt.size() - begin);
        logits = m_model->forward(std::span(prompt).subspan(begin, count), m_cache);
    }
    m_cachedTokens = prompt;

    auto stops = m_tokenizer.stopTokenIds();
    std::vector<int32_t> generated;
    while (static_cast<int>(generated.size()) < parameters.maxTokens) {
        auto next = static_cast<int32_t>(std::max_element(logits.begin(), logits.end()) - logits.begin());
        if (std::find(stops.begin(), stops.end(), next) != stops.end())
            break;
        generated.push_back(next);
        if (static_cast<int>(generated.size()) == parameters.maxTokens)
            break;
        logits = m_model->forward(std::span(&next, 1), m_cache);
        m_cachedTokens.push_back(next);
    }
    return generated;
}

std::string LanguageModel::respond(std::string_view system, std::string_view user,
                                   const GenerateParameters& parameters) {
    return m_tokenizer.decode(
        generate(m_tokenizer.encode(m_tokenizer.applyChatTemplate(system, user)), parameters));
}

} // namespace llm
