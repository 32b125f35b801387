#pragma once

#include <QString>
#include <optional>

// What a compositor key binding asks the running copy to do: press or release push-to-talk, or tap the
// toggle.
enum class DictationCommand { Begin, End, Toggle };

// "begin", "end" or "toggle"; nothing for anything else.
std::optional<DictationCommand> parseDictationCommand(const QString& text);
QString dictationCommandName(DictationCommand command);
