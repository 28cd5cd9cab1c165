// Deals opened one after another in one process: the pool records of a
// freed deal serve the next one, whatever its pool count, and every figure
// is the one the deal gives in a process that opened nothing before it;
// after qelm_finalize and qelm_init the library opens and runs deals again.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/api/qelm.h"
#include "engine/runtime/cmorecblock.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"

namespace {

using testsupport::FixtureDeal;
using testsupport::TempDir;

// A pass-through deal of n fixed-rate pools, two sequential tranches of
// 60 % and 40 % of the collateral; the pools differ in coupon, balance,
// age and term (salt moves them, so that two deals leave different
// records behind).
struct PoolDeal {
    TempDir dir;
    PoolDeal(int n, int salt)
    {
        std::string cdi_pools, cdu_pools;
        double total = 0.0;
        for (int i = 0; i < n; i++) {
            const int k = i * 7 + salt;
            const double coupon = 4.125 + 0.0625 * (k % 23);
            const double balance = 48250.37 + 731.19 * (k % 97);
            const int wam = 300 + k % 59;
            total += balance;
            char line[160];
            snprintf(line, sizeof line, "M P%05d FNMA 00 %.4f 1.0 %.2f 0.5 0.5 %d %d 360\n", i, coupon, balance, wam, wam);
            cdi_pools += line;
            const double factor = 0.9731 - 0.0007 * (k % 13);
            snprintf(line, sizeof line, "M P%05d FNMA 00 %.4f %.4f %.2f 0.5 0.5 %d %d 360\n", i, coupon, factor, balance,
                     wam - 5, wam - 5);
            cdu_pools += line;
        }
        std::filesystem::create_directories(dir / "cdi");
        std::filesystem::create_directories(dir / "cdu/2006");
        char blocks[400];
        snprintf(blocks, sizeof blocks,
                 "! Tranche \"A\" SEQ\n   Block  $ %.2f at 3.250000000  Delay 24  Dated 20200101  Next 20200225\n!\n"
                 "! Tranche \"B\" SEQ\n   Block  $ %.2f at 3.250000000  Delay 24  Dated 20200101  Next 20200225\n",
                 total * 0.6, total * 0.4);
        dir.write("cdi/test1.cdi", std::string("! TEST1.CDI\nFULL_DEALNAME: TEST REOPEN DEAL\n") +
                                       "! ISSUE DATE: 20200101\n! SETTLEMENT DATE: 20200130\n!\n" + blocks +
                                       "!\n! CMO Block Payment Rules\n!----------\n"
                                       "pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n!\n! Collateral\n!\n"
                                       "   FNMA    20200101        24       24  FALSE\n!\n" +
                                       cdi_pools);
        dir.write("cdu/2006/test1.cdu", "! TEST1.CDU  VERSION 8\nAS OF 20200601\n!\n Block 1 \"A\"\n   0.93\n   20200725\n!\n"
                                        " Block 2 \"B\"\n   1.000000000000000\n   20200725\n!\n! COLLATERAL\n" +
                                            cdu_pools + "!\nCDU VARIANCE = 0.00\n");
    }
};

struct Settle {
    const char *what;
    int mode;
    long settle;
};

// Every stored flow of both tranches, run at 6 % CPR: the figures a
// reopened deal must give again, bit for bit.
std::vector<double> figures_of(const PoolDeal &deal, const Settle &s, std::string *err)
{
    FixtureDeal d(deal.dir.path(), "TEST1", s.mode, s.settle);
    std::vector<double> out;
    if (!d.h) {
        *err = "open: " + d.open_msg();
        return out;
    }
    if (d.run_cpr(6.0) != 0) {
        *err = "run: " + d.msg();
        return out;
    }
    for (int t = 1; t <= 2; t++)
        for (int k = 0; k < 400; k++) {
            cm_read_tranche_extended(d.c, t, d.c->cmo_first_curper + k, 0, 1.0);
            for (int j = 0; j < 4; j++) out.push_back(d.c->cmo_dskiot[j]);
        }
    return out;
}

// Bitwise equality, naming the first entry that differs.
void expect_same_bits(const std::vector<double> &got, const std::vector<double> &want, const char *step)
{
    SCOPED_TRACE(step);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++)
        if (std::memcmp(&got[i], &want[i], sizeof(double)) != 0) {
            ADD_FAILURE() << "entry " << i << ": " << got[i] << " against " << want[i];
            return;
        }
}

class ReopenDeals : public testing::TestWithParam<Settle> {};

