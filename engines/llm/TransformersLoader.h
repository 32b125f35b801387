#pragma once

#include "llm/LanguageModelTokenizer.h"

namespace llm {

// Loads tokenizer.json (and tokenizer_config.json) from the model folder into a TokenizerBridge.
class TransformersLoader : public TokenizerLoader {
public:
    std::unique_ptr<LanguageModelTokenizer> load(const std::filesystem::path& folder) override;
};

} // namespace llm
