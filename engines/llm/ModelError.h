#pragma once

#include <stdexcept>
#include <string>

namespace llm {

// A model folder whose files do not describe a model this runtime can run.
class ModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A repository id that is not of the form namespace/name.
class InvalidRepositoryError : public std::runtime_error {
public:
    explicit InvalidRepositoryError(std::string id)
        : std::runtime_error("invalid model repository id: " + id), m_id(std::move(id)) {}
    const std::string& id() const { return m_id; }

private:
    std::string m_id;
};

} // namespace llm
