// Holds the instance lock at argv[1] for tests until its standard input closes.
#include "App/OrlavineInstanceLock.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    try {
        OrlavineInstanceLock lock(
            QString::fromLocal8Bit(argv[1]),
            {static_cast<qint32>(::getpid()), "com.example.orlavine-beta", "Orlavine Beta", "2.0"});
        std::printf("locked\n");
        std::fflush(stdout);
        char byte;
        while (::read(STDIN_FILENO, &byte, 1) > 0) {
        }
    } catch (const OrlavineInstanceLock::LockError& error) {
        std::printf("%s\n", error.what());
        return 1;
    }
    return 0;
}
