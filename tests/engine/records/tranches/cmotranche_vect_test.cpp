// Tranche and block number vectors, the lookups through them, and the
// collateral group of a tranche, on records made in code.
#include <gtest/gtest.h>

#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "tests/support/deal_trap.h"
#include "support/deal_record.h"

namespace {

using testsupport::OneRecordDeal;

struct VectorDeal {
    OneRecordDeal deal{""};
    CMO *cmop = deal.cmop;
    TRANCHE tr[3]{};
    BLOCK blk[4]{};
    BLOCK_REF ent[4]{};

    VectorDeal()
    {
        for (int i = 0; i < 3; i++) tr[i].t_trancheno = (int16_t)i, tr[i].t_next = i < 2 ? &tr[i + 1] : nullptr;
        cmop->cmo_first_trp = &tr[0];
        cmop->cmo_ntranches = 2;
        for (int i = 0; i < 4; i++) {
            blk[i].pb_blockno = i + 1, blk[i].pb_next = i < 3 ? &blk[i + 1] : nullptr;
            ent[i].trblk_blockno = i + 1;
        }
        cmop->cmo_first_blkp = &blk[0];
        cmop->cmo_nblocks = 4;
        // Tranche 1 holds blocks 1, 2; tranche 2 blocks 3, 4.
        tr[1].t_block_list = &ent[0], ent[0].trblk_next = &ent[1];
        tr[2].t_block_list = &ent[2], ent[2].trblk_next = &ent[3];
    }
    ~VectorDeal()
    {
        // The records are the test's; the vectors are the deal's.
        cmop->cmo_first_trp = nullptr;
        cmop->cmo_first_blkp = nullptr;
        cm_free_declared_tranches(cmop);
    }
};

TEST(TrancheVectors, BuiltOncePerCountAndRebuiltAfterAnAppend)
{
    VectorDeal d;
    make_vtranches(d.cmop);
    TRANCHE **first = d.cmop->cmo_vtranches;
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 3; i++) EXPECT_EQ(first[i], &d.tr[i]);
    make_vtranches(d.cmop);
    EXPECT_EQ(d.cmop->cmo_vtranches, first); // no change: the same vector

    TRANCHE t3{};
    t3.t_trancheno = 3;
    d.tr[2].t_next = &t3;
    d.cmop->cmo_ntranches = 3;
    make_vtranches(d.cmop);
    EXPECT_EQ(d.cmop->cmo_vtranches_n, 3);
    EXPECT_EQ(d.cmop->cmo_vtranches[3], &t3);
    EXPECT_EQ(cmo_trancheno_p(d.cmop, 3), &t3);
}

TEST(TrancheVectors, BlockVectorHasNoBlockZeroAndFillsTheBlockLists)
{
    VectorDeal d;
    make_vblocks(d.cmop);
    EXPECT_EQ(d.cmop->cmo_vblocks[0], nullptr);
    for (int i = 1; i <= 4; i++) EXPECT_EQ(d.cmop->cmo_vblocks[i], &d.blk[i - 1]);
    EXPECT_EQ(d.ent[1].trblk_blkp, &d.blk[1]);
    EXPECT_EQ(d.ent[3].trblk_blkp, &d.blk[3]);
}

TEST(TrancheVectors, TrancheGroupOfItsBlocks)
{
    VectorDeal d;
    d.blk[0].pb_groupno = 1, d.blk[1].pb_groupno = 2; // tranche 1: groups 1 and 2
    d.blk[2].pb_groupno = 3, d.blk[3].pb_groupno = 3; // tranche 2: group 3 only
    EXPECT_EQ(cm_tranche_groupno(d.cmop, 1), -999);
    EXPECT_EQ(cm_tranche_groupno(d.cmop, 2), 3);
    EXPECT_EQ(cm_tranche_groupno(d.cmop, 0), 0); // no blocks
    d.blk[3].pb_groupno = -1;                    // a block without group does not count
    d.blk[2].pb_groupno = -1;
    EXPECT_EQ(cm_tranche_groupno(d.cmop, 2), 0);
    EXPECT_EQ(run_trapped(d.cmop, [&] { cm_tranche_groupno(d.cmop, 5); }), CMO_RUNTIME_LONGJMP);
}

} // namespace
