/*
 * Gives the bridge its stop ids, looked up as Tokenizer looks them up, and its chat prompt as
 * token ids rather than text.
 */
#include "llm/TokenizerBridge.h"

#include "llm/ModelError.h"

namespace llm {

std::vector<int32_t> TokenizerBridge::stopTokenIds() const {
    std::vector<int32_t> ids;
    for (const char* token : {"<|im_end|>", "<|endoftext|>"}) {
        if (auto id = upstream.tokenToId(token))
            ids.push_back(*id);
    }
    return ids;
}

std::vector<int32_t> TokenizerBridge::applyChatTemplate(std::string_view system,
                                                        std::string_view user) const {
    try {
        // The ChatML prompt is encoded at once; an upstream NoChatTemplateError is rethrown as
        // MissingChatTemplateError.
        return upstream.encode(upstream.applyChatTemplate(system, user));
    } catch (const NoChatTemplateError&) {
        throw MissingChatTemplateError();
    }
}

} // namespace llm
