/*
 * One handler serves SIGINT and SIGTERM, and it only sets an atomic flag that batch loops poll
 * through Interrupted(). The guard's constructor clears the flag and saves the previous handlers,
 * and its destructor restores them. SA_RESETHAND drops the handler once it has run, so a second
 * signal ends the program.
 */
#include "batch/interrupt.h"

#include <atomic>
#include <csignal>

namespace revad::tooling {

namespace {

std::atomic<bool> interrupted{false};
struct sigaction previousInt, previousTerm;

extern "C" void OnInterrupt(int) { interrupted.store(true); }

}  // namespace

InterruptGuard::InterruptGuard() {
    interrupted.store(false);
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // the second signal takes the default action
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
}

InterruptGuard::~InterruptGuard() {
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
}

bool Interrupted() { return interrupted.load(); }

}  // namespace revad::tooling
