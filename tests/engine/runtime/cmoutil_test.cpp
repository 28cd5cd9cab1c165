// Lookups by number, long names and the lent work buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoutil.h"
#include "tests/support/deal_trap.h"

namespace {

// Runs the engine's lookup and work-buffer calls on a fresh deal per test, whose fields the tests
// overwrite with addresses of their own stack records. The deal gets a private environment because
// the work buffers and their counters live in its XENV. A raised error comes back as the result of
// trapped, and its text stays in the deal's error record, where msg reads it; each message check
// therefore follows its trapped call directly. The long-name test needs no deal.
class DealUtil : public ::testing::Test {
protected:
    void SetUp() override
    {
        cmop = cmo_allocate_cmop();
        ASSERT_NE(cmop, nullptr);
        // An environment with a private cache, released with the deal.
        auto *envp = (CMOENV *)norvasys_sizemalloc_exact(sizeof(CMOENV), &cmop->cmo_sys, nullptr);
        envp->cmoenv_xenvp = (XENV *)norvasys_sizemalloc_exact(sizeof(XENV), &cmop->cmo_sys, nullptr);
        envp->cmoenv_refcount = 1;
        cmop->cmo_cmoenvp = envp;
    }
    void TearDown() override
    {
        // The test body has returned by now, so its stack vectors and records are gone. These four
        // fields may still hold their addresses and must be cleared before the deal is released.
        cmop->cmo_vtranches = nullptr;
        cmop->cmo_first_trp = nullptr;
        cmop->cmo_first_blkp = nullptr;
        cmop->cmo_vblocks = nullptr;
        cm_free_pi_cmop(nullptr, &cmop);
    }
    template <class F>
    int trapped(F fn)
    {
        return run_trapped(cmop, fn);
    }
    std::string msg() const { return cmop->cmo_cmoerrp->cmoerr_msgbuf; }
    CMO *cmop = nullptr;
};

TEST_F(DealUtil, LookupsUseTheVectorOrTheListAndRefuseBadNumbers)
{
    // List 0 -> 1 -> 2; the vector was built for two tranches only.
    TRANCHE t2{}, t1{}, t0{};
    t0.t_next = &t1, t1.t_next = &t2;
    t1.t_trancheno = 1, t2.t_trancheno = 2;
    TRANCHE *vect[2] = {&t0, &t1};
    cmop->cmo_first_trp = &t0;
    cmop->cmo_ntranches = 2;
    cmop->cmo_vtranches = vect;
    // One below the entry count of vect: numbers 0 and 1 have a slot, while 2 is a valid tranche
    // number that has to be found by walking t0, t1, t2.
    cmop->cmo_vtranches_n = 1;
    EXPECT_EQ(cmo_trancheno_p(cmop, 0), &t0);
    EXPECT_EQ(cmo_trancheno_p(cmop, 1), &t1);
    EXPECT_EQ(cmo_trancheno_p(cmop, 2), &t2); // past the vector: the list
    EXPECT_EQ(trapped([&] { cmo_trancheno_p(cmop, 3); }), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(msg(), "Bad tranche# 3 ");
    EXPECT_EQ(trapped([&] { cmo_trancheno_p(cmop, -1); }), CMO_RUNTIME_LONGJMP);
    cmop->cmo_vtranches = nullptr;
    EXPECT_EQ(cmo_trancheno_p(cmop, 1), &t1); // no vector: the list
    cmop->cmo_first_trp = nullptr;

    // The fresh deal has no classes or schedules, so even number 1 is out of range.
    EXPECT_EQ(trapped([&] { cmo_classno_p(cmop, 1); }), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(msg(), "Bad class# 1 ");
    EXPECT_EQ(trapped([&] { cmo_schedno_p(cmop, 4); }), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(msg(), "Bad schedule # 4.  Exceeds number of schedules parsed from CDI (0).");
}

TEST_F(DealUtil, BlockLookupHasNoBlockZero)
{
    BLOCK b2{}, b1{};
    b1.pb_next = &b2, b1.pb_blockno = 1;
    b2.pb_blockno = 2;
    // Blocks count from 1, so slot 0 is a null filler and vect[1] is block 1.
    BLOCK *vect[2] = {nullptr, &b1};
    cmop->cmo_first_blkp = &b1;
    cmop->cmo_nblocks = 2;
    cmop->cmo_vblocks = vect;
    cmop->cmo_vblocks_n = 1;
    EXPECT_EQ(cmo_blockno_p(cmop, 1), &b1);
    EXPECT_EQ(cmo_blockno_p(cmop, 2), &b2);
    // Number 0 lies inside the vector, but its slot is null; the lookup must raise instead of
    // returning that null.
    EXPECT_EQ(trapped([&] { cmo_blockno_p(cmop, 0); }), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(msg(), "Bad block# 0 ");
    EXPECT_EQ(trapped([&] { cmo_blockno_p(cmop, 3); }), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(msg(), "Bad block# 3 ");
}

TEST(LongName, Forms)
{
    const char *full = "A VERY LONG TRANCHE NAME";
    char stored[32] = {};
    // The nine bytes fill 0 to 8 with the "@" and eight code characters. The NUL at 9 comes from
    // the zeroed array, the second "@" goes to 10 and the pointer's bytes start at 11.
    memcpy(stored, "@1A2B3C4D", 9); // "@", code, NUL
    stored[10] = '@';
    // Offset 11 is not aligned for a pointer, so its bytes are copied instead of assigned through
    // a cast.
    memcpy(stored + 11, &full, sizeof full);
    // Compares addresses: the stored pointer itself comes back, not a copy of the name.
    EXPECT_EQ(cm_longname(stored), full);
    const char *null_ptr = nullptr;
    // With a null pointer behind the second "@", the result falls back to the stored text's own
    // address.
    memcpy(stored + 11, &null_ptr, sizeof null_ptr);
    EXPECT_EQ(cm_longname(stored), stored);
    EXPECT_STREQ(cm_longname("PLAIN"), "PLAIN");
    char no_second_at[16] = "@CODE";
    EXPECT_EQ(cm_longname(no_second_at), no_second_at);
}

TEST_F(DealUtil, WorkBuffersAreLentAndTakenBack)
{
    char *a = cm_alloc_tmpbuff(cmop);
    char *b = cm_alloc_tmpbuff(cmop);
    EXPECT_NE(a, b);
    cm_free_tmpbuff(cmop, &a);
    EXPECT_EQ(a, nullptr);
    char *c = cm_alloc_tmpbuff(cmop); // reused from the free list
    EXPECT_NE(c, nullptr);
    // Three loans but two buffers made, which shows that the third loan reused the one given back.
    EXPECT_EQ(cmop->cmo_cmoenvp->cmoenv_xenvp->xenv_n_tmpbuff_allocated, 2);
    // A foreign address at level 10 is ignored; at 12 it raises.
    char foreign[8];
    char *f = foreign;
    cm_free_tmpbuff(cmop, &f);
    EXPECT_EQ(f, nullptr);
    cmop->cmo_cmoerrp->cmoerr_errchk_level = 12;
    // The ignored call above still set f to null, so the foreign address has to be put back.
    f = foreign;
    EXPECT_EQ(trapped([&] { cm_free_tmpbuff(cmop, &f); }), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(msg(), "CMOUTIL2: assert(0) hit");
    // The level is still 12 here; b and c are real loans, so giving them back raises nothing.
    cm_free_tmpbuff(cmop, &b);
    cm_free_tmpbuff(cmop, &c);
}

// An interface exit gives every lent buffer back, in the lent list's order
// (the latest loan first), ahead of the buffers free before.
TEST_F(DealUtil, ExitGivesLentBuffersBackInOrder)
{
    char *f = cm_alloc_tmpbuff(cmop);
    cm_free_tmpbuff(cmop, &f);
    char *first = cm_alloc_tmpbuff(cmop); // takes the free one again
    char *second = cm_alloc_tmpbuff(cmop);
    char *third = cm_alloc_tmpbuff(cmop);
    char *earlier = cm_alloc_tmpbuff(cmop);
    // Giving the buffer back sets earlier to null, so its address is kept for the comparison
    // below.
    char *const earlier_buf = earlier;
    cm_free_tmpbuff(cmop, &earlier); // the one free before the exit
    cm_free_active_tmpbuffs(cmop);
    XENV *xp = cmop->cmo_cmoenvp->cmoenv_xenvp;
    EXPECT_EQ(xp->xenv_tmpbuff_inuse, nullptr);
    char *want[] = {third, second, first, earlier_buf};
    for (char *w : want) EXPECT_EQ(cm_alloc_tmpbuff(cmop), w);
    // Still the four made before the exit: the loop's four loans emptied the free list without
    // making a new buffer.
    EXPECT_EQ(xp->xenv_n_tmpbuff_allocated, 4);
    EXPECT_EQ(xp->xenv_tmpbuff_free, nullptr);
    // The loop kept no pointers to its loans, so they are given back all at once.
    cm_free_active_tmpbuffs(cmop);
}

TEST_F(DealUtil, TenthBufferOfAPrivateCacheIsChecked)
{
    char *bufs[10] = {};
    for (int i = 0; i < 9; ++i) bufs[i] = cm_alloc_tmpbuff(cmop);
    // The tenth at level 12: the graded message before it is made.
    cmop->cmo_cmoerrp->cmoerr_errchk_level = 12;
    EXPECT_EQ(trapped([&] { bufs[9] = cm_alloc_tmpbuff(cmop); }), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(msg(), "CMOUTIL2: assert(xenvp->xenv_n_tmpbuff_allocated < 10) hit");
    // The raise came before the count moved, so the retry below is again the tenth buffer.
    EXPECT_EQ(cmop->cmo_cmoenvp->cmoenv_xenvp->xenv_n_tmpbuff_allocated, 9);
    // At level 10 it is made silently.
    cmop->cmo_cmoerrp->cmoerr_errchk_level = 10;
    bufs[9] = cm_alloc_tmpbuff(cmop);
    EXPECT_EQ(cmop->cmo_cmoenvp->cmoenv_xenvp->xenv_n_tmpbuff_allocated, 10);
    for (char *&bp : bufs) cm_free_tmpbuff(cmop, &bp);
}

} // namespace
