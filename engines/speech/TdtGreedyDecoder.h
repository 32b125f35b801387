#pragma once

#include <span>
#include <vector>

namespace speech {

struct TdtToken {
    int id = 0;
    int frame = 0;
    int duration = 0;

    bool operator==(const TdtToken&) const = default;
};

// The joint network as the decoding loop sees it: logits for a frame given the tokens emitted so far.
class TdtJoint {
public:
    virtual ~TdtJoint() = default;
    // Token logits (blank last) followed by one logit per duration.
    virtual std::span<const float> logits(int frame) = 0;
    // Feeds an emitted token to the prediction network.
    virtual void emit(int token) = 0;
};

struct TdtDecodingOptions {
    int blank = 0;
    std::vector<int> durations;
    int maxSymbolsPerFrame = 10;
};

// Greedy TDT decoding as NeMo's label-looping decoder does it: a blank advances by its duration (at least one
// frame); a token is emitted at the current frame and advances by its duration; after maxSymbolsPerFrame
// tokens at one frame without moving, the frame advances by one.
std::vector<TdtToken> decodeTdtGreedy(TdtJoint& joint, int frames, const TdtDecodingOptions& options);

} // namespace speech