TEST_P(ReopenDeals, LargerThenSmallerGivesTheFiguresOfAFreshLibrary)
{
    const Settle s = GetParam();
    // 1,300 pools fill several record blocks; 170 take part of one.
    const PoolDeal large(1300, 3), small(170, 11);
    std::string err;

    // Each deal alone in a library that holds nothing.
    qelm_init();
    qelm_finalize();
    ASSERT_EQ(cmo_recblock_kept_count(), 0);
    const std::vector<double> small_fresh = figures_of(small, s, &err);
    ASSERT_TRUE(err.empty()) << err;
    qelm_finalize();
    const std::vector<double> large_fresh = figures_of(large, s, &err);
    ASSERT_TRUE(err.empty()) << err;
    if (cmo_recblock_serves_deals()) {
        ASSERT_GT(cmo_recblock_kept_count(), 0) << "the freed deal's blocks are kept";
    }

    // The small deal in the large one's records, then the large one in
    // the small one's and in new blocks, then both again.
    expect_same_bits(figures_of(small, s, &err), small_fresh, "small after large");
    expect_same_bits(figures_of(large, s, &err), large_fresh, "large after small");
    expect_same_bits(figures_of(large, s, &err), large_fresh, "large after large");
    expect_same_bits(figures_of(small, s, &err), small_fresh, "small after large again");
    ASSERT_TRUE(err.empty()) << err;

    // The finaliser gives every kept block back; the library starts again.
    qelm_finalize();
    EXPECT_EQ(cmo_recblock_kept_count(), 0);
    EXPECT_EQ(cmo_recblock_block_count(), 0);
    qelm_init();
    expect_same_bits(figures_of(large, s, &err), large_fresh, "large after the finaliser");
    expect_same_bits(figures_of(small, s, &err), small_fresh, "small after the finaliser");
    ASSERT_TRUE(err.empty()) << err;
    qelm_finalize();
}

INSTANTIATE_TEST_SUITE_P(Settlements, ReopenDeals,
                         testing::Values(Settle{"AtIssue", 0, 20200130}, Settle{"FromTheUpdateMonth", 1, 20200630}),
                         [](const testing::TestParamInfo<Settle> &i) { return std::string(i.param.what); });

// The kept list stops at its bound: past it, emptied blocks go back to the
// C library at once. Records of two sizes share no block.
TEST(RecordBlocks, KeepNoMoreThanTheirBoundAndGiveEverythingBackAtTheEnd)
{
    qelm_finalize();
    ASSERT_EQ(cmo_recblock_block_count(), 0);
    const int64_t rec = 552;
    const int64_t per_block = ((int64_t)CMO_RECBLOCK_BYTES - 64) / 560;
    const int64_t n = per_block * (CMO_RECBLOCK_KEEP_MAX + 20);
    std::vector<void *> v;
    v.reserve((size_t)n);
    for (int64_t i = 0; i < n; i++) {
        void *p = cmo_recblock_alloc(rec);
        ASSERT_NE(p, nullptr);
        // Zero-filled, whatever the block held before.
        const unsigned char *b = static_cast<const unsigned char *>(p);
        for (int64_t j = 0; j < rec; j += 61) ASSERT_EQ(b[j], 0) << "record " << i << " byte " << j;
        std::memset(p, 0xA5, (size_t)rec);
        v.push_back(p);
    }
    EXPECT_GE(cmo_recblock_block_count(), CMO_RECBLOCK_KEEP_MAX + 20);
    for (void *p : v) ASSERT_EQ(cmo_recblock_free(p), 1);
    EXPECT_EQ(cmo_recblock_kept_count(), CMO_RECBLOCK_KEEP_MAX);

    // A record of another size, and pointers no block made.
    void *other = cmo_recblock_alloc(48);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(reinterpret_cast<uintptr_t>(other) & ~(uintptr_t)(CMO_RECBLOCK_BYTES - 1),
              reinterpret_cast<uintptr_t>(v.back()) & ~(uintptr_t)(CMO_RECBLOCK_BYTES - 1));
    int local = 0;
    std::vector<char> heap(100);
    EXPECT_EQ(cmo_recblock_free(&local), 0);
    EXPECT_EQ(cmo_recblock_free(heap.data()), 0);
    EXPECT_EQ(cmo_recblock_free(nullptr), 0);
    EXPECT_EQ(cmo_recblock_alloc(CMO_RECBLOCK_BYTES), nullptr);
    EXPECT_EQ(cmo_recblock_free(other), 1);

    qelm_finalize();
    EXPECT_EQ(cmo_recblock_kept_count(), 0);
    EXPECT_EQ(cmo_recblock_block_count(), 0);
}

