#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

// fixture_hub.py on a free port of 127.0.0.1, stopped on destruction. Each repository is a folder whose
// files it serves; see the script for the options (cut, corrupt, missing files).
class FixtureHub {
public:
    struct Repository {
        std::string name;
        std::filesystem::path folder;
    };

    FixtureHub(const std::vector<Repository>& repositories, const std::vector<std::string>& options,
               const std::filesystem::path& logFile);
    ~FixtureHub();
    FixtureHub(const FixtureHub&) = delete;
    FixtureHub& operator=(const FixtureHub&) = delete;

    std::string endpoint() const { return m_endpoint; }
    // "METHOD path range" for every request so far.
    std::vector<std::string> requests() const;

private:
    pid_t m_pid = -1;
    // The server exits when this, its stdin, closes.
    int m_input = -1;
    std::string m_endpoint;
    std::filesystem::path m_logFile;
};
