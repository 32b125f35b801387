/*
 * Maps the three dictation commands to and from their text names, with the switch in
 * dictationCommandName as the only list of spellings.
 */
#include "Platform/Keyboard/DictationCommand.h"

std::optional<DictationCommand> parseDictationCommand(const QString& text) {
    // Parsing goes through dictationCommandName, so both directions share one spelling. Matching
    // is exact and case-sensitive.
    for (auto command : {DictationCommand::Begin, DictationCommand::End, DictationCommand::Toggle})
        if (text == dictationCommandName(command))
            return command;
    return std::nullopt;
}

QString dictationCommandName(DictationCommand command) {
    switch (command) {
    case DictationCommand::Begin:
        return "begin";
    case DictationCommand::End:
        return "end";
    case DictationCommand::Toggle:
        return "toggle";
    }
    // Reached only for a value outside the three enumerators.
    return {};
}
