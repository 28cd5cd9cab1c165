/*
 * Replaces the global operators new and delete with a pair that puts a small header before each
 * block. While a CountdownNew is active, requests from threads that aren't paused are counted, and
 * the chosen ones throw. The counters are atomics shared by all threads, whereas the pause belongs
 * to one thread.
 */
#include "support/countdown_new.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace testsupport {

namespace {

std::atomic<bool> gActive{false};
std::atomic<long> gRequests{0}, gFailAt{0}, gFailures{0}, gOutstanding{0};
std::atomic<bool> gPersistent{false};
// A depth and not a flag, so that pauses can nest.
thread_local int tPaused = 0;

// Every block carries a header saying whether it was counted; the header
// keeps the alignment of max_align_t for the caller's part.
constexpr size_t kHeader = alignof(std::max_align_t) > 16 ? alignof(std::max_align_t) : 16;
constexpr unsigned kCounted = 0x51c0u, kPlain = 0x51c1u;

void *allocate(size_t n)
{
    bool counted = gActive.load() && tPaused == 0;
    if (counted) {
        // Refused requests count too. After fail_at(3) the first two are served and the third
        // throws; the fourth is served again unless persistent is set.
        long k = ++gRequests;
        long at = gFailAt.load();
        if (at > 0 && (k == at || (gPersistent.load() && k > at))) {
            ++gFailures;
            throw std::bad_alloc();
        }
    }
    void *raw = malloc(n + kHeader);
    if (!raw) throw std::bad_alloc();
    *(unsigned *)raw = counted ? kCounted : kPlain;
    // Raised only once malloc has succeeded, so a failed request never shows as outstanding.
    if (counted) ++gOutstanding;
    return (char *)raw + kHeader;
}

void release(void *p)
{
    if (!p) return;
    void *raw = (char *)p - kHeader;
    // The block's own mark decides, not the present state: a plain block deleted during a
    // countdown leaves the figure alone, and a counted one lowers it even under a pause.
    if (*(unsigned *)raw == kCounted) --gOutstanding;
    free(raw);
}

} // namespace

NewCountPause::NewCountPause() { ++tPaused; }
NewCountPause::~NewCountPause() { --tPaused; }

CountdownNew::CountdownNew()
{
    // The exchange tests and claims in one step. A second object throws here and its destructor
    // never runs, so the first goes on counting.
    if (gActive.exchange(true)) throw std::logic_error("a countdown of operator new is active already");
    gRequests = 0;
    gFailAt = 0;
    gFailures = 0;
    gOutstanding = 0;
    gPersistent = false;
}

CountdownNew::~CountdownNew() { gActive = false; }

void CountdownNew::fail_at(long n, bool persistent)
{
    gPersistent = persistent;
    gFailAt = n;
    // Makes n relative to this call; failures and outstanding blocks carry on.
    gRequests = 0;
}

long CountdownNew::requests() const { return gRequests.load(); }
long CountdownNew::failures() const { return gFailures.load(); }
long CountdownNew::outstanding() const { return gOutstanding.load(); }

} // namespace testsupport

void *operator new(size_t n) { return testsupport::allocate(n); }
void *operator new[](size_t n) { return testsupport::allocate(n); }
void operator delete(void *p) noexcept { testsupport::release(p); }
void operator delete[](void *p) noexcept { testsupport::release(p); }
void operator delete(void *p, size_t) noexcept { testsupport::release(p); }
void operator delete[](void *p, size_t) noexcept { testsupport::release(p); }
// The nothrow forms too: a sanitizer runtime supplies its own otherwise,
// whose blocks would then reach the delete above.
void *operator new(size_t n, const std::nothrow_t &) noexcept
{
    // An exception leaving a noexcept function would end the program, so a refusal becomes null.
    try {
        return testsupport::allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](size_t n, const std::nothrow_t &) noexcept
{
    try {
        return testsupport::allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void *p, const std::nothrow_t &) noexcept { testsupport::release(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { testsupport::release(p); }
