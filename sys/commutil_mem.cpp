/*
** System block, memory and the error callback: the allocator family, the
** copy families, the debug allocator and the inert entry points.
*/
#include "sys/commutil_mem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "sys/commutil_fatal.h"
#include "sys/sys_internal.h"

// Requests made with a system block go to its memory hook first; without a hook, or when an
// allocation by the hook yields NULL, they go through a replaceable table of C library functions.
// Failures are formatted here and passed to norvasys_errdie, and if no callback ends the operation
// the caller gets NULL or its old buffer back. The copy routines are built on these allocators and
// do not touch the C library table themselves. The debug allocator passes no system block, so its
// memory comes from the table alone, and it keeps its own list, address set and byte counts
// between chk_mem_start and chk_mem_end.
const char *NORVA_OUT_OF_MEMORY_MSG = "ERROR: Not enough memory to run.";

/* ------------------------------------------------------------------ */
/* The C library as the system allocator reaches it.                   */
/* ------------------------------------------------------------------ */

namespace {

void *clib_malloc_default(size_t n) { return malloc(n); }
void *clib_calloc_default(size_t n, size_t s) { return calloc(n, s); }
void *clib_realloc_default(void *p, size_t n) { return realloc(p, n); }
void clib_free_default(void *p) { free(p); }

// The order must follow the fields of NORVASYS_CLIB: malloc, calloc, realloc, free.
const NORVASYS_CLIB kClibDefault = {clib_malloc_default, clib_calloc_default, clib_realloc_default,
                                    clib_free_default};
// The table in force for the whole process. A block is released through whichever table is current
// at that time, so a swap while blocks are live needs functions that accept each other's blocks.
const NORVASYS_CLIB *gClibp = &kClibDefault;

/* Largest request handed to the C library: 2^32 - 2 read as unsigned. */
constexpr uint64_t kMaxRequest = 4294967294ULL;

/* Kilobytes of a request, rounded to the nearest, halves up (unsigned, so
** that the largest requests do not overflow). */
long kbytes_of(int64_t size) { return (long)(((uint64_t)size + 512) >> 10); }

// fmt must take exactly a string and a long, in that order. This returns when norvasys_errdie
// does, so callers still have to deal with the NULL.
void report_out_of_memory(const char *fmt, int64_t size, NORVASYS *sysp, NORVASYS_ERRFCN errfcn)
{
    char msg[160];
    snprintf(msg, sizeof msg, fmt, NORVA_OUT_OF_MEMORY_MSG, kbytes_of(size));
    norvasys_errdie(msg, sysp, errfcn);
}

// A hook record without a function counts as no hook, so callers can call through the result
// without further tests.
NORVASYS_MEMHOOK *hook_of(NORVASYS *sysp)
{
    if (sysp && sysp->norvasys_memhookp && sysp->norvasys_memhookp->norvasys_memhook_fcn) return sysp->norvasys_memhookp;
    return nullptr;
}

// A request of 0 may give NULL without a report. A negative size reads as a huge unsigned number,
// so it skips the C library and also gives a silent NULL, because only sizes of 1 or more are
// reported.
void *sizemalloc(int64_t size, NORVASYS *sysp, NORVASYS_ERRFCN errfcn, int zero)
{
    void *p = nullptr;
    if (NORVASYS_MEMHOOK *hp = hook_of(sysp)) {
        p = hp->norvasys_memhook_fcn(hp->norvasys_memhook_ctx, nullptr, 0, size, zero);
        if (p) return p;
    }
    // The limit applies to the C library only; the hook has already seen the full size. A request
    // of 4294967295 is refused here without a call and reported as 4194304 Kbytes.
    if ((uint64_t)size <= kMaxRequest) p = zero ? gClibp->clib_calloc((size_t)size, 1) : gClibp->clib_malloc((size_t)size);
    if (!p && size >= 1)
        report_out_of_memory(zero ? "%s  Request = %ld Kbytes" : "%s  Request = c%ld Kbytes", size, sysp, errfcn);
    return p;
}

/*
** The shared routine behind the five array copies. When the error path
** returns (no callback ends the operation), the destination is handed back
** unchanged and nothing is copied.
*/
void *array_cpy_realloc(void *dst, const void *src, int n, int *capp, size_t elsize, NORVASYS *sysp,
                        NORVASYS_ERRFCN errfcn)
{
    // n and *capp count elements, not bytes.
    char msg[120];
    if (!src) {
        if (n == 0) return dst;
        snprintf(msg, sizeof msg, "\n\nERROR:  Illegal source buffer length (%d) while copying.\n\n", n);
        norvasys_errdie(msg, sysp, errfcn);
        return dst;
    }
    // A NULL destination is valid only with a capacity of 0, which is how a caller starts an empty
    // buffer.
    if (!dst && *capp != 0) {
        snprintf(msg, sizeof msg, "\n\nERROR:  Illegal buffer length (%d) while copying.\n\n", *capp);
        norvasys_errdie(msg, sysp, errfcn);
        return dst;
    }
    if (n <= 0) return dst;
    // The capacity grows to exactly n with no slack: an int buffer of 4 that receives 6 goes from
    // 16 to 24 bytes, and *capp becomes 6 only after the growth succeeded.
    if (*capp < n) {
        void *np = norvasys_realloc(dst, (int64_t)*capp * (int64_t)elsize, (int64_t)n * (int64_t)elsize, sysp, nullptr);
        if (!np) return dst;
        dst = np;
        *capp = n;
    }
    // memmove lets source and destination overlap when the copy is made in place.
    memmove(dst, src, (size_t)n * elsize);
    return dst;
}

// T must be plain data, since the elements are copied as bytes. With no plain error function
// passed on, a failure is announced only through the system block's callback, and the caller sees
// NULL.
template <class T>
T *vect_cpymalloc(int n, const T *src, NORVASYS *sysp)
{
    if (n <= 0 || !src) return nullptr;
    T *p = (T *)norvasys_sizemalloc_raw((int64_t)n * (int64_t)sizeof(T), sysp, nullptr);
    if (p) memcpy(p, src, (size_t)n * sizeof(T));
    return p;
}

} // namespace

