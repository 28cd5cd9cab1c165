// System block, memory and the error callback: the failure report with its
// kilobyte rounding, the memory hook, zero-filling, the copy families and
// the debug allocator.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <malloc.h>
#include <string>
#include <vector>

#include "support/countdown_alloc.h"
#include "sys/commutil_mem.h"
#include "sys/sys_internal.h"

namespace {

// A system block whose callback records every message and returns, and an
// error function that records too: the order of the two is visible.
struct Recorder {
    std::vector<std::string> calls;
    NORVASYS sys{};
    Recorder()
    {
        sys.norvasys_errfcn = [](void *ctx, const char *msg, NORVASYS_ERRFCN) {
            static_cast<Recorder *>(ctx)->calls.push_back(std::string("cb:") + msg);
        };
        sys.norvasys_errctx = this;
    }
};
Recorder *gRec = nullptr;
void rec_errfcn(const char *msg) { gRec->calls.push_back(std::string("fn:") + msg); }

class MemTest : public ::testing::Test {
protected:
    void SetUp() override { gRec = &rec; }
    void TearDown() override { gRec = nullptr; }
    Recorder rec;
};

TEST_F(MemTest, FailedRequestsReportKilobytesRoundedHalvesUp)
{
    struct Row {
        int64_t size;
        long kbytes;
    } rows[] = {{1, 0}, {511, 0}, {512, 1}, {1535, 1}, {1536, 2}, {1000000, 977}};
    testsupport::CountdownAlloc cd;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.size);
        const std::string k = std::to_string(r.kbytes);
        rec.calls.clear();
        cd.fail_at(1);
        EXPECT_EQ(norvasys_sizemalloc_exact(r.size, &rec.sys, rec_errfcn), nullptr);
        cd.fail_at(1);
        EXPECT_EQ(norvasys_sizemalloc_raw(r.size, &rec.sys, rec_errfcn), nullptr);
        cd.fail_at(1);
        EXPECT_EQ(norvasys_realloc(nullptr, 0, r.size, &rec.sys, rec_errfcn), nullptr);
        const std::string m = "ERROR: Not enough memory to run.  Request = ";
        EXPECT_EQ(rec.calls, (std::vector<std::string>{
                                 "cb:" + m + k + " Kbytes", "fn:" + m + k + " Kbytes", // callback first
                                 "cb:" + m + "c" + k + " Kbytes", "fn:" + m + "c" + k + " Kbytes",
                                 "cb:" + m + k + " Kbytes", "fn:" + m + k + " Kbytes"}));
    }
    EXPECT_EQ(cd.outstanding(), 0);
}

TEST_F(MemTest, RequestsAbove4GiBMinus2NeverReachTheLibrary)
{
    testsupport::CountdownAlloc cd;
    cd.fail_at(1); // so that the largest accepted request is not really made
    // (4294967294 + 512) >> 10 = 4194304
    EXPECT_EQ(norvasys_sizemalloc_exact(4294967294LL, &rec.sys, nullptr), nullptr);
    EXPECT_EQ(cd.requests(), 1);
    for (int64_t size : {int64_t(4294967295LL), int64_t(4294967296LL), INT64_MAX}) {
        SCOPED_TRACE(size);
        cd.fail_at(0);
        rec.calls.clear();
        EXPECT_EQ(norvasys_sizemalloc_exact(size, &rec.sys, nullptr), nullptr);
        EXPECT_EQ(norvasys_sizemalloc_raw(size, &rec.sys, nullptr), nullptr);
        EXPECT_EQ(norvasys_realloc(nullptr, 0, size, &rec.sys, nullptr), nullptr);
        EXPECT_EQ(cd.requests(), 0);
        // The rounding is done without overflow: (2^63 - 1 + 512) >> 10 = 2^53.
        const std::string k = size == INT64_MAX ? "9007199254740992" : std::to_string((size + 512) >> 10);
        ASSERT_EQ(rec.calls.size(), 3u);
        EXPECT_EQ(rec.calls[0], "cb:ERROR: Not enough memory to run.  Request = " + k + " Kbytes");
    }
    // Zero and negative sizes are never reported.
    rec.calls.clear();
    void *p = norvasys_sizemalloc_exact(0, &rec.sys, nullptr);
    norvasys_free(p, 0, nullptr, nullptr);
    EXPECT_EQ(norvasys_sizemalloc_exact(-5, &rec.sys, nullptr), nullptr);
    EXPECT_EQ(norvasys_realloc(nullptr, 0, -5, &rec.sys, nullptr), nullptr);
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(cd.outstanding(), 0);
}

