// The pseudo tranche of an IRR account: named after the account, at its
// balance, with a block of its own numbered after the deal's blocks that
// takes the account block's clock, coupon, rules and stages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "support/deal_record.h"
#include "support/deal_text.h"
#include "support/holiday_double.h"
#include "support/pseudo_clock_double.h"
#include "sys/commutil_mem.h"

namespace {

struct IrrDeal {
    testsupport::OneRecordDeal deal{""};
    testsupport::NoSettleClock no_settle;
    QELMMISC misc{};
    CMO *cmop = deal.cmop;
    std::string text;
    IrrDeal()
    {
        cmop->cmo_category = CMO_CATEGORY_WL;
        cmop->cmo_deal_pay_dd = 25;
        cmop->cmo_dealclock.dealclock_payfreq = 1;
        cmop->cmo_dealclock.dealclock_firstpay_date = 20230125;
        cmop->cmo_qelmmiscp = &misc;
        testsupport::use_test_holidays(cmop); // BUSINESS_DAY FOLLOWING reads the NYC holidays
    }
    ~IrrDeal()
    {
        cm_free_irrs_and_mwas(cmop);
        cm_free_declared_tranches(cmop);
    }
    int load(const std::string &records)
    {
        text = records + "! END\n";
        testsupport::start_memory_text(cmop, text.data(), text.size());
        cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDI;
        return deal.trapped([&] {
            testsupport::read_records(cmop, [&] {
                if (pars_maybe_word(cmop, "TRANCHE")) return cm_pars_tranche(cmop, nullptr), 1;
                if (pars_maybe_word(cmop, "IRR")) return cm_pars_irr_record(cmop, RT_IRR), 2;
                return 0;
            });
        });
    }
    int create() { return deal.trapped([&] { cm_create_collat_credit_pseudo_tranches(cmop); }); }
    std::string msg() const { return deal.msg(); }
    std::vector<std::string> names()
    {
        std::vector<std::string> v;
        for (TRANCHE *t = cmop->cmo_first_trp; t; t = t->t_next)
            if (t->t_trancheno > 0) v.push_back(cm_longname(t->t_name)); // not the residual tranche
        return v;
    }
    IRR *irr(const char *name) { return cm_name_irrp(cmop, name, 0, nullptr); }
};

const char *kBonds = "! TRANCHE \"A1\" SEN\n   Block $ 1000 at 5.0 Delay 0 Next 20230125\n"
                     "! TRANCHE \"A2\" SEN\n   Block $ 500 at 4.0 Delay 0 Next 20230125\n";

// A NEXTSTAGE stage of the account's block, owned by that block.
BLOCK_STAGE *add_stage(CMO *cmop, BLOCK *bp, const char *name, int64_t start, int freq)
{
    auto *sp = (BLOCK_STAGE *)norvasys_sizemalloc_exact(sizeof(BLOCK_STAGE), &cmop->cmo_sys, nullptr);
    sp->stage_indexno = STAGE_INDEX_NONE;
    sp->stage_formula_indexno = -1;
    sp->stage_name = try_cpymalloc(cmop, name);
    sp->stage_start = sp->stage_start_given = start;
    sp->stage_freq_mos = (uint8_t)freq;
    sp->stage_kw_given[STAGEKW_FREQ] = 1;
    BLOCK_STAGE **tailp = &bp->pb_stage.stage_nextp;
    while (*tailp) tailp = &(*tailp)->stage_nextp;
    *tailp = sp;
    return sp;
}

TEST(IrrPseudoTranche, TheAccountsTrancheAndBlock)
{
    IrrDeal d;
    ASSERT_EQ(d.load(std::string(kBonds) + "! IRR \"I1\" FULL_NAME \"Residual IRR\" OF \"A1\" AT 6.5 "
                                           "FREQ Q DAYCOUNT ACTUAL360 BUSINESS_DAY FOLLOWING\n"
                                           "! IRR \"I2\" OF \"A2\" AT 3\n"),
              0)
        << d.msg();
    IRR *i1 = d.irr("I1");
    ASSERT_NE(i1, nullptr);
    BLOCK_STAGE *dated = add_stage(d.cmop, &i1->irr_block, "STEP", 20250101, 6);
    dated->stage_final_mark = 1;
    BLOCK_STAGE *when = add_stage(d.cmop, &i1->irr_block, "LATER", 0, 1);
    ASSERT_EQ(d.deal.trapped([&] { when->stage_when_exprp = cm_pars_expr_str(d.cmop, "(1)"); }), 0) << d.msg();
    ASSERT_EQ(d.cmop->cmo_nblocks, 2);

    d.cmop->cmo_make_collat_tranche = 1;
    ASSERT_EQ(d.create(), 0) << d.msg();
    // The accounts' tranches follow the bonds in the accounts' order.
    EXPECT_EQ(d.names(), (std::vector<std::string>{"A1", "A2", "I1", "I2"}));
    TRANCHE *trp = get_tranche_trp_choice(d.cmop, "I1");
    ASSERT_NE(trp, nullptr);
    EXPECT_EQ(trp->t_kind, 11);
    EXPECT_EQ(trp->t_irr, i1);
    EXPECT_STREQ(trp->t_descr, "Residual IRR");
    // A1's balance is the account's: balance, original balance, run-time
    // balance 1000, factor 1000 / 1000.
    EXPECT_EQ(trp->t_bal, 1000.0);
    EXPECT_EQ(trp->t_origbal, 1000.0);
    EXPECT_EQ(trp->t_balance, 1000.0);
    EXPECT_EQ(trp->t_factor, 1.0);
    EXPECT_EQ(trp->t_orig_coupon, 6.5);
    EXPECT_EQ(trp->t_orig_coupon2, 6.5);

    // One entry, paying the block's interest and none of its principal.
    ASSERT_EQ(trp->t_nblocks, 1);
    const BLOCK_REF *ep = trp->t_block_list;
    EXPECT_EQ(ep->trblk_prin_share, 0.0);
    EXPECT_EQ(ep->trblk_int_share, 1.0);
    const BLOCK *bp = ep->trblk_blkp;
    ASSERT_NE(bp, nullptr);
    ASSERT_NE(bp, &i1->irr_block);
    // Blocks 1 and 2 are the bonds': the block is number 3, and the
    // account's own block learns it.
    EXPECT_EQ(d.cmop->cmo_nblocks, 4); // and I2's is number 4
    EXPECT_EQ(bp->pb_blockno, 3);
    EXPECT_EQ(ep->trblk_blockno, 3);
    EXPECT_EQ(i1->irr_block.pb_blockno, 3);
    EXPECT_EQ(d.irr("I2")->irr_block.pb_blockno, 4);
    EXPECT_EQ(d.cmop->cmo_last_blkp, get_tranche_trp_choice(d.cmop, "I2")->t_block_list->trblk_blkp);
    EXPECT_EQ(bp->pb_trp, trp);
    EXPECT_EQ(bp->pb_tr_blockidx, 1);
    EXPECT_EQ(bp->pb_origbal, 1000.0);
    EXPECT_EQ(bp->pb_alt_bal, 1000.0);
    EXPECT_EQ(bp->pb_coupon, 6.5);
    EXPECT_EQ(bp->pb_orig_coupon, 6.5);
    EXPECT_EQ(bp->pb_factor, 1.0);
    EXPECT_EQ(bp->pb_prev_factor, 1.0);
    EXPECT_EQ(bp->pb_accr_factor, 1.0);
    // The payment clock: A1's next date through the account's block, the
    // account's own quarterly frequency.
    EXPECT_EQ(bp->pb_stage.stage_next_date, 20230125);
    EXPECT_EQ(bp->pb_stage.stage_freq_mos, 3);
    // Its own copies of the day count and business-day rules.
    ASSERT_NE(bp->pb_stage.stage_daycountp, nullptr);
    EXPECT_NE(bp->pb_stage.stage_daycountp, i1->irr_block.pb_stage.stage_daycountp);
    EXPECT_EQ(bp->pb_stage.stage_daycountp->daycount_method, DAYCOUNT_ACTUAL360);
    ASSERT_NE(bp->pb_stage.stage_businessdayp, nullptr);
    EXPECT_NE(bp->pb_stage.stage_businessdayp, i1->irr_block.pb_stage.stage_businessdayp);

    // The stages in order, each its own copy with its name, start,
    // frequency, final mark and a WHEN condition read again.
    const BLOCK_STAGE *c1 = bp->pb_stage.stage_nextp;
    ASSERT_NE(c1, nullptr);
    const BLOCK_STAGE *c2 = c1->stage_nextp;
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(c2->stage_nextp, nullptr);
    EXPECT_NE(c1, dated);
    EXPECT_STREQ(c1->stage_name, "STEP");
    EXPECT_NE(c1->stage_name, dated->stage_name);
    EXPECT_EQ(c1->stage_start, 20250101);
    EXPECT_EQ(c1->stage_freq_mos, 6);
    EXPECT_EQ(c1->stage_final_mark, 1);
    EXPECT_EQ(c1->stage_when_exprp, nullptr);
    EXPECT_STREQ(c2->stage_name, "LATER");
    ASSERT_NE(c2->stage_when_exprp, nullptr);
    EXPECT_NE(c2->stage_when_exprp, when->stage_when_exprp);
    EXPECT_STREQ((const char *)c2->stage_when_exprp, (const char *)when->stage_when_exprp);

    // I2 has no full name and pays at its own rate on A2's balance.
    const TRANCHE *t2 = get_tranche_trp_choice(d.cmop, "I2");
    EXPECT_EQ(t2->t_descr, nullptr);
    EXPECT_EQ(t2->t_bal, 500.0);
    EXPECT_EQ(t2->t_block_list->trblk_blkp->pb_orig_coupon, 3.0);
    EXPECT_EQ(t2->t_block_list->trblk_blkp->pb_stage.stage_nextp, nullptr);
}

// An account named like a pseudo tranche made before it stops the deal.
TEST(IrrPseudoTranche, NamedLikeAPseudoTranche)
{
    IrrDeal d;
    ASSERT_EQ(d.load(std::string(kBonds) + "! IRR \"A2\" OF \"A1\" AT 6.5\n"), 0) << d.msg();
    get_tranche_trp_choice(d.cmop, "A2")->t_kind = TRANCHE_KIND_CLASS_PSEUDO;
    d.cmop->cmo_make_collat_tranche = 1;
    EXPECT_NE(d.create(), 0);
    EXPECT_EQ(d.msg(), "IRR name \"A2\" conflict with a pseudo tranche name");
}

// A deal that asks for no pseudo tranches leaves its accounts alone.
TEST(IrrPseudoTranche, NoneWithoutTheOption)
{
    IrrDeal d;
    ASSERT_EQ(d.load(std::string(kBonds) + "! IRR \"I1\" OF \"A1\" AT 6.5\n"), 0) << d.msg();
    ASSERT_EQ(d.create(), 0) << d.msg();
    EXPECT_EQ(d.names(), (std::vector<std::string>{"A1", "A2"}));
    EXPECT_EQ(d.cmop->cmo_nblocks, 2);
    EXPECT_EQ(d.irr("I1")->irr_block.pb_blockno, 0);
}

} // namespace