// The table is kept by address, so it must stay alive while it is in force. The previous table is
// returned so that a caller can put it back; NULL selects the default.
const NORVASYS_CLIB *norvasys_set_clib(const NORVASYS_CLIB *tablep)
{
    const NORVASYS_CLIB *old = gClibp;
    gClibp = tablep ? tablep : &kClibDefault;
    return old;
}

const NORVASYS_CLIB *norvasys_clib(void) { return gClibp; }

// Compares addresses: another table holding the same functions does not count as the default.
int norvasys_clib_is_default(void) { return gClibp == &kClibDefault; }

/* ------------------------------------------------------------------ */
/* Error path                                                          */
/* ------------------------------------------------------------------ */

void norvasys_errdie(const char *msg, NORVASYS *sysp, NORVASYS_ERRFCN errfcn)
{
    // The system block's callback runs first and also receives errfcn; if it returns, errfcn is
    // called directly as well. With neither present this does nothing, so code after a call must
    // cope with a return.
    if (sysp && sysp->norvasys_errfcn) sysp->norvasys_errfcn(sysp->norvasys_errctx, msg, errfcn);
    if (errfcn) errfcn(msg);
}

/* ------------------------------------------------------------------ */
/* Allocation                                                          */
/* ------------------------------------------------------------------ */

void *norvasys_sizemalloc_exact(int64_t size, NORVASYS *sysp, NORVASYS_ERRFCN errfcn)
{
    return sizemalloc(size, sysp, errfcn, 1);
}

void *norvasys_sizemalloc_raw(int64_t size, NORVASYS *sysp, NORVASYS_ERRFCN errfcn)
{
    return sizemalloc(size, sysp, errfcn, 0);
}

