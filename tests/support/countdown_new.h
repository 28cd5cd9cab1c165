// A countdown under the C++ allocation operators, the twin of the
// countdown allocator under the system allocator: while an object lives,
// the n-th operator new (counted from fail_at) throws std::bad_alloc, once
// or from then on, and the blocks made meanwhile and not yet deleted are
// counted. Without an object operator new behaves as the standard one.
//
// The operators are replaced in every test binary (tests/support is linked
// into each); blocks made before an object existed are never counted.
#ifndef TESTSUPPORT_COUNTDOWN_NEW_H
#define TESTSUPPORT_COUNTDOWN_NEW_H

namespace testsupport {

class CountdownNew {
public:
    CountdownNew();  // starts counting; never fails until fail_at
    ~CountdownNew(); // stops
    CountdownNew(const CountdownNew &) = delete;
    CountdownNew &operator=(const CountdownNew &) = delete;

    // Fails the n-th request counted from now (1 = the next one); with
    // persistent set, every request from then on. n = 0: never fail.
    void fail_at(long n, bool persistent = false);
    long requests() const;    // requests since construction or fail_at
    long failures() const;    // requests refused
    long outstanding() const; // blocks made while counting and not deleted
};

// While one lives, this thread's operator new is neither counted nor
// failed: the test machinery's own bookkeeping (the countdown allocator's
// table of blocks) stays out of the operation's figures.
class NewCountPause {
public:
    NewCountPause();
    ~NewCountPause();
    NewCountPause(const NewCountPause &) = delete;
    NewCountPause &operator=(const NewCountPause &) = delete;
};

} // namespace testsupport

#endif
