#include "support/countdown_alloc.h"

#include "support/countdown_new.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

namespace testsupport {

namespace {

struct State {
    std::mutex mu;
    long requests = 0;
    long fail_at = 0;
    bool persistent = false;
    long failures = 0;
    std::unordered_set<void *> live;
};

State *gState = nullptr; // the one installed allocator

// True when this request is to fail; counts it.
bool refuse(State &s)
{
    long n = ++s.requests;
    bool fail = s.fail_at > 0 && (n == s.fail_at || (s.persistent && n > s.fail_at));
    if (fail) s.failures++;
    return fail;
}

void *cd_malloc(size_t n)
{
    NewCountPause pause; // the table of blocks is not the operation's
    std::lock_guard<std::mutex> g(gState->mu);
    if (n >= 1 && refuse(*gState)) return nullptr;
    void *p = malloc(n);
    if (p) gState->live.insert(p);
    return p;
}

void *cd_calloc(size_t n, size_t size)
{
    NewCountPause pause; // the table of blocks is not the operation's
    std::lock_guard<std::mutex> g(gState->mu);
    if (n * size >= 1 && refuse(*gState)) return nullptr;
    void *p = calloc(n, size);
    if (p) gState->live.insert(p);
    return p;
}

void *cd_realloc(void *p, size_t n)
{
    NewCountPause pause; // the table of blocks is not the operation's
    std::lock_guard<std::mutex> g(gState->mu);
    if (n >= 1 && refuse(*gState)) return nullptr; // the old block stays
    bool known = p && gState->live.erase(p) > 0;
    void *np = realloc(p, n);
    if (np) {
        if (known || !p) gState->live.insert(np);
    } else if (n >= 1 && known) {
        gState->live.insert(p); // the C library failed: the old block stays
    }
    return np;
}

void cd_free(void *p)
{
    NewCountPause pause; // the table of blocks is not the operation's
    std::lock_guard<std::mutex> g(gState->mu);
    if (p) gState->live.erase(p);
    free(p);
}

const NORVASYS_CLIB kTable = {cd_malloc, cd_calloc, cd_realloc, cd_free};

} // namespace

CountdownAlloc::CountdownAlloc()
{
    if (gState) throw std::logic_error("a countdown allocator is installed already");
    NewCountPause pause;
    gState = new State;
    previous_ = norvasys_set_clib(&kTable);
}

CountdownAlloc::~CountdownAlloc()
{
    norvasys_set_clib(previous_);
    NewCountPause pause;
    delete gState;
    gState = nullptr;
}

void CountdownAlloc::fail_at(long n, bool persistent)
{
    std::lock_guard<std::mutex> g(gState->mu);
    gState->requests = 0;
    gState->fail_at = n;
    gState->persistent = persistent;
}

long CountdownAlloc::requests() const
{
    std::lock_guard<std::mutex> g(gState->mu);
    return gState->requests;
}

long CountdownAlloc::failures() const
{
    std::lock_guard<std::mutex> g(gState->mu);
    return gState->failures;
}

long CountdownAlloc::outstanding() const
{
    std::lock_guard<std::mutex> g(gState->mu);
    return (long)gState->live.size();
}

} // namespace testsupport
