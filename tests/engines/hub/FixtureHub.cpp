/*
 * Starts fixture_hub.py from the source tree under python3, passing one --repo name=folder pair
 * per repository and then the given options, and reads the port from the first line it prints. The
 * write end of its stdin is kept in m_input; the destructor closes it, sends SIGTERM and reaps the
 * process. requests() reads the log file that the script writes.
 */
#include "engines/hub/FixtureHub.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

FixtureHub::FixtureHub(const std::vector<Repository>& repositories, const std::vector<std::string>& options,
                       const std::filesystem::path& logFile)
    : m_logFile(logFile) {
    // The script is found under this variable; without it there is nothing to run, so construction
    // fails.
    const char* source = std::getenv("ORLAVINE_SOURCE_DIR");
    if (!source)
        throw std::runtime_error("ORLAVINE_SOURCE_DIR is not set");
    std::vector<std::string> arguments{"python3", std::string(source) + "/tests/engines/hub/fixture_hub.py",
                                       "--log", logFile.string()};
    for (const auto& repository : repositories) {
        arguments.emplace_back("--repo");
        arguments.push_back(repository.name + "=" + repository.folder.string());
    }
    arguments.insert(arguments.end(), options.begin(), options.end());
    // argv points into the strings held by arguments, which must stay alive until posix_spawnp
    // returns; the trailing nullptr ends the list.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int output[2];
    int input[2];
    // O_CLOEXEC keeps these ends from reaching the child except through the dup2 copies, which do
    // not inherit the flag.
    if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(input, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    int failed = posix_spawnp(&m_pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    ::close(input[0]);
    m_input = input[1];
    if (failed != 0) {
        ::close(m_input);
        ::close(output[0]);
        throw std::runtime_error("cannot start fixture_hub.py");
    }
    // Bytes are read one at a time up to the newline, so an output line "8123\n" gives the port
    // "8123".
    std::string port;
    pollfd wait{output[0], POLLIN, 0};
    char c = 0;
    // Waits for the port line however busy the machine is; a hub that dies ends the read at end of file.
    while (::poll(&wait, 1, -1) > 0 && ::read(output[0], &c, 1) == 1 && c != '\n')
        port += c;
    ::close(output[0]);
    // An empty port means the script ended or printed an empty first line; it is killed and reaped
    // before throwing.
    if (port.empty()) {
        ::close(m_input);
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        throw std::runtime_error("fixture_hub.py did not report its port");
    }
    m_endpoint = "http://127.0.0.1:" + port;
}

FixtureHub::~FixtureHub() {
    ::close(m_input);
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
}

// The log is read again on every call, so the lines cover every request up to that moment; a
// missing log gives an empty list.
std::vector<std::string> FixtureHub::requests() const {
    std::vector<std::string> lines;
    std::ifstream log(m_logFile);
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}
