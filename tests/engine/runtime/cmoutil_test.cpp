// Lookups by number, long names and the lent work buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/parse/cmotranche.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoutil.h"
#include "engine/runtime/deal_trap.h"

namespace {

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
        cmop->cmo_vtranches = nullptr;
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

TEST_F(DealUtil, TrancheLookupAndItsMessage)
{
    TRANCHE t2{}, t1{}, dup{};
    t1.t_next = &t2, t1.t_trancheno = 1;
    t2.t_next = &dup, t2.t_trancheno = 2;
    dup.t_trancheno = 1;
    cmop->cmo_vtranches = &t1;
    EXPECT_EQ(cmo_trancheno_p(cmop, 1), &t1); // the first with the number
    EXPECT_EQ(cmo_trancheno_p(cmop, 2), &t2);
    EXPECT_EQ(trapped([&] { cmo_trancheno_p(cmop, 9); }), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(msg(), "CMO_TRANCHENO_P: vtranches==NULL, trno not found (9)");
    cmop->cmo_vtranches = nullptr;
    EXPECT_EQ(trapped([&] { cmo_trancheno_p(cmop, 1); }), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(trapped([&] { cmo_classno_p(cmop, 1); }), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(msg(), "CMO_CLASSNO_P: vclasses==NULL, class# not found (1)");
    EXPECT_EQ(trapped([&] { cmo_schedno_p(cmop, 4); }), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(msg(), "CMO_SCHEDNO_P: vsched==NULL, sched# not found (4)");
}

TEST_F(DealUtil, BlockLookupFastStart)
{
    // Chain 10 -> 20 -> 30 -> 40; the index vector holds the first two.
    BLOCK b40{}, b30{}, b20{}, b10{};
    b40.pb_blockno = 40;
    b30.pb_next = &b40, b30.pb_blockno = 30;
    b20.pb_next = &b30, b20.pb_blockno = 20;
    b10.pb_next = &b20, b10.pb_blockno = 10;
    BLOCK *index[2] = {&b10, &b20};
    cmop->cmo_first_blkp = &b10;
    cmop->cmo_vblocks = index;
    cmop->cmo_nblocks = 2;
    EXPECT_EQ(cmo_blockno_p(cmop, 20), &b20); // from the last entry
    EXPECT_EQ(cmo_blockno_p(cmop, 30), &b30);
    EXPECT_EQ(cmo_blockno_p(cmop, 40), &b40); // from the last entry
    EXPECT_EQ(cmo_blockno_p(cmop, 10), &b10); // 10 >= 2, fast start misses, head finds it
    EXPECT_EQ(trapped([&] { cmo_blockno_p(cmop, 1); }), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(msg(), "CMO_BLOCKNO_P: vblocks==NULL, blk# not found (1)");
}

TEST(LongName, Forms)
{
    const char *full = "A VERY LONG TRANCHE NAME";
    char stored[32] = {};
    memcpy(stored, "@1A2B3C4D", 9); // "@", code, NUL
    stored[10] = '@';
    memcpy(stored + 11, &full, sizeof full);
    EXPECT_EQ(cm_longname(stored), full);
    const char *null_ptr = nullptr;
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
    EXPECT_EQ(cmop->cmo_cmoenvp->cmoenv_xenvp->xenv_n_tmpbuff_allocated, 2);
    // A foreign address at level 10 is ignored; at 12 it raises.
    char foreign[8];
    char *f = foreign;
    cm_free_tmpbuff(cmop, &f);
    EXPECT_EQ(f, nullptr);
    cmop->cmo_cmoerrp->cmoerr_errchk_level = 12;
    f = foreign;
    EXPECT_EQ(trapped([&] { cm_free_tmpbuff(cmop, &f); }), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(msg(), "CMOUTIL2: assert(0) hit");
    cm_free_tmpbuff(cmop, &b);
    cm_free_tmpbuff(cmop, &c);
}

TEST_F(DealUtil, TenthBufferOfAPrivateCacheIsChecked)
{
    char *bufs[10] = {};
    for (int i = 0; i < 9; ++i) bufs[i] = cm_alloc_tmpbuff(cmop);
    // The tenth at level 12: the graded message before it is made.
    cmop->cmo_cmoerrp->cmoerr_errchk_level = 12;
    EXPECT_EQ(trapped([&] { bufs[9] = cm_alloc_tmpbuff(cmop); }), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(msg(), "CMOUTIL2: assert(xenvp->xenv_n_tmpbuff_allocated < 10) hit");
    EXPECT_EQ(cmop->cmo_cmoenvp->cmoenv_xenvp->xenv_n_tmpbuff_allocated, 9);
    // At level 10 it is made silently.
    cmop->cmo_cmoerrp->cmoerr_errchk_level = 10;
    bufs[9] = cm_alloc_tmpbuff(cmop);
    EXPECT_EQ(cmop->cmo_cmoenvp->cmoenv_xenvp->xenv_n_tmpbuff_allocated, 10);
    for (char *&bp : bufs) cm_free_tmpbuff(cmop, &bp);
}

} // namespace
