// The groups a tranche draws on in a deal with independent group sets: its
// blocks' groups, else the ON list of the credit enhancement or hedge it
// stands for; each group once, in the order first met.
#include <gtest/gtest.h>

#include <vector>

#include "engine/clock/cmoshare.h"
#include "engine/lang/cmodeclare.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/records_deal.h"

namespace {

const char *const kDeal = "! TRANCHE \"A\" SEQ\n"
                          " Block $ 100 at 5 Delay 24 Dated 20200101 Next 20200225\n"
                          " Block $ 200 at 5\n"
                          " Block $ 300 at 5\n"
                          "! TRANCHE \"B\" SEQ\n"
                          " Block $ 400 at 6\n";

std::vector<int> assoc(const TRANCHE *trp)
{
    return std::vector<int>(trp->t_v_assoc_groupnos, trp->t_v_assoc_groupnos + trp->t_n_assoc_groupnos);
}

BLOCK *block_of(CMO *cmop, const BLOCK_REF *ep)
{
    return ep->trblk_blkp ? ep->trblk_blkp : cmop->cmo_vblocks[ep->trblk_blockno];
}

TEST(TrancheAssocGroups, FromBlocksOnListsAndHedgeLegs)
{
    testsupport::RecordsDeal d(0);
    ASSERT_EQ(d.load(kDeal), 0) << d.msg();
    CMO *cmop = d.cmop;
    cmop->cmo_max_groupno = 4;
    TRANCHE *ta = cmop->cmo_first_trp;
    while (ta && ta->t_nblocks != 3) ta = ta->t_next;
    ASSERT_TRUE(ta);
    TRANCHE *tb = ta->t_next;
    ASSERT_TRUE(tb && tb->t_block_list);
    const int groups[] = {3, 1, 3};
    int i = 0;
    for (BLOCK_REF *ep = ta->t_block_list; ep; ep = ep->trblk_next) block_of(cmop, ep)->pb_groupno = (int16_t)groups[i++];
    BLOCK *b4 = block_of(cmop, tb->t_block_list);
    b4->pb_groupno = 2;

    // Blocks in groups 3, 1 and 3 give 3, 1.
    ASSERT_EQ(d.deal.trapped([&] { cm_set_v_tr_assoc_groupnos(cmop, ta); }), 0) << d.msg();
    EXPECT_EQ(assoc(ta), (std::vector<int>{3, 1}));
    // Run again: the vector starts afresh.
    ASSERT_EQ(d.deal.trapped([&] { cm_set_v_tr_assoc_groupnos(cmop, ta); }), 0) << d.msg();
    EXPECT_EQ(assoc(ta), (std::vector<int>{3, 1}));

    // A credit tranche: ON BLOCK (group 2), COLLAT 4, COLLAT 2, an unknown kind.
    CREDIT_ENHANCEMENT cred{};
    int32_t kinds[] = {2, 1, 1, 7};
    int32_t items[] = {b4->pb_blockno, 4, 2, 1};
    cred.cred_on_n_items = 4;
    cred.cred_on_v_item_types = kinds;
    cred.cred_on_v_items = items;
    TRANCHE credtr{};
    credtr.t_credit = &cred;
    ASSERT_EQ(d.deal.trapped([&] { cm_set_v_tr_assoc_groupnos(cmop, &credtr); }), 0) << d.msg();
    EXPECT_EQ(assoc(&credtr), (std::vector<int>{2, 4}));
    // ON TRANCHE of A's number: A's blocks' groups.
    int32_t tkinds[] = {4, 1};
    int32_t titems[] = {ta->t_trancheno, 0};
    cred.cred_on_n_items = 2;
    cred.cred_on_v_item_types = tkinds;
    cred.cred_on_v_items = titems;
    // Only once the tranche vector is built (an item counts, 0 follows).
    ASSERT_EQ(d.deal.trapped([&] { cm_set_v_tr_assoc_groupnos(cmop, &credtr); }), 0) << d.msg();
    EXPECT_EQ(assoc(&credtr), (std::vector<int>{0}));
    ASSERT_EQ(d.deal.trapped([&] { cm_bts_ptrs_create(cmop); }), 0) << d.msg();
    ASSERT_TRUE(cmop->cmo_vtranches);
    ASSERT_EQ(d.deal.trapped([&] { cm_set_v_tr_assoc_groupnos(cmop, &credtr); }), 0) << d.msg();
    EXPECT_EQ(assoc(&credtr), (std::vector<int>{3, 1, 0}));
    // An ON BLOCK number outside the deal raises the block error.
    int32_t bad[] = {2};
    int32_t baditems[] = {99};
    cred.cred_on_n_items = 1;
    cred.cred_on_v_item_types = bad;
    cred.cred_on_v_items = baditems;
    EXPECT_NE(d.deal.trapped([&] { cm_set_v_tr_assoc_groupnos(cmop, &credtr); }), 0);
    cm_free_tr_assoc_groupnos(cmop, &credtr);

    // A hedge-leg tranche whose hedge no tranche stands for: empty.
    HEDGE_LEG leg{};
    TRANCHE legtr{};
    legtr.t_hedge_leg = &leg;
    ASSERT_EQ(d.deal.trapped([&] { cm_set_v_tr_assoc_groupnos(cmop, &legtr); }), 0) << d.msg();
    EXPECT_EQ(legtr.t_n_assoc_groupnos, 0);
    // Once B stands for the hedge holding the leg, the hedge's ON list counts.
    HEDGE hedge{};
    hedge.hedge_legs = &leg;
    int32_t hkinds[] = {1};
    int32_t hitems[] = {3};
    hedge.hedge_n_on = 1;
    hedge.hedge_on_types = hkinds;
    hedge.hedge_on_items = hitems;
    tb->t_hedge = &hedge;
    ASSERT_EQ(d.deal.trapped([&] { cm_set_v_tr_assoc_groupnos(cmop, &legtr); }), 0) << d.msg();
    EXPECT_EQ(assoc(&legtr), (std::vector<int>{3}));
    tb->t_hedge = nullptr;
    cm_free_tr_assoc_groupnos(cmop, &legtr);
}

} // namespace
