/*
 * Grows each layer's key and value storage on demand. Truncating only lowers the length, so the
 * storage is kept and later overwritten.
 */
#include "llm/KvCache.h"

#include <algorithm>

namespace llm {

void KvCache::truncate(size_t length) {
    m_length = std::min(m_length, length);
}

void KvCache::reserve(size_t count) {
    size_t needed = (m_length + count) * m_width;
    for (size_t layer = 0; layer < m_keys.size(); ++layer) {
        if (m_keys[layer].size() < needed) {
            // Storage at least doubles: width 256, length 10 and count 4 need 3584 floats, so a
            // 2048-float layer grows to 4096.
            size_t grown = std::max(needed, m_keys[layer].size() * 2);
            m_keys[layer].resize(grown);
            m_values[layer].resize(grown);
        }
    }
}

} // namespace llm
