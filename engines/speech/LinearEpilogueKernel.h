#pragma once

// The epilogue as the linear kernels store a tile, for their sources only. Everything here is inlined, so it
// is compiled for the instructions of the kernel that calls it.

#include "speech/Exponential.h"
#include "speech/LinearEpilogue.h"

#include <cstdint>

namespace speech::kernels {

// Stores a tile of rows by columns into out (rows `stride` apart) through the epilogue. resultsOfRow(r)
// gives a function of the column that returns row r's result, bias included; it takes what is constant
// along the row once, so that the column loop vectorises.
template <LinearEpilogue epilogue, typename ResultsOfRow>
inline __attribute__((always_inline)) void storeTile(float* out, int64_t stride, int64_t rows,
                                                     int64_t columns, const ResultsOfRow& resultsOfRow) {
    for (int64_t r = 0; r < rows; ++r) {
        const auto result = resultsOfRow(r);
        float* o = out + r * stride;
        for (int64_t c = 0; c < columns; ++c) {
            const float v = result(c);
            if constexpr (epilogue == LinearEpilogue::Store)
                o[c] = v;
            else if constexpr (epilogue == LinearEpilogue::Swish)
                o[c] = v * sigmoidOf(v);
            else
                o[c] += v;
        }
    }
}

template <typename ResultsOfRow>
inline __attribute__((always_inline)) void storeTile(LinearEpilogue epilogue, float* out, int64_t stride,
                                                     int64_t rows, int64_t columns,
                                                     const ResultsOfRow& resultsOfRow) {
    switch (epilogue) {
    case LinearEpilogue::Store:
        storeTile<LinearEpilogue::Store>(out, stride, rows, columns, resultsOfRow);
        break;
    case LinearEpilogue::Swish:
        storeTile<LinearEpilogue::Swish>(out, stride, rows, columns, resultsOfRow);
        break;
    case LinearEpilogue::AddToOutput:
        storeTile<LinearEpilogue::AddToOutput>(out, stride, rows, columns, resultsOfRow);
        break;
    }
}

} // namespace speech::kernels