// A memory hook that records its calls; it declines the first allocation
// and serves the others from the C library.
struct HookCall {
    void *oldp;
    int64_t old_size, new_size;
    int zero;
};
struct Hook {
    std::vector<HookCall> calls;
    int declines = 1;
    NORVASYS_MEMHOOK memhook{};
    NORVASYS sys{};
    Hook()
    {
        memhook.norvasys_memhook_fcn = [](void *ctx, void *oldp, int64_t old_size, int64_t new_size,
                                          int zero) -> void * {
            Hook *h = static_cast<Hook *>(ctx);
            h->calls.push_back({oldp, old_size, new_size, zero});
            if (new_size == 0) return nullptr; // a release: the test frees it later
            if (h->declines > 0) {
                h->declines--;
                return nullptr;
            }
            void *p = norvasys_clib()->clib_calloc((size_t)new_size, 1);
            if (p && oldp) {
                memcpy(p, oldp, (size_t)(old_size < new_size ? old_size : new_size));
                norvasys_clib()->clib_free(oldp);
            }
            return p;
        };
        memhook.norvasys_memhook_ctx = this;
        sys.norvasys_memhookp = &memhook;
    }
};

TEST_F(MemTest, MemoryHookIsAskedFirstAndOwnsEveryRelease)
{
    testsupport::CountdownAlloc cd;
    Hook h;
    // Declined: the C library serves it.
    void *a = norvasys_sizemalloc_exact(40, &h.sys, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(cd.requests(), 1);
    // Served by the hook (which itself asks the library once).
    void *b = norvasys_sizemalloc_raw(24, &h.sys, nullptr);
    ASSERT_NE(b, nullptr);
    b = norvasys_realloc(b, 24, 64, &h.sys, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(h.calls.size(), 3u);
    EXPECT_EQ(h.calls[0].oldp, nullptr);
    EXPECT_EQ(h.calls[0].new_size, 40);
    EXPECT_EQ(h.calls[0].zero, 1);
    EXPECT_EQ(h.calls[1].new_size, 24);
    EXPECT_EQ(h.calls[1].zero, 0);
    EXPECT_EQ(h.calls[2].old_size, 24);
    EXPECT_EQ(h.calls[2].new_size, 64);
    EXPECT_EQ(h.calls[2].zero, 1);

    // Releases go to the hook alone, also for the block the library made.
    const long before = cd.outstanding();
    norvasys_free(a, 40, &h.sys, nullptr);
    norvasys_free(b, 64, &h.sys, nullptr);
    EXPECT_EQ(cd.outstanding(), before);
    ASSERT_EQ(h.calls.size(), 5u);
    EXPECT_EQ(h.calls[3].oldp, a);
    EXPECT_EQ(h.calls[3].old_size, 40);
    EXPECT_EQ(h.calls[3].new_size, 0);
    EXPECT_EQ(h.calls[3].zero, 0);
    EXPECT_EQ(h.calls[4].oldp, b);
    nonnull_free(&a);
    nonnull_free(&b);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(cd.outstanding(), 0);
    nonnull_free(nullptr);
}

// A C library table whose fresh memory is never zero, so that the zero-
// filling of the system allocator is what the test sees.
void *dirty_malloc(size_t n)
{
    void *p = malloc(n ? n : 1);
    if (p) memset(p, 0xCD, n);
    return p;
}
void *dirty_realloc(void *p, size_t n)
{
    if (n == 0) {
        free(p);
        return nullptr;
    }
    void *np = dirty_malloc(n);
    if (np && p) {
        size_t old = malloc_usable_size(p);
        memcpy(np, p, old < n ? old : n);
        free(p);
    }
    return np;
}
void *plain_calloc(size_t n, size_t s) { return calloc(n, s); }
void plain_free(void *p) { free(p); }
const NORVASYS_CLIB kDirty = {dirty_malloc, plain_calloc, dirty_realloc, plain_free};

// Puts the dirty table under the system allocator for one scope; the old
// table comes back also when an assertion leaves the test early.
struct DirtyClib {
    const NORVASYS_CLIB *saved = norvasys_set_clib(&kDirty);
    ~DirtyClib() { norvasys_set_clib(saved); }
};

TEST_F(MemTest, ReallocationZeroFillsTheGrownPart)
{
    DirtyClib dirty;
    unsigned char *p = (unsigned char *)norvasys_sizemalloc_raw(10, nullptr, nullptr);
    ASSERT_NE(p, nullptr);
    memset(p, 0xAB, 10);
    p = (unsigned char *)norvasys_realloc(p, 10, 30, nullptr, nullptr);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 10; i++) EXPECT_EQ(p[i], 0xAB) << i;
    for (int i = 10; i < 30; i++) EXPECT_EQ(p[i], 0) << i;
    p = (unsigned char *)norvasys_realloc(p, 30, 5, nullptr, nullptr); // shrinking fills nothing
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 5; i++) EXPECT_EQ(p[i], 0xAB) << i;
    norvasys_free(p, 5, nullptr, nullptr);

    // A NULL block counts as old size 0: all of it is zero.
    unsigned char *q = (unsigned char *)norvasys_realloc(nullptr, 100, 50, nullptr, nullptr);
    ASSERT_NE(q, nullptr);
    for (int i = 0; i < 50; i++) EXPECT_EQ(q[i], 0) << i;
    // New size 0 releases the block.
    EXPECT_EQ(norvasys_realloc(q, 50, 0, nullptr, nullptr), nullptr);
}

