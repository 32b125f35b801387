#pragma once

namespace speech {

// What a linear layer does with its product before it is stored.
enum class LinearEpilogue {
    Store,      // y = x W^T + b
    Swish,      // y = silu(x W^T + b)
    AddToOutput // y += x W^T + b, the residual connection
};

} // namespace speech
