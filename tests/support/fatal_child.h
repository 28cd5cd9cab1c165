// Runs an operation of the public interface in a child process under both
// countdowns (the system allocator's and operator new's), failing one
// request of either, and reports how it ended: with a return value, or on
// the fatal path (the no-deal fatal hook gDeadErrdieFcn, which the child
// sets) with its message. Either way the blocks the operation still held at
// that moment are counted, so that a test sees that an entry released what
// it owned before it reached the fatal path.
#ifndef TESTSUPPORT_FATAL_CHILD_H
#define TESTSUPPORT_FATAL_CHILD_H

#include <functional>
#include <string>

namespace testsupport {

enum class Countdown { SYSTEM_ALLOC, OPERATOR_NEW };

struct ChildEnd {
    bool ran = false;        // the child reported back
    bool fatal = false;      // ended on the fatal path
    std::string message;     // the fatal path's message
    int rc = 0;              // the operation's value when it returned
    long held = 0;           // blocks made and not released at the end
    std::string console;     // the child's standard output
};

// Runs op with request n of the given countdown failing (0: none).
ChildEnd run_in_child(const std::function<int()> &op, Countdown which, long n);

// The number of requests of the given countdown a clean run of op makes
// (in this process; op must leave nothing behind).
long count_requests(const std::function<int()> &op, Countdown which);

} // namespace testsupport

#endif
