/*
 * Answers one prompt by applying the chat template with the session's instructions, then encoding,
 * generating and decoding.
 */
#include "llm/ChatSession.h"

namespace llm {

std::string ChatSession::respond(const std::string& prompt) {
    const auto& tokenizer = m_container.tokenizer();
    auto tokens = tokenizer.encode(tokenizer.applyChatTemplate(m_instructions, prompt));
    return tokenizer.decode(m_container.generate(tokens, m_parameters));
}

} // namespace llm
