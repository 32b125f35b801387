/*
 * Loads a folder's tokenizer files and returns them behind the runtime's tokenizer interface.
 */
#include "llm/TransformersLoader.h"

#include "llm/TokenizerBridge.h"

namespace llm {

std::unique_ptr<LanguageModelTokenizer> TransformersLoader::load(const std::filesystem::path& folder) {
    return std::make_unique<TokenizerBridge>(Tokenizer::load(folder));
}

} // namespace llm