// Bytes gained by growth are zeroed, so old_size must be the block's true size: too small a value
// would wipe live data, too large a value would leave new bytes unset. Growing from 16 to 24
// clears bytes 16 to 23.
void *norvasys_realloc(void *p, int64_t old_size, int64_t new_size, NORVASYS *sysp, NORVASYS_ERRFCN errfcn)
{
    // A NULL block has no old contents, so the whole new block is cleared whatever size the caller
    // named.
    if (!p) old_size = 0;
    if (new_size >= 1) {
        if (NORVASYS_MEMHOOK *hp = hook_of(sysp)) {
            // The zero flag leaves the clearing of the added bytes to the hook; its block is
            // returned as it is.
            void *np = hp->norvasys_memhook_fcn(hp->norvasys_memhook_ctx, p, old_size, new_size, 1);
            if (np) return np;
        }
    }
    void *np = nullptr;
    if ((uint64_t)new_size <= kMaxRequest) {
        np = gClibp->clib_realloc(p, (size_t)new_size);
    }
    if (!np && new_size >= 1) {
        report_out_of_memory("%s  Request = %ld Kbytes", new_size, sysp, errfcn);
        return nullptr;
    }
    if (np && old_size >= 0 && old_size < new_size) memset((char *)np + old_size, 0, (size_t)(new_size - old_size));
    return np;
}

void norvasys_free(void *p, int64_t size, NORVASYS *sysp, NORVASYS_ERRFCN errfcn)
{
    (void)errfcn;
    if (NORVASYS_MEMHOOK *hp = hook_of(sysp)) {
        // A new size of 0 is the hook's signal to release the block. The size argument matters
        // only here, as the C library path ignores it.
        hp->norvasys_memhook_fcn(hp->norvasys_memhook_ctx, p, size, 0, 0);
        return;
    }
    gClibp->clib_free(p);
}

// Takes the address of the pointer variable, not the block; given the block, it would free
// whatever its first bytes point to. The hook is bypassed, so this suits only blocks that came
// from the C library table.
void nonnull_free(void *pp)
{
    if (!pp) return;
    void **ptrp = (void **)pp;
    if (*ptrp) gClibp->clib_free(*ptrp);
    *ptrp = nullptr;
}

void norvasys_errmsg_free(char **msgpp, NORVASYS *sysp)
{
    // The shared out-of-memory text is recognised by its address and left alone. The size given is
    // the text length plus 1, which matches a block made by norvasys_cpymalloc.
    if (*msgpp && *msgpp != NORVA_OUT_OF_MEMORY_MSG) norvasys_free(*msgpp, (int64_t)strlen(*msgpp) + 1, sysp, nullptr);
    *msgpp = nullptr;
}

/* ------------------------------------------------------------------ */
/* Copies in new memory                                                */
/* ------------------------------------------------------------------ */

char *norvasys_cpymalloc(const char *text, NORVASYS *sysp, NORVASYS_ERRFCN errfcn)
{
    (void)errfcn;
    if (!text) return nullptr;
    size_t n = strlen(text) + 1;
    char *p = (char *)norvasys_sizemalloc_raw((int64_t)n, sysp, nullptr);
    if (p) memcpy(p, text, n);
    return p;
}

int64_t *norvasys_cpymalloc_datevect(int n, const int64_t *src, NORVASYS *sysp) { return vect_cpymalloc(n, src, sysp); }
double *norvasys_cpymalloc_dblvect(int n, const double *src, NORVASYS *sysp) { return vect_cpymalloc(n, src, sysp); }
int *norvasys_cpymalloc_intvect(int n, const int *src, NORVASYS *sysp) { return vect_cpymalloc(n, src, sysp); }

