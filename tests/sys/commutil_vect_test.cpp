// Growable vectors (capacity doubling, zero-filled growth, the sentinel
// byte) and the small routines on fixed value arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "sys/commutil_vect.h"

namespace {

/* A system block whose memory hook only watches: it counts allocations and
** reallocations (declining them, so the C library serves them), and owns
** the releases as a hook must. Errors are recorded and return. */
struct Watch {
    int allocs = 0, reallocs = 0, frees = 0;
    int64_t last_free_size = -1;
    std::vector<std::string> errors;
    NORVASYS_MEMHOOK hook{};
    NORVASYS sys{};
    Watch()
    {
        hook.norvasys_memhook_fcn = &Watch::hookfcn;
        hook.norvasys_memhook_ctx = this;
        sys.norvasys_errfcn = &Watch::errfcn;
        sys.norvasys_errctx = this;
        sys.norvasys_memhookp = &hook;
    }
    static void *hookfcn(void *ctx, void *oldp, int64_t old_size, int64_t new_size, int)
    {
        Watch *w = (Watch *)ctx;
        (void)old_size;
        if (new_size == 0) {
            w->frees++;
            w->last_free_size = old_size;
            free(oldp);
        } else if (oldp) {
            w->reallocs++;
        } else {
            w->allocs++;
        }
        return nullptr;
    }
    static void errfcn(void *ctx, const char *msg, NORVASYS_ERRFCN) { ((Watch *)ctx)->errors.push_back(msg); }
};

bool all_zero(const char *p, int64_t from, int64_t to)
{
    for (int64_t i = from; i < to; i++)
        if (p[i] != 0) return false;
    return true;
}

TEST(ExtendVect, DoublesFromStartSizeAndZeroFillsGrowth)
{
    Watch w;
    const int64_t es = sizeof(double);
    void *v = nullptr;

    v = norvasys_extend_vect_loc(&v, 0, 5, es, 10, &w.sys, nullptr); // capacity 10, new block
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(w.allocs, 1);
    EXPECT_TRUE(all_zero((char *)v, 0, es * 10));
    EXPECT_EQ(((char *)v)[es * 10], '~');
    memset(v, 0x55, es * 5);

    v = norvasys_extend_vect_loc(&v, 5, 11, es, 10, &w.sys, nullptr); // capacity 20
    EXPECT_EQ(w.reallocs, 1);
    EXPECT_TRUE(all_zero((char *)v, es * 10, es * 20));
    EXPECT_EQ(((char *)v)[es * 10], 0); // old sentinel cleared
    EXPECT_EQ(((char *)v)[es * 20], '~');
    EXPECT_EQ(((unsigned char *)v)[es * 5 - 1], 0x55); // contents kept

    v = norvasys_extend_vect_loc(&v, 11, 15, es, 10, &w.sys, nullptr); // still 20: nothing reallocated
    EXPECT_EQ(w.reallocs, 1);
    EXPECT_EQ(((char *)v)[es * 20], '~');

    v = norvasys_extend_vect_loc(&v, 15, 25, es, 10, &w.sys, nullptr); // capacity 40
    EXPECT_EQ(w.reallocs, 2);
    EXPECT_TRUE(all_zero((char *)v, es * 20, es * 40));
    EXPECT_EQ(((char *)v)[es * 40], '~');

    // Shrinking keeps the block and moves the sentinel down.
    void *before = v;
    memset(v, 0x77, es * 25);
    v = norvasys_extend_vect_loc(&v, 25, 3, es, 10, &w.sys, nullptr);
    EXPECT_EQ(v, before);
    EXPECT_EQ(w.reallocs, 2);
    EXPECT_EQ(((char *)v)[es * 10], '~');
    EXPECT_EQ(((char *)v)[es * 40], 0);

    // Growing back zero-fills from capacity 10 on.
    v = norvasys_extend_vect_loc(&v, 3, 25, es, 10, &w.sys, nullptr);
    EXPECT_EQ(w.reallocs, 3);
    EXPECT_TRUE(all_zero((char *)v, es * 10, es * 40));
    EXPECT_EQ(((char *)v)[es * 40], '~');
    EXPECT_TRUE(w.errors.empty());

    // A negative count frees, passing element size x old count.
    EXPECT_EQ(norvasys_extend_vect_loc(&v, 25, -1, es, 10, &w.sys, nullptr), nullptr);
    EXPECT_EQ(w.frees, 1);
    EXPECT_EQ(w.last_free_size, es * 25);
}

TEST(ExtendVect, ReportsBadStartSizeAndDamagedSentinel)
{
    Watch w;
    void *v = nullptr;
    EXPECT_EQ(norvasys_extend_vect_loc(&v, 0, 5, 4, 0, &w.sys, nullptr), nullptr);
    ASSERT_EQ(w.errors.size(), 1u);
    EXPECT_EQ(w.errors[0], "\n\nnorvasys_extend_vect:  start_size must be greater than 0\n\n");

    v = norvasys_extend_vect_loc(&v, 0, 4, 4, 4, &w.sys, nullptr); // capacity 4: sentinel at byte 16
    ASSERT_NE(v, nullptr);
    memset(v, 1, 17); // overruns into the sentinel
    v = norvasys_extend_vect_loc(&v, 3, 4, 4, 4, &w.sys, nullptr);
    ASSERT_EQ(w.errors.size(), 2u);
    EXPECT_EQ(w.errors[1], "\n\nnorvasys_extend_vect: vect was not properly allocated by norvasys_extend_vect \n\n");
    // The error path returned: past the old count the block is repaired.
    EXPECT_EQ(((char *)v)[11], 1);
    EXPECT_TRUE(all_zero((char *)v, 12, 16));
    EXPECT_EQ(((char *)v)[16], '~');
    norvasys_extend_vect_loc(&v, 4, -1, 4, 4, &w.sys, nullptr);
}

TEST(ValueLists, Membership)
{
    const int ints[] = {5, 7, 7};
    EXPECT_EQ(int_in_list(7, 3, ints), 2);
    EXPECT_EQ(int_in_list(7, 0, ints), 0);
    EXPECT_EQ(int_in_list(9, 3, ints), 0);
    EXPECT_EQ(int_in_list(5, 3, nullptr), 0);

    const int16_t shorts[] = {1, -1};
    EXPECT_EQ(short_in_list(0x1FFFF, 2, shorts), 2); // low 16 bits: -1
    const int64_t longs[] = {1, (int64_t)1 << 40};
    EXPECT_EQ(long_in_list((int64_t)1 << 40, 2, longs), 2);
    const double dbls[] = {NAN, 0.5};
    EXPECT_EQ(double_in_list(NAN, 2, dbls), 0);
    EXPECT_EQ(double_in_list(0.5, 2, dbls), 2);
    int a, b;
    void *ptrs[] = {&a, &b};
    EXPECT_EQ(ptr_in_list(&b, 2, ptrs), 2);
}

TEST(ValueLists, AddAndRemove)
{
    int list[3] = {4, 5, 6};
    int n = 3;
    EXPECT_EQ(norvasys_add_int_to_vector(list, &n, 3, 9), -1); // full
    EXPECT_EQ(norvasys_add_int_to_vector(list, &n, 3, 5), 0);  // present, even when full
    EXPECT_EQ(add_to_int_vect_if_new(list, &n, 3, 5), 0);

    EXPECT_EQ(norvasys_remove_int_from_vector(list, &n, 5), 1);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(list[0], 4);
    EXPECT_EQ(list[1], 6);
    EXPECT_EQ(list[2], 0);
    EXPECT_EQ(norvasys_remove_int_from_vector(list, &n, 5), 0);
    EXPECT_EQ(norvasys_add_int_to_vector(list, &n, 3, 9), 1);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(list[2], 9);

    int x, y;
    void *ptrs[2] = {};
    int np = 0;
    EXPECT_EQ(norvasys_add_pointer_to_vector(ptrs, &np, 2, &x), 1);
    EXPECT_EQ(norvasys_add_pointer_to_vector(ptrs, &np, 2, &y), 1);
    EXPECT_EQ(norvasys_remove_pointer_from_vector(ptrs, &np, &x), 1);
    EXPECT_EQ(ptrs[0], &y);
    EXPECT_EQ(ptrs[1], nullptr);
    int zero = 0;
    EXPECT_EQ(norvasys_remove_pointer_from_vector(ptrs, &zero, &y), 0);
}

TEST(ValueLists, SortedSearch)
{
    const int list[] = {-2000000000, 0, 2000000000};
    EXPECT_EQ(qcmpintlist(2000000000, list, 3), 2);
    EXPECT_EQ(qcmpintlist(-2000000000, list, 3), 0);
    EXPECT_EQ(qcmpintlist(1, list, 3), -1);
    EXPECT_EQ(qcmpintlist(0, list, 0), -1);
}

TEST(ValueLists, SortByOrderOfAnother)
{
    int list[] = {30, 10, 99, 20};
    const int order[] = {10, 20, 30};
    norvasys_sort_list1_by_list2(4, list, 3, order, nullptr);
    EXPECT_EQ(std::vector<int>(list, list + 4), (std::vector<int>{99, 10, 20, 30}));

    // Longer than the stack work array; absent values keep their order.
    std::vector<int> big;
    for (int i = 0; i < 30; i++) big.push_back(i % 2 ? 100 + i : 3 - i % 4 / 2);
    // big: 3, 101, 2, 103, 3, 105, 2, ... ; order list puts 2 before 3.
    const int order2[] = {2, 3};
    norvasys_sort_list1_by_list2((int)big.size(), big.data(), 2, order2, nullptr);
    for (int i = 0; i < 15; i++) EXPECT_EQ(big[i], 101 + 2 * i); // absent: first, stable
    for (int i = 15; i < 30; i++) EXPECT_EQ(big[i], i < 22 ? 2 : 3);
}

} // namespace