// A thread's carving block starts again from its first record only once
// every record handed out of it is back, and a block let go while one of
// its records is in use is kept only after that record is freed.
TEST(RecordBlocks, ACarvingBlockStartsAgainOnlyWhenEveryRecordIsBack)
{
    qelm_finalize();
    ASSERT_EQ(cmo_recblock_block_count(), 0);
    void *a = cmo_recblock_alloc(552);
    void *b = cmo_recblock_alloc(552);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(cmo_recblock_free(a), 1);
    void *c = cmo_recblock_alloc(552); // b is still in use: no fresh start
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    EXPECT_EQ(cmo_recblock_free(b), 1);
    EXPECT_EQ(cmo_recblock_free(c), 1);
    void *d = cmo_recblock_alloc(552); // all back: the first record again
    EXPECT_EQ(d, a);
    void *e = cmo_recblock_alloc(552);
    EXPECT_EQ(e, b);
    // Another size takes another block; the first, holding d and e, is let
    // go but not kept until both are freed.
    void *o = cmo_recblock_alloc(48);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(cmo_recblock_block_count(), 2);
    EXPECT_EQ(cmo_recblock_kept_count(), 0);
    EXPECT_EQ(cmo_recblock_free(d), 1);
    EXPECT_EQ(cmo_recblock_kept_count(), 0);
    EXPECT_EQ(cmo_recblock_free(e), 1);
    EXPECT_EQ(cmo_recblock_kept_count(), 1);
    EXPECT_EQ(cmo_recblock_free(o), 1);
    qelm_finalize();
    EXPECT_EQ(cmo_recblock_kept_count(), 0);
    EXPECT_EQ(cmo_recblock_block_count(), 0);
}

// Records carved on several threads and freed on others: once the threads
// have ended and every record is freed, every block is back on the kept
// list (none lost, none still held by a thread that is gone), and no
// record was handed to two owners.
TEST(RecordBlocks, RecordsFreedOnOtherThreadsLeaveEveryBlockKept)
{
    qelm_finalize();
    ASSERT_EQ(cmo_recblock_block_count(), 0);
    constexpr int kThreads = 4, kEach = 3000;
    std::vector<std::vector<unsigned char *>> made(kThreads);
    {
        std::vector<std::thread> ts;
        for (int t = 0; t < kThreads; t++)
            ts.emplace_back([&made, t] {
                for (int i = 0; i < kEach; i++) {
                    auto *p = static_cast<unsigned char *>(cmo_recblock_alloc(552));
                    if (!p) return;
                    std::memset(p, t + 1, 552);
                    made[t].push_back(p);
                }
            });
        for (auto &th : ts) th.join();
    }
    std::vector<bool> clean(kThreads, true);
    {
        // Thread t frees what thread t + 1 made, after checking nobody
        // else wrote into it.
        std::vector<std::thread> ts;
        for (int t = 0; t < kThreads; t++)
            ts.emplace_back([&made, &clean, t] {
                const int from = (t + 1) % kThreads;
                for (unsigned char *p : made[from]) {
                    if (p[0] != from + 1 || p[551] != from + 1) clean[t] = false;
                    cmo_recblock_free(p);
                }
            });
        for (auto &th : ts) th.join();
    }
    for (int t = 0; t < kThreads; t++) {
        EXPECT_EQ(made[t].size(), (size_t)kEach) << "thread " << t;
        EXPECT_TRUE(clean[t]) << "records freed by thread " << t;
    }
    EXPECT_GT(cmo_recblock_block_count(), 0);
    EXPECT_EQ(cmo_recblock_kept_count(), cmo_recblock_block_count());
    qelm_finalize();
    EXPECT_EQ(cmo_recblock_block_count(), 0);
}

#if defined(__SANITIZE_ADDRESS__)
// In the address-sanitizer build a record read after it is freed, or a
// kept block's record read before it is handed out, is reported.
TEST(RecordBlocksDeathTest, ARecordReadAfterItsFreeIsReported)
{
    auto *p = static_cast<volatile char *>(cmo_recblock_alloc(552));
    ASSERT_NE(p, nullptr);
    auto *next = static_cast<volatile char *>(cmo_recblock_alloc(552));
    ASSERT_NE(next, nullptr);
    cmo_recblock_free((void *)p);
    EXPECT_DEATH((void)p[40], "use-after-poison");
    EXPECT_DEATH((void)next[600], "use-after-poison"); // the record after it, not handed out yet
    cmo_recblock_free((void *)next);
}
#endif

} // namespace
