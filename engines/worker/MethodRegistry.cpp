/*
 * Maps method names to their queue and handler.
 */
#include "worker/MethodRegistry.h"

#include <stdexcept>

namespace worker {

void MethodRegistry::add(const std::string& method, const std::string& queue, Method handler) {
    // A duplicate name throws, and the first registration stays.
    if (!m_methods.emplace(method, Entry{queue, std::move(handler)}).second)
        throw std::logic_error("method registered twice: " + method);
}

const MethodRegistry::Entry* MethodRegistry::find(const std::string& method) const {
    auto found = m_methods.find(method);
    // std::map entries do not move when others are added, so the pointer stays valid as more
    // methods are registered.
    return found == m_methods.end() ? nullptr : &found->second;
}

} // namespace worker
