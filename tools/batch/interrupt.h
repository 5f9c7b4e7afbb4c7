#pragma once
// Ctrl-C during a batch: stop taking new inputs, let those running finish, and
// report what was done. A second Ctrl-C ends the program at once.
namespace revad::tooling {

// While one exists, SIGINT and SIGTERM only set the flag that Interrupted() reads.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
};

bool Interrupted();

}  // namespace revad::tooling
