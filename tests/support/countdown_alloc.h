// A countdown allocator put under the system allocator (norvasys_set_clib)
// for the life of the object: it fails the n-th request, once or from then
// on, and counts the blocks that are outstanding, so that a test can show
// that every allocation failure reaches the out-of-memory path with nothing
// leaked.
//
// Requests are malloc, calloc and realloc to a size of at least 1 byte.
// Only blocks made while the allocator is installed are counted; releasing
// an older block passes it to the C library without counting.
#ifndef TESTSUPPORT_COUNTDOWN_ALLOC_H
#define TESTSUPPORT_COUNTDOWN_ALLOC_H

#include <cstddef>

#include "sys/sys_internal.h"

namespace testsupport {

class CountdownAlloc {
public:
    CountdownAlloc();  // installs itself
    ~CountdownAlloc(); // puts the previous table back
    CountdownAlloc(const CountdownAlloc &) = delete;
    CountdownAlloc &operator=(const CountdownAlloc &) = delete;

    // Fails the n-th request counted from now (1 = the next one); with
    // persistent set, every request from then on. n = 0: never fail.
    void fail_at(long n, bool persistent = false);
    long requests() const;    // requests since installation or fail_at
    long failures() const;    // requests refused since installation
    long outstanding() const; // blocks made here and not yet released

private:
    const NORVASYS_CLIB *previous_;
};

} // namespace testsupport

#endif
