#pragma once

#include <cstddef>
#include <vector>

namespace llm {

// Keys (after RoPE) and values of every position so far, per layer: [position][kvHeads * headDim].
class KvCache {
public:
    KvCache(size_t layers, size_t width) : m_keys(layers), m_values(layers), m_width(width) {}

    size_t length() const { return m_length; }
    size_t width() const { return m_width; }
    void truncate(size_t length);
    // Makes room for `count` more positions in every layer; the caller fills them, then calls advance().
    void reserve(size_t count);
    void advance(size_t count) { m_length += count; }
    float* keys(size_t layer, size_t position) { return m_keys[layer].data() + position * m_width; }
    float* values(size_t layer, size_t position) { return m_values[layer].data() + position * m_width; }

private:
    std::vector<std::vector<float>> m_keys;
    std::vector<std::vector<float>> m_values;
    size_t m_width;
    size_t m_length = 0;
};

} // namespace llm