// Copies n fields of width bytes as one run and adds a single terminator after the last: 3 fields
// of 8 take 25 bytes, with the zero at index 24. The fields themselves gain no terminators.
char *norvasys_cpymalloc_charvect(int n, int width, const char *src, NORVASYS *sysp)
{
    if (n < 1 || width < 1 || !src) return nullptr;
    // Multiplied in 64 bits so that the product can be tested before it is used.
    int64_t bytes = (int64_t)n * (int64_t)width;
    if (bytes > INT32_MAX) return nullptr; /* the product is a 32-bit count */
    char *p = (char *)norvasys_sizemalloc_raw(bytes + 1, sysp, nullptr);
    if (p) {
        memcpy(p, src, (size_t)bytes);
        p[bytes] = '\0';
    }
    return p;
}

/* ------------------------------------------------------------------ */
/* Copies into a caller's growable buffer                              */
/* ------------------------------------------------------------------ */

char **norvasys_str_array_cpy_realloc(char **dst, char *const *src, int n, int *capp, NORVASYS *sysp, NORVASYS_ERRFCN errfcn)
{
    return (char **)array_cpy_realloc(dst, src, n, capp, sizeof(char *), sysp, errfcn);
}

void **norvasys_ptr_array_cpy_realloc(void **dst, void *const *src, int n, int *capp, NORVASYS *sysp, NORVASYS_ERRFCN errfcn)
{
    return (void **)array_cpy_realloc(dst, src, n, capp, sizeof(void *), sysp, errfcn);
}

double *norvasys_double_array_cpy_realloc(double *dst, const double *src, int n, int *capp, NORVASYS *sysp, NORVASYS_ERRFCN errfcn)
{
    return (double *)array_cpy_realloc(dst, src, n, capp, sizeof(double), sysp, errfcn);
}

int64_t *norvasys_long_array_cpy_realloc(int64_t *dst, const int64_t *src, int n, int *capp, NORVASYS *sysp, NORVASYS_ERRFCN errfcn)
{
    return (int64_t *)array_cpy_realloc(dst, src, n, capp, sizeof(int64_t), sysp, errfcn);
}

int *norvasys_int_array_cpy_realloc(int *dst, const int *src, int n, int *capp, NORVASYS *sysp, NORVASYS_ERRFCN errfcn)
{
    return (int *)array_cpy_realloc(dst, src, n, capp, sizeof(int), sysp, errfcn);
}

/*
** Copies a string into a growable buffer. As with the array copies, when the
** error path returns (a misused buffer, or a growth that failed) the
** destination and its size are handed back unchanged and nothing is copied.
*/
char *norvasys_cpy_realloc(char *dst, const char *src, int *sizep, NORVASYS *sysp, NORVASYS_ERRFCN errfcn)
{
    // A NULL source empties the destination, which must then have room for at least one byte.
    if (!src) {
        if (dst) dst[0] = '\0';
        return dst;
    }
    if (!dst && *sizep != 0) {
        char msg[160];
        // Quotes at most 20 characters of the source, with dots when it is longer, so the message
        // fits the buffer.
        snprintf(msg, sizeof msg, "\n\nERROR:  Illegal buffer length (%d) while copying string %.20s%s.\n\n", *sizep, src,
                 strlen(src) >= 21 ? "..." : "");
        norvasys_errdie(msg, sysp, errfcn);
        return dst;
    }
    int size = *sizep < 0 ? 0 : *sizep;
    // The scan stops at the buffer size. With size 8, "abcdefg" gives 7 and fits with its
    // terminator; with size 4 the scan gives 4, which leaves no room, and the buffer must grow.
    size_t fit = strnlen(src, (size_t)size);
    if (fit < (size_t)size) { /* the terminator fits: copy in place */
        memcpy(dst, src, fit + 1);
        return dst;
    }
    /* Grow first, so that a failed growth leaves the destination as it was. */
    const char *rest = src + size;
    size_t restlen = strlen(rest);
    // The 10 covers the terminator and 9 spare bytes: size 4 and "abcdefg" leave a rest of 3, so
    // the new size is 4 + 3 + 10 = 17.
    int64_t newsize = (int64_t)size + (int64_t)restlen + 10;
    char *np = (char *)norvasys_realloc(dst, size, newsize, sysp, nullptr);
    if (!np) return dst;
    memcpy(np, src, (size_t)size + restlen + 1);
    *sizep = (int)newsize;
    return np;
}

