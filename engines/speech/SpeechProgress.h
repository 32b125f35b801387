#pragma once

#include <functional>
#include <string>

namespace speech {

enum class SpeechPhase { Downloading, Compiling, Listing };

struct SpeechProgress {
    double fraction = 0;
    SpeechPhase phase = SpeechPhase::Listing;
    int filesCompleted = 0; // downloading
    int filesTotal = 0;     // downloading
    std::string file;       // compiling: the model file being prepared

    bool operator==(const SpeechProgress&) const = default;
};

using SpeechProgressCallback = std::function<void(const SpeechProgress&)>;

} // namespace speech
