/*
 * Walks the frames greedily, taking the best token and the best duration from each joint output
 * and feeding each emitted token back to the joint before scoring again.
 */
#include "speech/TdtGreedyDecoder.h"

#include "speech/ModelConfig.h"

#include <algorithm>

namespace speech {

std::vector<TdtToken> decodeTdtGreedy(TdtJoint& joint, int frames, const TdtDecodingOptions& options) {
    // Blank is the last token, so blank 1024 gives 1025 token logits, followed by one logit per
    // duration.
    const size_t tokenCount = static_cast<size_t>(options.blank) + 1;
    std::vector<TdtToken> tokens;
    int frame = 0;
    int lastFrame = -1;
    // Counts the tokens emitted in a row at lastFrame; only a duration of 0 keeps the frame still.
    int symbolsAtLastFrame = 0;
    while (frame < frames) {
        const auto logits = joint.logits(frame);
        if (logits.size() != tokenCount + options.durations.size())
            throw SpeechError("joint output has an unexpected size");
        const auto tokenEnd = logits.begin() + static_cast<std::ptrdiff_t>(tokenCount);
        const int token = static_cast<int>(std::max_element(logits.begin(), tokenEnd) - logits.begin());
        const int duration =
            options.durations[static_cast<size_t>(std::max_element(tokenEnd, logits.end()) - tokenEnd)];
        if (token == options.blank) {
            frame += std::max(duration, 1);
            continue;
        }
        tokens.push_back({token, frame, duration});
        if (frame == lastFrame) {
            ++symbolsAtLastFrame;
        } else {
            lastFrame = frame;
            symbolsAtLastFrame = 1;
        }
        joint.emit(token);
        frame += duration;
        // With maxSymbolsPerFrame 10, the tenth zero-duration token at frame 5 moves decoding on
        // to frame 6.
        if (symbolsAtLastFrame >= options.maxSymbolsPerFrame && frame == lastFrame)
            ++frame;
    }
    return tokens;
}

} // namespace speech
