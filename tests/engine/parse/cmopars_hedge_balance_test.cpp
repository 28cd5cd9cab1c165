// A hedge's written BALANCE: the balance block it makes (after the deal's
// first block, owned by no tranche), STARTING and NOTIONAL, and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/model/cmosymbl.h"
#include "engine/parse/cmodecl.h"
#include "engine/parse/cmodeclare.h"
#include "engine/parse/cmopars.h"
#include "engine/parse/cmopars2.h"
#include "engine/runtime/cmoutil.h"
#include "support/class_tree_deal.h"
#include "sys/commutil_mem.h"

namespace {

// One class with one block (block 1); the blocks the hedges add are the
// deal's and are released here.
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
        finish();
    }
    ~BalanceDeal()
    {
        BLOCK *first = cmop->cmo_first_blkp;
        BLOCK *added = first->pb_next;
        first->pb_next = nullptr;
        while (added) {
            BLOCK *next = added->pb_next;
            cm_free_block_terms(cmop, added);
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
    ASSERT_EQ(h->hedge_pseudo_ref, -2); // block 2, after the deal's block 1
    BLOCK *hb = cmo_blockno_p(cmop, 2);
    EXPECT_EQ(hb->pb_origbal, 1000000.0);
    EXPECT_EQ(hb->pb_tranche_kind, TRANCHE_KIND_HEDGE);
    EXPECT_EQ(hb->pb_trp, nullptr);
    EXPECT_EQ(cmop->cmo_nblocks, 2);
    // NOTIONAL (of the deal) stops at the next hedge keyword
    ASSERT_EQ(d.hedge("HEDGE \"N\" BALANCE NOTIONAL LEG \"P\" DEAL_PAYS FORMULA 1"), 0) << d.msg();
    EXPECT_EQ(cm_hedge_namep(cmop, "N")->hedge_pseudo_ref, -3);
    EXPECT_NE(cmo_blockno_p(cmop, 3)->pb_notional_kind, 0);
    EXPECT_EQ(cm_hedge_namep(cmop, "N")->hedge_nlegs, 1);
    EXPECT_NE(d.hedge("HEDGE \"C\" BALANCE NOTIONAL COUPON_BAL WITH FORMULA 5 LEG \"P\" DEAL_PAYS FORMULA 1"), 0);
    EXPECT_EQ(d.msg(), " NOTIONAL COUPON_BAL is not supported for HEDGE BALANCE ");
    // an update of a hedge that has no pseudo tranche yet reads nothing
    cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDU;
    ASSERT_EQ(d.hedge("HEDGE \"H\" BALANCE STARTING 5 LEG \"P\" SHORTFALL 2"), 0) << d.msg();
    EXPECT_EQ(hb->pb_origbal, 1000000.0);
}

} // namespace