TEST_F(MemTest, StringBufferGrowth)
{
    testsupport::CountdownAlloc cd;
    char *d = (char *)norvasys_sizemalloc_exact(6, nullptr, nullptr);
    int size = 6;
    EXPECT_EQ(norvasys_cpy_realloc(d, "abcde", &size, nullptr, nullptr), d); // fits in place
    EXPECT_EQ(size, 6);
    EXPECT_STREQ(d, "abcde");
    norvasys_free(d, 6, nullptr, nullptr);

    d = (char *)norvasys_sizemalloc_exact(4, nullptr, nullptr);
    size = 4;
    d = norvasys_cpy_realloc(d, "abcde", &size, nullptr, nullptr);
    EXPECT_EQ(size, 15); // 4 + 1 + 10
    EXPECT_STREQ(d, "abcde");
    EXPECT_EQ(norvasys_cpy_realloc(d, nullptr, &size, nullptr, nullptr), d); // NULL source: empty
    EXPECT_STREQ(d, "");
    EXPECT_EQ(size, 15);
    norvasys_free(d, size, nullptr, nullptr);

    // A NULL buffer of size 0 is made from nothing.
    size = 0;
    d = norvasys_cpy_realloc(nullptr, "abcde", &size, nullptr, nullptr);
    EXPECT_EQ(size, 15);
    EXPECT_STREQ(d, "abcde");
    norvasys_free(d, size, nullptr, nullptr);

    // A failed growth leaves the destination and its size as they were.
    d = norvasys_cpymalloc("keep", nullptr, nullptr);
    size = 5;
    cd.fail_at(1);
    EXPECT_EQ(norvasys_cpy_realloc(d, "longer text", &size, &rec.sys, nullptr), d);
    EXPECT_STREQ(d, "keep");
    EXPECT_EQ(size, 5);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0], "cb:ERROR: Not enough memory to run.  Request = 0 Kbytes"); // 5 + 6 + 10 bytes
    norvasys_free(d, size, nullptr, nullptr);
    EXPECT_EQ(cd.outstanding(), 0);
}

TEST_F(MemTest, StringBufferMisuseIsReportedAndNothingCopied)
{
    int size = 4;
    EXPECT_EQ(norvasys_cpy_realloc(nullptr, "abcde", &size, &rec.sys, rec_errfcn), nullptr);
    EXPECT_EQ(size, 4);
    size = 7;
    EXPECT_EQ(norvasys_cpy_realloc(nullptr, "abcdefghijklmnopqrstu", &size, &rec.sys, rec_errfcn), nullptr);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{
                             "cb:\n\nERROR:  Illegal buffer length (4) while copying string abcde.\n\n",
                             "fn:\n\nERROR:  Illegal buffer length (4) while copying string abcde.\n\n",
                             "cb:\n\nERROR:  Illegal buffer length (7) while copying string abcdefghijklmnopqrst....\n\n",
                             "fn:\n\nERROR:  Illegal buffer length (7) while copying string abcdefghijklmnopqrst....\n\n"}));
}

