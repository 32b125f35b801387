#pragma once

#include "llm/ModelContainer.h"

#include <string>

namespace llm {

// One exchange with the model: the system instructions, then the prompt as the user's message.
class ChatSession {
public:
    ChatSession(ModelContainer& container, std::string instructions, GenerateParameters parameters)
        : m_container(container), m_instructions(std::move(instructions)), m_parameters(parameters) {}

    // The whole answer as generated.
    std::string respond(const std::string& prompt);

private:
    ModelContainer& m_container;
    std::string m_instructions;
    GenerateParameters m_parameters;
};

} // namespace llm
