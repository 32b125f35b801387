#pragma once

#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Other programs' work: processes that keep `count` cores busy while this lives. Processes, not threads, so
// that what the engine sees of the machine's load is what another program's would look like.
class BusyCores {
public:
    explicit BusyCores(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                // Only the spinning runs in the child: the parent's other threads do not exist here.
                volatile double sink = 1;
                for (;;)
                    sink = sink * 1.0000001 + 1e-9;
            }
            if (child > 0)
                m_children.push_back(child);
        }
    }
    ~BusyCores() {
        for (const pid_t child : m_children)
            kill(child, SIGKILL);
        for (const pid_t child : m_children)
            waitpid(child, nullptr, 0);
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::vector<pid_t> m_children;
};