template <class T, class F>
void check_array_copy(F fcn, Recorder &rec)
{
    SCOPED_TRACE(sizeof(T));
    const T src[5] = {T(1), T(2), T(3), T(4), T(5)};
    rec.calls.clear();
    // NULL source with n = 0: untouched, even with a NULL buffer.
    int cap = 5;
    EXPECT_EQ(fcn(nullptr, nullptr, 0, &cap, &rec.sys, nullptr), nullptr);
    EXPECT_EQ(cap, 5);
    EXPECT_TRUE(rec.calls.empty());
    // NULL source with n > 0, NULL buffer with a capacity: reported, nothing
    // copied, the buffer handed back.
    T keep[2] = {T(9), T(9)};
    cap = 2;
    EXPECT_EQ(fcn(keep, nullptr, 3, &cap, &rec.sys, nullptr), keep);
    EXPECT_EQ(fcn(nullptr, src, 3, &cap, &rec.sys, nullptr), nullptr);
    EXPECT_EQ(cap, 2);
    EXPECT_EQ(keep[0], T(9));
    EXPECT_EQ(rec.calls, (std::vector<std::string>{
                             "cb:\n\nERROR:  Illegal source buffer length (3) while copying.\n\n",
                             "cb:\n\nERROR:  Illegal buffer length (2) while copying.\n\n"}));
    // Growth to n; a larger buffer is never shrunk.
    T *buf = nullptr;
    cap = 0;
    buf = fcn(buf, src, 3, &cap, nullptr, nullptr);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(cap, 3);
    buf = fcn(buf, src, 5, &cap, nullptr, nullptr);
    EXPECT_EQ(cap, 5);
    for (int i = 0; i < 5; i++) EXPECT_EQ(buf[i], src[i]);
    T *same = fcn(buf, src + 3, 2, &cap, nullptr, nullptr);
    EXPECT_EQ(same, buf);
    EXPECT_EQ(cap, 5);
    EXPECT_EQ(buf[0], T(4));
    EXPECT_EQ(buf[2], T(3));
    norvasys_free(buf, cap * (int64_t)sizeof(T), nullptr, nullptr);
}

TEST_F(MemTest, ArrayCopiesShareOneRoutine)
{
    check_array_copy<double>(norvasys_double_array_cpy_realloc, rec);
    check_array_copy<int64_t>(norvasys_long_array_cpy_realloc, rec);
    check_array_copy<int>(norvasys_int_array_cpy_realloc, rec);
    // The pointer arrays copy pointers, not what they point at.
    char a[] = "a", b[] = "b";
    char *strs[] = {a, b};
    char **sv = nullptr;
    int cap = 0;
    sv = norvasys_str_array_cpy_realloc(sv, strs, 2, &cap, nullptr, nullptr);
    ASSERT_EQ(cap, 2);
    EXPECT_EQ(sv[1], b);
    norvasys_free(sv, 16, nullptr, nullptr);
    void *ptrs[] = {a, nullptr, b};
    void **pv = nullptr;
    cap = 0;
    pv = norvasys_ptr_array_cpy_realloc(pv, ptrs, 3, &cap, nullptr, nullptr);
    ASSERT_EQ(cap, 3);
    EXPECT_EQ(pv[2], (void *)b);
    norvasys_free(pv, 24, nullptr, nullptr);
}

TEST_F(MemTest, CopiesInNewMemory)
{
    EXPECT_EQ(norvasys_cpymalloc(nullptr, nullptr, nullptr), nullptr);
    const double dv[] = {1.5, -2.25};
    const int iv[] = {7, 8, 9};
    const int64_t lv[] = {20190131, 20191231};
    EXPECT_EQ(norvasys_cpymalloc_dblvect(0, dv, nullptr), nullptr);
    EXPECT_EQ(norvasys_cpymalloc_dblvect(2, nullptr, nullptr), nullptr);
    EXPECT_EQ(norvasys_cpymalloc_intvect(-1, iv, nullptr), nullptr);
    double *d = norvasys_cpymalloc_dblvect(2, dv, nullptr);
    int *i = norvasys_cpymalloc_intvect(3, iv, nullptr);
    int64_t *l = norvasys_cpymalloc_datevect(2, lv, nullptr);
    ASSERT_TRUE(d && i && l);
    EXPECT_EQ(d[1], -2.25);
    EXPECT_EQ(i[2], 9);
    EXPECT_EQ(l[1], 20191231);
    norvasys_free(d, 16, nullptr, nullptr);
    norvasys_free(i, 12, nullptr, nullptr);
    norvasys_free(l, 16, nullptr, nullptr);

    // n x width cells and one extra byte, which is set to 0.
    char *c = norvasys_cpymalloc_charvect(2, 3, "abcdefXYZ", nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c, "abcdef");
    norvasys_free(c, 7, nullptr, nullptr);
    EXPECT_EQ(norvasys_cpymalloc_charvect(0, 3, "abc", nullptr), nullptr);
    EXPECT_EQ(norvasys_cpymalloc_charvect(1, 0, "abc", nullptr), nullptr);
    EXPECT_EQ(norvasys_cpymalloc_charvect(1, 3, nullptr, nullptr), nullptr);

    // A failed copy reaches only the system block's callback.
    testsupport::CountdownAlloc cd;
    cd.fail_at(1, true);
    EXPECT_EQ(norvasys_cpymalloc("abc", &rec.sys, rec_errfcn), nullptr);
    EXPECT_EQ(norvasys_cpymalloc_dblvect(2, dv, &rec.sys), nullptr);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"cb:ERROR: Not enough memory to run.  Request = c0 Kbytes",
                                                   "cb:ERROR: Not enough memory to run.  Request = c0 Kbytes"}));

    // The cell count n x width is a 32-bit count: 65536 x 65536 = 2^32 does
    // not fit, so nothing is allocated and nothing read from the source.
    cd.fail_at(0);
    EXPECT_EQ(norvasys_cpymalloc_charvect(65536, 65536, "abc", nullptr), nullptr);
    EXPECT_EQ(cd.requests(), 0);
}

