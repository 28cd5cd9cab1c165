// A hedge's written BALANCE: the balance block it makes (after the deal's
// first block, owned by no tranche), STARTING and NOTIONAL, and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodecl.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/runtime/cmoutil.h"
#include "support/class_tree_deal.h"
#include "sys/commutil_mem.h"

namespace {

// Classes A and B with a block each (blocks 1 and 2, tranches T1 and T2);
// the blocks the hedges add are the deal's and are released here.
struct BalanceDeal : testsupport::ClassTreeDeal {
    BalanceDeal()
    {
        char err[256] = "";
        int errpos = 0;
        cmop->cmo_cmoenvp->cmoenv_exprp =
            pars_expr_full("1", nullptr, nullptr, err, &errpos, nullptr, nullptr, &cmop->cmo_sys);
        cm_init_cmosymbl(cmop);
        CLASS *root = cls("ROOT");
        block(cls("A", 0, root));
        block(cls("B", 0, root));
        finish();
        cmop->cmo_tranche_record_seen = 1; /* the blocks stand for TRANCHE records read */
    }
    ~BalanceDeal()
    {
        BLOCK *own = cmop->cmo_first_blkp->pb_next;
        BLOCK *added = own->pb_next;
        own->pb_next = nullptr;
        while (added) {
            BLOCK *next = added->pb_next;
            cmo_free_blkp_elements(cmop, added);
            norvasys_free(added, sizeof(BLOCK), &cmop->cmo_sys, nullptr);
            added = next;
        }
    }
    int hedge(const std::string &record)
    {
        set_record(record);
        cmop->cmo_pars_status.cmo_pars_cursorp += strlen("HEDGE ");
        return trapped([&] { cm_pars_hedge(cmop); });
    }
};

TEST(HedgeBalance, BlocksStartingAndNotional)
{
    BalanceDeal d;
    CMO *cmop = d.cmop;
    ASSERT_EQ(d.hedge("HEDGE \"H\" BALANCE STARTING 1000000 LEG \"P\" DEAL_PAYS FORMULA 1"), 0) << d.msg();
    HEDGE *h = cm_hedge_namep(cmop, "H");
    ASSERT_EQ(h->hedge_pseudo_ref, -3); // block 3, after the deal's blocks
    BLOCK *hb = cmo_blockno_p(cmop, 3);
    EXPECT_EQ(hb->pb_origbal, 1000000.0);
    EXPECT_EQ(hb->pb_tranche_kind, TRANCHE_KIND_HEDGE);
    EXPECT_EQ(hb->pb_trp, nullptr);
    EXPECT_EQ(cmop->cmo_nblocks, 3);
    // NOTIONAL (of the deal) stops at the next hedge keyword
    ASSERT_EQ(d.hedge("HEDGE \"N\" BALANCE NOTIONAL LEG \"P\" DEAL_PAYS FORMULA 1"), 0) << d.msg();
    EXPECT_EQ(cm_hedge_namep(cmop, "N")->hedge_pseudo_ref, -4);
    EXPECT_NE(cmo_blockno_p(cmop, 4)->pb_notional_kind, 0);
    EXPECT_EQ(cm_hedge_namep(cmop, "N")->hedge_nlegs, 1);
    // BALANCE reads one block keyword: a block keyword after NOTIONAL is the
    // hedge record's to read, and FREQ is none of its keywords
    EXPECT_NE(d.hedge("HEDGE \"F\" BALANCE NOTIONAL FREQ QUARTERLY LEG \"P\" DEAL_PAYS FORMULA 1"), 0);
    EXPECT_EQ(d.msg(), "Incorrect syntax at \"FREQ\". Not a valid keyword");
    EXPECT_NE(d.hedge("HEDGE \"C\" BALANCE NOTIONAL COUPON_BAL WITH FORMULA 5 LEG \"P\" DEAL_PAYS FORMULA 1"), 0);
    EXPECT_EQ(d.msg(), " NOTIONAL COUPON_BAL is not supported for HEDGE BALANCE ");
    // a leg paying on tranche T2 gives the balance block (made with block
    // 1's clock) the clock of T2's block
    BLOCK *b2 = cmo_blockno_p(cmop, 2);
    b2->pb_delay_days = 24;
    b2->pb_dated_date = 20240101;
    cmop->cmo_ntranches = 2;
    ASSERT_EQ(d.hedge("HEDGE \"K\" BALANCE STARTING 5 LEG \"R\" DEAL_RECEIVES INTPMT \"T2\" "
                      "LEG \"P\" DEAL_PAYS FORMULA 1"),
              0)
        << d.msg();
    const BLOCK *kb = cmo_blockno_p(cmop, -cm_hedge_namep(cmop, "K")->hedge_pseudo_ref);
    EXPECT_EQ(kb->pb_delay_days, 24);
    EXPECT_EQ(kb->pb_dated_date, 20240101);
    EXPECT_NE(kb->pb_curstagep, nullptr);
    // without BALANCE an OPTIMAL_INTPMT first leg gives the notional of its tranche
    ASSERT_EQ(d.hedge("HEDGE \"O\" LEG \"R\" DEAL_RECEIVES OPTIMAL_INTPMT \"T2\" LEG \"P\" DEAL_PAYS FORMULA 1"), 0)
        << d.msg();
    const BLOCK *ob = cmo_blockno_p(cmop, -cm_hedge_namep(cmop, "O")->hedge_pseudo_ref);
    EXPECT_EQ(ob->pb_notional_kind, 2); // WITH TRANCHE
    EXPECT_EQ(ob->pb_delay_days, 24);   // and the tranche's clock
    EXPECT_STREQ(cmop->cmo_pars_status.cmo_pars_cursorp, ""); // the record's cursor is back at its end
    // T2 records the hedge and leg that pay its optimal interest
    HEDGE *o = cm_hedge_namep(cmop, "O");
    TRANCHE *t2 = get_tranche_trp_choice(cmop, "T2");
    ASSERT_NE(t2, nullptr);
    EXPECT_EQ(t2->t_optint_hedge, o);
    EXPECT_EQ(t2->t_optint_hedge_leg, cm_hedge_leg_namep(cmop, o, "R"));
    // an update of a hedge that has no pseudo tranche yet reads nothing
    cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDU;
    ASSERT_EQ(d.hedge("HEDGE \"H\" BALANCE STARTING 5 LEG \"P\" SHORTFALL 2"), 0) << d.msg();
    EXPECT_EQ(hb->pb_origbal, 1000000.0);
}

// A leg paying on a tranche gets a block of its own once the deal has
// blocks: owned by no tranche, of the leg kind, clocked like the tranche's
// block; the level-12 check on a hedge before the first tranche is then not
// raised.
TEST(HedgeBalance, LegsOnTranchesGetTheirOwnBlocks)
{
    BalanceDeal d;
    CMO *cmop = d.cmop;
    d.set_level(12);
    BLOCK *b2 = cmo_blockno_p(cmop, 2);
    b2->pb_delay_days = 24;
    cmop->cmo_ntranches = 2;
    ASSERT_EQ(d.hedge("HEDGE \"L\" BALANCE STARTING 5 LEG \"R\" DEAL_RECEIVES INTPMT \"T2\" "
                      "LEG \"P\" DEAL_PAYS FORMULA 1"),
              0)
        << d.msg();
    const HEDGE *h = cm_hedge_namep(cmop, "L");
    EXPECT_EQ(h->hedge_pseudo_ref, -3); // the balance block first
    const HEDGE_LEG *r = h->hedge_legs;
    ASSERT_EQ(r->hleg_block_ref, -4);   // then the leg's block
    EXPECT_EQ(r->hleg_next->hleg_block_ref, 0); // a FORMULA leg has none
    const BLOCK *lb = cmo_blockno_p(cmop, 4);
    EXPECT_EQ(lb->pb_tranche_kind, TRANCHE_KIND_HEDGE_LEG);
    EXPECT_EQ(lb->pb_trp, nullptr);
    EXPECT_EQ(lb->pb_delay_days, 24);
    EXPECT_NE(lb->pb_curstagep, nullptr);
    EXPECT_EQ(cmop->cmo_nblocks, 4);
    // Blocks made ahead by DEFINE TRANCHE alone are no TRANCHE record: the
    // leg gets no block of its own, and level 12 says so.
    cmop->cmo_tranche_record_seen = 0;
    EXPECT_NE(d.hedge("HEDGE \"E\" LEG \"R\" DEAL_RECEIVES INTPMT \"T2\" LEG \"P\" DEAL_PAYS FORMULA 1"), 0);
    EXPECT_NE(d.msg().find("HEDGE \"E\" should be declared after first tranche"), std::string::npos) << d.msg();
    EXPECT_EQ(cmop->cmo_nblocks, 4);
}

} // namespace
