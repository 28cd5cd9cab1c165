/*
** Bounds on the work of the formula fuzz targets.
**
** AllocCap puts an allocator under the system allocator that refuses any
** single request above a cap, so that a formula that builds a huge text
** (STRLPAD with a width of 2^31) meets the engine's out-of-memory path
** instead of the fuzzer's memory limit, and texts stay short enough for
** the searches over them to end quickly.
*/
#ifndef FUZZ_FUZZ_BOUNDS_H
#define FUZZ_FUZZ_BOUNDS_H

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "sys/sys_internal.h"

namespace fuzzbound {

/* The largest block the engine may ask for while a cap is in force. */
constexpr size_t kAllocCap = 32 * 1024;

/* The cap in force; a target that opens whole deals sets a larger one. */
inline size_t g_alloc_cap = kAllocCap;

inline void *cap_malloc(size_t n) { return n > g_alloc_cap ? nullptr : malloc(n); }
inline void *cap_calloc(size_t n, size_t size) { return size && n > g_alloc_cap / size ? nullptr : calloc(n, size); }
inline void *cap_realloc(void *p, size_t n) { return n > g_alloc_cap ? nullptr : realloc(p, n); }
inline void cap_free(void *p) { free(p); }

inline const NORVASYS_CLIB kCapTable = {cap_malloc, cap_calloc, cap_realloc, cap_free};

/* Installs the cap (kAllocCap unless given) for its lifetime. */
class AllocCap {
public:
    explicit AllocCap(size_t cap = kAllocCap) : previous_(norvasys_set_clib(&kCapTable)), previous_cap_(g_alloc_cap)
    {
        g_alloc_cap = cap;
    }
    ~AllocCap()
    {
        g_alloc_cap = previous_cap_;
        norvasys_set_clib(previous_);
    }
    AllocCap(const AllocCap &) = delete;
    AllocCap &operator=(const AllocCap &) = delete;

private:
    const NORVASYS_CLIB *previous_;
    size_t previous_cap_;
};

} // namespace fuzzbound

#endif