TEST_F(MemTest, ErrorMessageFreeKeepsTheStaticText)
{
    testsupport::CountdownAlloc cd;
    char *msg = const_cast<char *>(NORVA_OUT_OF_MEMORY_MSG);
    norvasys_errmsg_free(&msg, nullptr);
    EXPECT_EQ(msg, nullptr);
    EXPECT_STREQ(NORVA_OUT_OF_MEMORY_MSG, "ERROR: Not enough memory to run.");
    msg = norvasys_cpymalloc("a message", nullptr, nullptr);
    EXPECT_EQ(cd.outstanding(), 1);
    norvasys_errmsg_free(&msg, nullptr);
    EXPECT_EQ(msg, nullptr);
    EXPECT_EQ(cd.outstanding(), 0);
}

TEST_F(MemTest, ErrorPathWithoutCallbackOrFunctionReturns)
{
    norvasys_errdie("nobody listens", nullptr, nullptr);
    NORVASYS empty{};
    norvasys_errdie("nobody listens", &empty, rec_errfcn);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"fn:nobody listens"}));
}

// The debug allocator tracks blocks made while tracking runs, and tells
// them from plain ones without reading outside a plain block.
TEST(DebugAllocator, TracksCurrentAndPeakBytes)
{
    void *plain = chk_malloc(16); // before tracking: a plain block
    ASSERT_NE(plain, nullptr);
    void *outside = malloc(8); // not from the debug allocator at all
    EXPECT_EQ(chk_mem_start(), 0);
    EXPECT_EQ(chk_mem_stat(1), 0);
    char *a = (char *)chk_malloc(100);
    char *b = (char *)chk_malloc(50);
    ASSERT_TRUE(a && b);
    for (int i = 0; i < 100; i++) ASSERT_EQ(a[i], 0);
    EXPECT_EQ(chk_mem_stat(1), 150);
    EXPECT_EQ(chk_mem_stat(2), 150);
    memcpy(a, "tracked", 8);
    a = (char *)chk_realloc(a, 200); // tagged: copied into a new tracked block
    EXPECT_STREQ(a, "tracked");
    EXPECT_EQ(chk_mem_stat(1), 250);
    EXPECT_EQ(chk_mem_stat(2), 350); // the old and the new block were both held
    chk_free(b);
    EXPECT_EQ(chk_mem_stat(1), 200);
    chk_free(plain);   // plain blocks are released unchanged
    chk_free(outside); // and so is memory the debug allocator never made
    plain = chk_realloc(nullptr, 10);
    EXPECT_EQ(chk_mem_stat(1), 210);
    chk_free(plain);
    chk_free(a);
    EXPECT_EQ(chk_mem_stat(1), 0);
    EXPECT_EQ(chk_mem_stat(2), 350);
    chk_mem_end();

    // After the end: plain blocks again; a block tagged earlier is still known.
    char *late = (char *)chk_realloc(nullptr, 4);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(chk_mem_start(), 0);
    char *t = (char *)chk_malloc(8);
    memcpy(t, "abc", 4);
    chk_mem_end();
    t = (char *)chk_realloc(t, 16);
    EXPECT_STREQ(t, "abc");
    chk_free(t);
    chk_free(late);
    EXPECT_EQ(chk_mem_stat(0), 0);
    EXPECT_EQ(chk_mem_stat(7), 0);
}

} // namespace