/* ------------------------------------------------------------------ */
/* Debug allocator                                                     */
/*                                                                     */
/* Tracked blocks carry a 32-byte header (newer-to-older links, size,  */
/* tag). Which blocks are tracked is kept in a separate record, so a   */
/* plain block is never read outside its bounds.                       */
/* ------------------------------------------------------------------ */

namespace {

// Sits directly in front of the user's bytes, so the user address is the header plus 1 and
// chk_free steps back by one header.
struct ChkHeader {
    ChkHeader *chk_older;
    ChkHeader *chk_newer;
    int64_t chk_size;
    int64_t chk_tag;
};
// 32 is a multiple of 16, so the user address keeps the 16-byte alignment common for malloc
// blocks.
static_assert(sizeof(ChkHeader) == 32, "debug header is 32 bytes");

// Written on allocation and zeroed before release; whether a block is tracked is decided by the
// address set, not by this tag.
constexpr int64_t kChkTag = 18748;

struct ChkState {
    bool tracking = false;
    ChkHeader *newest = nullptr;            /* head of the list (newest block) */
    // Kept after tracking ends, because the oldest block of a period still links to its anchor and
    // chk_free writes through that link.
    std::vector<ChkHeader *> anchors;       /* list ends made by each start */
    std::unordered_set<void *> tracked;     /* user addresses of tagged blocks */
    // Index 1 holds the bytes now live, index 2 their peak; the other entries stay 0.
    int64_t stats[7] = {0, 0, 0, 0, 0, 0, 0};
};

ChkState &chk_state()
{
    static ChkState *st = new ChkState; /* lives for the process */
    return *st;
}

} // namespace

// Begins a new list and resets the live and peak counts. Blocks from earlier periods stay in the
// address set and on their own list, so they can still be freed.
int chk_mem_start(void)
{
    ChkState &st = chk_state();
    ChkHeader *anchor = (ChkHeader *)calloc(1, sizeof(ChkHeader));
    if (!anchor) errdie(NORVA_OUT_OF_MEMORY_MSG);
    st.anchors.push_back(anchor);
    st.newest = anchor;
    st.stats[1] = 0;
    st.stats[2] = 0;
    st.tracking = true;
    return 0;
}

// The address set is kept on purpose: tagged blocks freed later must still be found, as their real
// start lies 32 bytes before the user address.
void chk_mem_end(void)
{
    ChkState &st = chk_state();
    st.tracking = false;
    st.newest = nullptr;
}

int64_t chk_mem_stat(int index)
{
    if (index < 0 || index >= 7) return 0;
    return chk_state().stats[index];
}

void *chk_malloc(int64_t size)
{
    ChkState &st = chk_state();
    if (size < 0) size = 0;
    /* errdie as the error function: a failure here ends the process */
    if (!st.tracking) return norvasys_sizemalloc_exact(size, nullptr, errdie);
    // Passing no system block keeps hooks out, which is what allows chk_free to release straight
    // through the C library table.
    ChkHeader *h = (ChkHeader *)norvasys_sizemalloc_exact((int64_t)sizeof(ChkHeader) + size, nullptr, errdie);
    if (!h) return nullptr;
    h->chk_size = size;
    h->chk_tag = kChkTag;
    h->chk_older = st.newest;
    h->chk_newer = nullptr;
    if (st.newest) st.newest->chk_newer = h;
    st.newest = h;
    void *user = h + 1;
    st.tracked.insert(user);
    st.stats[1] += size;
    // Sizes exclude the header. Allocating 100 and 50, freeing the 100 and allocating 30 leaves 80
    // live and a peak of 150.
    if (st.stats[1] > st.stats[2]) st.stats[2] = st.stats[1];
    return user;
}

