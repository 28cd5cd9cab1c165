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

inline void *cap_malloc(size_t n) { return n > kAllocCap ? nullptr : malloc(n); }
inline void *cap_calloc(size_t n, size_t size) { return size && n > kAllocCap / size ? nullptr : calloc(n, size); }
inline void *cap_realloc(void *p, size_t n) { return n > kAllocCap ? nullptr : realloc(p, n); }
inline void cap_free(void *p) { free(p); }

inline const NORVASYS_CLIB kCapTable = {cap_malloc, cap_calloc, cap_realloc, cap_free};

/* Installs the cap for its lifetime. */
class AllocCap {
public:
    AllocCap() : previous_(norvasys_set_clib(&kCapTable)) {}
    ~AllocCap() { norvasys_set_clib(previous_); }
    AllocCap(const AllocCap &) = delete;
    AllocCap &operator=(const AllocCap &) = delete;

private:
    const NORVASYS_CLIB *previous_;
};

} // namespace fuzzbound

#endif
