/*
 * Moves termination signals out of the signal handler and into the Qt event loop through a
 * self-pipe. The constructor makes a non-blocking pipe, watches its read end with a
 * QSocketNotifier, and only then installs the handler, which just writes one byte. readPending
 * drains the pipe and quits the application. The pipe ends live at file scope.
 */
#include "App/QuitOnTerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};
// Written by the handler, read on the main thread: the only thing a handler may safely do.
int s_pipe[2] = {-1, -1};

void onSignal(int signalNumber) {
    auto byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] auto written = ::write(s_pipe[1], &byte, 1);
}

} // namespace

QuitOnTerminationSignals::QuitOnTerminationSignals(QObject* parent) : QObject(parent) {
    // If the pipe can't be made, no handler is installed, so the default signal behaviour stays
    // and the destructor does nothing.
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitOnTerminationSignals::readPending);
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    // Lets system calls interrupted by the signal elsewhere resume instead of failing.
    action.sa_flags = SA_RESTART;
    for (int signalNumber : kSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

QuitOnTerminationSignals::~QuitOnTerminationSignals() {
    if (!m_notifier)
        return;
    for (int signalNumber : kSignals)
        std::signal(signalNumber, SIG_DFL);
    ::close(s_pipe[0]);
    ::close(s_pipe[1]);
    s_pipe[0] = s_pipe[1] = -1;
}

void QuitOnTerminationSignals::readPending() {
    unsigned char byte = 0;
    bool received = false;
    // The read end is non-blocking, so the loop stops when the pipe is empty, and several signals
    // collapse into one quit.
    while (::read(s_pipe[0], &byte, 1) == 1)
        received = true;
    if (received)
        QCoreApplication::quit();
}