void chk_free(void *p)
{
    if (!p) errdie("MEMCHK: try to free NULL memory pointer");
    ChkState &st = chk_state();
    auto it = st.tracked.find(p);
    // An unknown address is released as a plain block, without reading the bytes in front of it.
    if (it == st.tracked.end()) {
        gClibp->clib_free(p);
        return;
    }
    // The address must leave the set before the memory is released, since a later plain block may
    // receive the same address and would be taken for a tagged one.
    st.tracked.erase(it);
    ChkHeader *h = (ChkHeader *)p - 1;
    if (h->chk_older) h->chk_older->chk_newer = h->chk_newer;
    if (h->chk_newer) h->chk_newer->chk_older = h->chk_older;
    // When the newest block goes, the head falls back to the next older one, in the end the
    // anchor. After chk_mem_end the head is NULL and stays so.
    if (st.newest == h) st.newest = h->chk_older;
    if (st.tracking) st.stats[1] -= h->chk_size;
    h->chk_tag = 0;
    gClibp->clib_free(h);
}

// A tagged block cannot go to the C library's realloc, because the user address is not the start
// of the allocation; it is copied to a new block and freed instead.
void *chk_realloc(void *p, int64_t size)
{
    ChkState &st = chk_state();
    if (size < 0) size = 0;
    if (!st.tracking) {
        if (p && st.tracked.count(p)) {
            /* a block tagged during an earlier tracking period */
            ChkHeader *h = (ChkHeader *)p - 1;
            // At least one byte is requested, so that NULL can only mean failure. Bytes beyond the
            // old size are not cleared on this path.
            void *np = gClibp->clib_malloc((size_t)size ? (size_t)size : 1);
            if (!np) return nullptr;
            memcpy(np, p, (size_t)(h->chk_size < size ? h->chk_size : size));
            chk_free(p);
            return np;
        }
        return gClibp->clib_realloc(p, (size_t)size);
    }
    if (!p) return chk_malloc(size);
    // A plain block stays plain: resizing it during tracking neither tags nor counts it.
    if (!st.tracked.count(p)) return gClibp->clib_realloc(p, (size_t)size);
    ChkHeader *h = (ChkHeader *)p - 1;
    // Old and new block are both live for a moment and both count: resizing 100 to 200 can lift
    // the peak to 300 before the live count settles at 200. Growth is zeroed, since chk_malloc
    // clears its blocks.
    void *np = chk_malloc(size);
    if (!np) return nullptr;
    memcpy(np, p, (size_t)(h->chk_size < size ? h->chk_size : size));
    chk_free(p);
    return np;
}

/* ------------------------------------------------------------------ */
/* Inert entry points                                                  */
/* ------------------------------------------------------------------ */

int generic_getrc(int *rowp, int *colp)
{
    (void)rowp;
    (void)colp;
    // The row and column are not written, so callers keep the values they had.
    return 0;
}
void generic_clear(void) {}
void generic_initialize(void) {}
void generic_shutdown(void) {}
void generic_printc(int c) { (void)c; }
void generic_print(const char *text) { (void)text; }
char *generic_gets(char *buf, int n)
{
    (void)n;
    // The buffer comes back untouched, so its contents are whatever the caller put there before.
    return buf;
}
void generic_addstr(const char *text) { (void)text; }
void generic_addstr_colors(const char *text, int fg, int bg)
{
    (void)text;
    (void)fg;
    (void)bg;
}
void generic_refresh(void) {}
void generic_move(int row, int col)
{
    (void)row;
    (void)col;
}
void generic_setrc(int row, int col)
{
    (void)row;
    (void)col;
}
void jet_print_mode(int mode) { (void)mode; }
void norvasys_thread_trace(const char *text) { (void)text; }
int norvasys_list_files(const char *dir, const char *pattern)
{
    (void)dir;
    (void)pattern;
    return 0;
}
