#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace worker {

struct Request {
    std::string id;
    std::string method;
    nlohmann::json params;
};

// Thread-safe; one of result() or error() ends the request, later calls are ignored.
class Reply {
public:
    virtual ~Reply() = default;
    virtual void progress(const nlohmann::json& event) = 0;
    virtual void result(const nlohmann::json& value) = 0;
    virtual void error(const std::string& message) = 0;
    virtual bool isCancelled() const = 0;
};

// Thrown by a method whose model files are on the machine but do not load: fetching them again may help.
// The request's error line says so with "kind": "damagedModel".
class DamagedModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A method replies before it returns; one that throws ends its request with the exception's message.
using Method = std::function<void(const Request&, Reply&)>;

class MethodRegistry {
public:
    struct Entry {
        std::string queue;
        Method handler;
    };

    // Methods on one queue run one at a time, in arrival order; different queues run side by side.
    void add(const std::string& method, const std::string& queue, Method handler);
    // nullptr when no method of that name was added.
    const Entry* find(const std::string& method) const;

private:
    std::map<std::string, Entry> m_methods;
};

// Each engine registers its methods in its own file of engines/worker/.
void registerSpeechMethods(MethodRegistry& registry);
void registerLanguageModelMethods(MethodRegistry& registry);

} // namespace worker
