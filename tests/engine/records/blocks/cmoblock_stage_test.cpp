// The stage of a block in force at a date: the last dated NEXTSTAGE stage
// starting no later than the date's month, WHEN stages passed over, and the
// forward-only walk from the current stage. Then the periods of a stage,
// the scenario chain built from history with the stages triggered in a
// run, and the save and restore of a period's stages.
#include <gtest/gtest.h>

#include "engine/records/blocks/cmoblock_stage.h"
#include "engine/accounting/cmoacct_period.h" // the period's save and restore of the stages
#include "engine/lang/cmopars.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"
#include "support/formula_deal.h"
#include "sys/commutil_mem.h"

namespace {

TEST(BlockStages, StageInForceAtADate)
{
    BLOCK b{};
    DAYCOUNT dc1{}, dc2{};
    BLOCK_STAGE s1{}, when{}, s2{};
    char cond[] = "1";
    b.pb_stage.stage_nextp = &s1;
    s1.stage_start = 20210301;
    s1.stage_daycountp = &dc1;
    s1.stage_nextp = &when;
    when.stage_when_exprp = cond; // comes into force only in a run
    when.stage_nextp = &s2;
    s2.stage_start = 20210615;
    s2.stage_daycountp = &dc2;
    struct {
        int64_t date;
        BLOCK_STAGE *stage;
    } const cases[] = {
        {20210215, &b.pb_stage}, {20210301, &s1}, {20210531, &s1},
        {20210601, &s2}, // starts later in the month of the date: already in force
        {20301231, &s2},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(cmo_set_current_stagep(nullptr, &b, c.date, 1), c.stage) << c.date;
        EXPECT_EQ(b.pb_curstagep, c.stage);
    }
    EXPECT_EQ(b.pb_cur_daycountp, &dc2);
    // Forward only: from s2 an earlier date changes nothing.
    EXPECT_EQ(cmo_set_current_stagep(nullptr, &b, 20210215, 0), &s2);
    // From s1 forward the walk goes on to s2.
    cm_restore_stagep(nullptr, &b, &s1);
    EXPECT_EQ(b.pb_curstagep, &s1);
    EXPECT_EQ(b.pb_cur_daycountp, &dc1);
    EXPECT_EQ(cmo_set_current_stagep(nullptr, &b, 20210701, 0), &s2);

    // A block without NEXTSTAGE stages keeps its own stage.
    BLOCK plain{};
    plain.pb_stage.stage_freq_mos = 3;
    EXPECT_EQ(cmo_set_current_stagep(nullptr, &plain, 20210601, 1), &plain.pb_stage);
    EXPECT_EQ(plain.pb_freq_mos, 3);
}

using testsupport::OneRecordDeal;

BLOCK_STAGE *alloc_stage(CMO *cmop, int64_t start)
{
    auto *sp = (BLOCK_STAGE *)norvasys_sizemalloc_exact(sizeof(BLOCK_STAGE), &cmop->cmo_sys, nullptr);
    sp->stage_start = sp->stage_start_given = start;
    sp->stage_freq_mos = 1;
    return sp;
}

int chain_length(const BLOCK_STAGE *sp)
{
    int n = 0;
    for (; sp; sp = sp->stage_nextp) n++;
    return n;
}

// Period 1 is January 2020.
TEST(BlockStages, AnchorPeriodIsLastPaymentOfThePreviousTermsBeforeTheStart)
{
    OneRecordDeal d{""};
    d.cmop->cmo_curper_anchor_date = 20200115;
    BLOCK b{};
    BLOCK_STAGE prev{}, s{};
    prev.stage_first_pay_per = prev.stage_cycle_per = 1;
    prev.stage_freq_mos = 3; // pays at periods 1, 4, 7, 10 ...
    s.stage_start = 20200801; // period 8
    cm_setup_block_stage_anchor_per(d.cmop, &b, &s, &prev);
    EXPECT_EQ(s.stage_anchor_per, 7);
    EXPECT_EQ(s.stage_first_pay_per, 7);
    EXPECT_EQ(s.stage_cycle_per, 1);
    // An explicit first pay date decides the first pay period.
    s.stage_anchor_date = 20201015;
    cm_setup_block_stage_anchor_per(d.cmop, &b, &s, &prev);
    EXPECT_EQ(s.stage_anchor_per, 7);
    EXPECT_EQ(s.stage_first_pay_per, 10);
    // Monthly previous terms: the start period itself.
    prev.stage_freq_mos = 1;
    s.stage_anchor_date = 0;
    cm_setup_block_stage_anchor_per(d.cmop, &b, &s, &prev);
    EXPECT_EQ(s.stage_anchor_per, 8);
}

TEST(BlockStages, StageFirstPayDateBeforeTheDealsIsFatal)
{
    OneRecordDeal d{""};
    d.cmop->cmo_curper_anchor_date = d.cmop->cmo_clock_anchor_date = 20200115;
    BLOCK b{};
    b.pb_blockno = 3;
    b.pb_firstpay_curper = 1;
    b.pb_stage.stage_nextp = alloc_stage(d.cmop, 20200301);
    b.pb_stage.stage_nextp->stage_next_date = 20191215;
    EXPECT_NE(d.trapped([&] { cm_setup_block_cdi_stages_clock_info(d.cmop, &b); }), 0);
    EXPECT_NE(d.msg().find("Block 3 stage first paydate 20191215 earlier than deal first pay date 20200115"),
              std::string::npos)
        << d.msg();
    cmo_free_blkp_elements(d.cmop, &b);
}

// Deal-file stages that start after the update (the January update pays on
// 20200125) and no later than the month of the block's reported
// distribution (April) join the history chain: March does, June does not.
// Without a reported distribution nothing is added. A WHEN stage not yet in
// force instead marks a floater's coupon as depending on the collateral.
TEST(BlockStages, StagesUpToAReportedDistribution)
{
    OneRecordDeal d{""};
    CMO *c = d.cmop;
    c->cmo_curper_anchor_date = c->cmo_clock_anchor_date = 20200125;
    c->cmo_deal_paydd = 25;
    c->cmo_has_cdu = 1;
    c->cmo_latest_cdu_date = 20200101;
    BLOCK b{};
    b.pb_blockno = 3;
    b.pb_stage.stage_freq_mos = 1;
    b.pb_stage.stage_start = 20200101;
    b.pb_stage.stage_nextp = alloc_stage(c, 20200301);
    b.pb_stage.stage_nextp->stage_nextp = alloc_stage(c, 20200601);
    EXPECT_EQ(d.trapped([&] { cm_maybe_add_block_addl_hist_stages(c, &b); }), 0) << d.msg();
    EXPECT_EQ(b.pb_hist_stagep, nullptr);
    b.pb_latest_dist_date = 20200425;
    ASSERT_EQ(d.trapped([&] { cm_maybe_add_block_addl_hist_stages(c, &b); }), 0) << d.msg();
    ASSERT_EQ(chain_length(b.pb_hist_stagep), 2);
    EXPECT_EQ(b.pb_hist_stagep->stage_nextp->stage_start, 20200301);
    EXPECT_EQ(b.pb_hist_stagep->stage_nextp->stage_hist_state, 2);
    EXPECT_EQ(b.pb_stage.stage_nextp->stage_hist_state, 2);
    EXPECT_EQ(b.pb_stage.stage_nextp->stage_nextp->stage_hist_state, 0);
    // Asked again, the March stage is in the chain already.
    ASSERT_EQ(d.trapped([&] { cm_maybe_add_block_addl_hist_stages(c, &b); }), 0) << d.msg();
    EXPECT_EQ(chain_length(b.pb_hist_stagep), 2);
    cmo_free_stages_list(c, b.pb_hist_stagep);
    b.pb_hist_stagep = nullptr;
    cmo_free_blkp_elements(c, &b);

    BLOCK f{};
    char cond[] = "1";
    f.pb_is_floater = 1;
    f.pb_latest_dist_date = 20200425;
    f.pb_stage.stage_nextp = alloc_stage(c, 0);
    f.pb_stage.stage_nextp->stage_when_exprp = cond;
    ASSERT_EQ(d.trapped([&] { cm_maybe_add_block_addl_hist_stages(c, &f); }), 0) << d.msg();
    EXPECT_EQ(f.pb_coupon_dependency, 2);
    EXPECT_EQ(c->cmo_coll_use_marker, 2);
    EXPECT_EQ(f.pb_hist_stagep, nullptr);
    f.pb_stage.stage_nextp->stage_when_exprp = nullptr;
    cmo_free_blkp_elements(c, &f);
}

// Deal-file stages: s1 (March, read from an update file, already in the
// history), s2 (May, deal file only), s3 (June, from an update file).
TEST(BlockStages, ScenarioChainTriggersStagesAndKeepsUpdateFileStagesInCharge)
{
    for (const bool s1_in_update : {true, false}) {
        SCOPED_TRACE(s1_in_update);
        OneRecordDeal d{""};
        CMO *cmop = d.cmop;
        cmop->cmo_curper_anchor_date = 20200115;
        cmop->cmo_dskio_ith_scenario = 0;
        BLOCK b{};
        b.pb_stage.stage_freq_mos = 1;
        b.pb_stage.stage_first_pay_per = b.pb_stage.stage_cycle_per = 1;
        BLOCK_STAGE *s1 = alloc_stage(cmop, 20200301), *s2 = alloc_stage(cmop, 20200501), *s3 = alloc_stage(cmop, 20200601);
        b.pb_stage.stage_nextp = s1;
        s1->stage_nextp = s2;
        s2->stage_nextp = s3;
        s1->stage_in_update = s1_in_update;
        s3->stage_in_update = 1;
        s1->stage_hist_state = 1;
        s2->stage_freq_mos = 2;
        s2->stage_kw_given[STAGEKW_FREQ] = 1;
        // History: the own stage and s1.
        b.pb_hist_stagep = alloc_stage(cmop, 0);
        b.pb_hist_stagep->stage_nextp = alloc_stage(cmop, 20200301);
        cm_init_current_stagep(cmop, &b);

        cm_init_block_scen_stages(cmop, &b);
        ASSERT_EQ(b.pb_n_scen_stages, 1);
        BLOCK_STAGE *chain = b.pb_v_scen_stages[0];
        EXPECT_EQ(chain_length(chain), 2);
        EXPECT_EQ(s1->stage_scen_state, 1);
        EXPECT_EQ(s2->stage_scen_state, 0);
        EXPECT_EQ(cmo_set_current_stagep(cmop, &b, 20200415, 1), chain->stage_nextp);

        // May: s2 comes in only while no update-file stage is in force.
        cmop->cmo_curdate = 20200525;
        EXPECT_EQ(cm_set_block_stages(cmop, &b, 1), s1_in_update ? chain->stage_nextp : chain->stage_nextp->stage_nextp);
        EXPECT_EQ(chain_length(chain), s1_in_update ? 2 : 3);
        EXPECT_EQ(s2->stage_scen_state, s1_in_update ? 0 : 2);
        if (!s1_in_update) {
            const BLOCK_STAGE *c2 = chain->stage_nextp->stage_nextp;
            EXPECT_EQ(c2->stage_sourcep, s2);
            EXPECT_EQ(c2->stage_start, 20200501);
            EXPECT_EQ(c2->stage_freq_mos, 2);
            EXPECT_EQ(c2->stage_anchor_per, 5);
        }

        // June, saved, then the period tried again: s3 is added once.
        cmop->cmo_curdate = 20200610;
        cm_set_block_stages(cmop, &b, 1);
        const int n = chain_length(chain);
        EXPECT_EQ(n, s1_in_update ? 3 : 4);
        EXPECT_EQ(s3->stage_scen_state, 2);
        BLOCK_STAGE *cur = cm_set_block_stages(cmop, &b, 0);
        EXPECT_EQ(chain_length(chain), n);
        EXPECT_EQ(cur->stage_sourcep, s3);
        EXPECT_EQ(s3->stage_scen_state, 2);
        cmo_free_blkp_elements(cmop, &b);
        EXPECT_EQ(b.pb_v_scen_stages, nullptr);
        EXPECT_EQ(b.pb_hist_stagep, nullptr);
    }
}

// After the first-period run at open, the scenario's stages up to the month
// of the block's first payment after settlement replace the history chain's
// nodes one by one; a node the history lacks is added, marked as made by the
// run, and a later scenario chain stops before it.
TEST(BlockStages, FirstPeriodRunCopiesItsStagesIntoTheHistory)
{
    OneRecordDeal d{""};
    CMO *cmop = d.cmop;
    cmop->cmo_dskio_ith_scenario = 0;
    BLOCK b{};
    b.pb_stage.stage_freq_mos = 1;
    b.pb_stage.stage_nextp = alloc_stage(cmop, 20200301); // a deal-file stage, so that scenario chains are kept
    b.pb_hist_stagep = alloc_stage(cmop, 0);
    b.pb_hist_stagep->stage_hist_state = 1;
    b.pb_n_scen_stages = 1;
    b.pb_v_scen_stages = (BLOCK_STAGE **)norvasys_sizemalloc_exact(sizeof(BLOCK_STAGE *), &cmop->cmo_sys, nullptr);
    // Scenario 0: the own stage, a stage of March with a fixed 4.5 coupon, a
    // stage of May (after the first payment) that stays out.
    BLOCK_STAGE *c0 = alloc_stage(cmop, 0), *c1 = alloc_stage(cmop, 20200301), *c2 = alloc_stage(cmop, 20200501);
    c0->stage_nextp = c1;
    c1->stage_nextp = c2;
    c1->stage_fixed = 1;
    c1->stage_fixed_coupon = 4.5;
    c1->stage_freq_mos = 3;
    c1->stage_in_update = 1;
    b.pb_v_scen_stages[0] = c0;
    b.pb_coupon_date = 20200425; // the first payment after settlement: April

    cm_cpy_block_stage_info_after_run_first_period_cfs(cmop, &b);
    BLOCK_STAGE *h0 = b.pb_hist_stagep;
    ASSERT_EQ(chain_length(h0), 2);
    EXPECT_EQ(h0->stage_hist_state, 1); // an existing node keeps its states
    EXPECT_EQ(h0->stage_scen_state, 0);
    const BLOCK_STAGE *h1 = h0->stage_nextp;
    EXPECT_NE(h1, c1); // a copy, owning its terms
    EXPECT_EQ(h1->stage_start, 20200301);
    EXPECT_EQ(h1->stage_fixed, 1);
    EXPECT_EQ(h1->stage_fixed_coupon, 4.5);
    EXPECT_EQ(h1->stage_freq_mos, 3);
    EXPECT_EQ(h1->stage_in_update, 1); // the field the stage copy leaves
    EXPECT_EQ(h1->stage_scen_state, 3);

    // Run again with a first payment in May: the May stage is added too and
    // the earlier nodes are overwritten, not duplicated.
    b.pb_coupon_date = 20200525;
    cm_cpy_block_stage_info_after_run_first_period_cfs(cmop, &b);
    EXPECT_EQ(chain_length(b.pb_hist_stagep), 3);
    EXPECT_EQ(b.pb_hist_stagep->stage_nextp, h1);

    // A scenario chain made later takes the history up to the first node the
    // run made.
    cm_init_block_scen_stages(cmop, &b);
    EXPECT_EQ(chain_length(b.pb_v_scen_stages[0]), 1);
    cmo_free_blkp_elements(cmop, &b);
    EXPECT_EQ(b.pb_hist_stagep, nullptr);
}

// A WHEN stage enters the scenario chain in the period its formula is first
// above 1e-5, in force from the first day of that month.
TEST(BlockStages, WhenStageEntersTheScenarioOnceItsFormulaHolds)
{
    const struct {
        const char *formula;
        bool triggered;
    } rows[] = {{"0.5", true}, {"0.00001", false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.formula);
        testsupport::FormulaDeal deal;
        CMO *cmop = deal.cmop;
        cmop->cmo_curper_anchor_date = 20200115;
        cmop->cmo_dskio_ith_scenario = 0;
        EXPR exprp = nullptr;
        deal.set_record(r.formula);
        ASSERT_EQ(deal.trapped([&] { exprp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, 0, 1); }), 0) << deal.msg();
        BLOCK b{};
        b.pb_stage.stage_freq_mos = 1;
        BLOCK_STAGE *w = alloc_stage(cmop, 0);
        w->stage_when_exprp = exprp;
        b.pb_stage.stage_nextp = w;
        b.pb_hist_stagep = alloc_stage(cmop, 0);
        cm_init_current_stagep(cmop, &b);
        ASSERT_EQ(deal.trapped([&] { cm_init_block_scen_stages(cmop, &b); }), 0) << deal.msg();
        // As at run set-up: the stage in force from the scenario chain.
        EXPECT_EQ(cmo_set_current_stagep(cmop, &b, 20200610, 1), b.pb_v_scen_stages[0]);
        cmop->cmo_curdate = 20200710;
        BLOCK_STAGE *cur = nullptr;
        ASSERT_EQ(deal.trapped([&] { cur = cm_set_block_stages(cmop, &b, 1); }), 0) << deal.msg();
        BLOCK_STAGE *chain = b.pb_v_scen_stages[0];
        EXPECT_EQ(chain_length(chain), r.triggered ? 2 : 1);
        EXPECT_EQ(w->stage_scen_state, r.triggered ? 2 : 0);
        if (r.triggered) {
            EXPECT_EQ(cur, chain->stage_nextp);
            EXPECT_EQ(cur->stage_start, 20200701);
            EXPECT_EQ(cur->stage_sourcep, w);
            // From the start of the chain: not in force before July.
            EXPECT_EQ(cmo_set_current_stagep(cmop, &b, 20200615, 1), chain);
            EXPECT_EQ(cmo_set_current_stagep(cmop, &b, 20200701, 1), chain->stage_nextp);
        }
        w->stage_when_exprp = nullptr;
        free_expr_unlink(exprp);
        cmo_free_blkp_elements(cmop, &b);
    }
}

} // namespace

namespace {

// Period 1 is January 2020; the block pays on the 15th.
//  History: H0 (own terms, floor 1, ceiling 7), H1 (May, floor 2, ceiling
//  8, first pay 20200715), H2 (September), H3 (November, ANCHOR).
//  N (July, no limits, no NEXT): goes after H1, H2 gives way (no ANCHOR),
//  H3 stays; N takes H1's limits, and H1's first pay date since N does not
//  start before its month; its anchor is period 7 (monthly terms before).
//  N3 (June): before H1's first pay month, so its first pay date is the
//  15th of its own first period's month, 20200615; N gives way to it.
TEST(BlockStages, UpdateFileStageReplacesLaterStagesWithoutAnchor)
{
    OneRecordDeal d{""};
    CMO *cmop = d.cmop;
    cmop->cmo_curper_anchor_date = 20200115;
    BLOCK b{};
    b.pb_paydd = 15;
    b.pb_stage.stage_pay_dd = 15;
    b.pb_stage.stage_freq_mos = 1;
    b.pb_stage.stage_nextp = alloc_stage(cmop, 20200501); // the deal file has stages
    BLOCK_STAGE *h0 = alloc_stage(cmop, 0), *h1 = alloc_stage(cmop, 20200501), *h2 = alloc_stage(cmop, 20200901),
                *h3 = alloc_stage(cmop, 20201101);
    h0->stage_floor.exprdbl_value = 1.0;
    h0->stage_ceiling.exprdbl_value = 7.0;
    h1->stage_floor.exprdbl_value = 2.0;
    h1->stage_ceiling.exprdbl_value = 8.0;
    h1->stage_next_date = 20200715;
    h1->stage_first_pay_per = 5;
    h3->stage_kw_given[STAGEKW_ANCHOR] = 1;
    h3->stage_first_pay_per = 11;
    b.pb_hist_stagep = h0;
    h0->stage_nextp = h1;
    h1->stage_nextp = h2;
    h2->stage_nextp = h3;
    cmop->cmo_curdate = 20200815;

    BLOCK_STAGE *n = alloc_stage(cmop, 20200701);
    ASSERT_EQ(d.trapped([&] { cm_add_block_hist_stage(cmop, &b, n); }), 0) << d.msg();
    ASSERT_EQ(chain_length(b.pb_hist_stagep), 4);
    EXPECT_EQ(h1->stage_nextp, n);
    EXPECT_EQ(n->stage_nextp, h3);
    EXPECT_EQ(n->stage_in_update, 1);
    EXPECT_EQ(n->stage_floor.exprdbl_value, 2.0);
    EXPECT_EQ(n->stage_ceiling.exprdbl_value, 8.0);
    EXPECT_EQ(n->stage_next_date, 20200715);
    EXPECT_EQ(n->stage_anchor_per, 7);
    EXPECT_EQ(n->stage_first_pay_per, 7);
    EXPECT_EQ(b.pb_curstagep, n); // in force at 20200815

    BLOCK_STAGE *n3 = alloc_stage(cmop, 20200601);
    n3->stage_floor.exprdbl_value = 0.5; // its own floor stays
    ASSERT_EQ(d.trapped([&] { cm_add_block_hist_stage(cmop, &b, n3); }), 0) << d.msg();
    ASSERT_EQ(chain_length(b.pb_hist_stagep), 4);
    EXPECT_EQ(h1->stage_nextp, n3);
    EXPECT_EQ(n3->stage_nextp, h3);
    EXPECT_EQ(n3->stage_floor.exprdbl_value, 0.5);
    EXPECT_EQ(n3->stage_ceiling.exprdbl_value, 8.0);
    EXPECT_EQ(n3->stage_next_date, 20200615);
    cmo_free_blkp_elements(cmop, &b);
}

// An update-file stage with ANCHOR after the block's own terms, starting
// on 20210120: at 20201215 the own terms are in force, at 20210115 the new
// stage already is (it starts later in that month). Its ANCHOR period (14,
// February 2021) is its first pay period.
TEST(BlockStages, UpdateFileStageWithAnchorInForceFromItsMonth)
{
    OneRecordDeal d{""};
    CMO *cmop = d.cmop;
    cmop->cmo_curper_anchor_date = 20200115;
    BLOCK b{};
    b.pb_paydd = 15;
    b.pb_stage.stage_pay_dd = 15;
    b.pb_stage.stage_freq_mos = 1;
    b.pb_stage.stage_nextp = alloc_stage(cmop, 20220101);
    b.pb_hist_stagep = alloc_stage(cmop, 0);
    BLOCK_STAGE *n = alloc_stage(cmop, 20210101);
    n->stage_start_given = 20210120;
    n->stage_kw_given[STAGEKW_ANCHOR] = 1;
    n->stage_anchor_per = 14;
    cmop->cmo_curdate = 20201215;
    ASSERT_EQ(d.trapped([&] { cm_add_block_hist_stage(cmop, &b, n); }), 0) << d.msg();
    EXPECT_EQ(b.pb_curstagep, b.pb_hist_stagep);
    EXPECT_EQ(n->stage_first_pay_per, 14);
    EXPECT_EQ(n->stage_anchor_per, 14);
    EXPECT_EQ(cmo_set_current_stagep(cmop, &b, 20210115, 1), n);
    cmo_free_blkp_elements(cmop, &b);
}

} // namespace

namespace {

// The block embedded in an IRR account follows its stages with the deal's
// blocks: its dated stage of June 2020 enters the scenario chain in the
// period paying 20200710 and is then in force.
TEST(BlockStages, IrrBlockFollowsItsStages)
{
    OneRecordDeal d{""};
    CMO *cmop = d.cmop;
    cmop->cmo_curper_anchor_date = 20200115;
    cmop->cmo_dskio_ith_scenario = 0;
    auto *ip = (IRR *)norvasys_sizemalloc_exact(sizeof(IRR), &cmop->cmo_sys, nullptr);
    BLOCK &b = ip->irr_block;
    b.pb_stage.stage_freq_mos = 1;
    BLOCK_STAGE *s = alloc_stage(cmop, 20200601);
    b.pb_stage.stage_nextp = s;
    b.pb_hist_stagep = alloc_stage(cmop, 0);
    cm_init_current_stagep(cmop, &b);
    ASSERT_EQ(d.trapped([&] { cm_init_block_scen_stages(cmop, &b); }), 0) << d.msg();
    cmo_set_current_stagep(cmop, &b, 20200510, 1); // as at run set-up
    cmop->cmo_first_blkp = nullptr;
    cmop->cmo_first_irrp = ip;
    cmop->cmo_curdate = 20200710;
    ASSERT_EQ(d.trapped([&] { cm_set_blocks_stages_and_intpay_when(cmop, 1); }), 0) << d.msg();
    BLOCK_STAGE *chain = b.pb_v_scen_stages[0];
    EXPECT_EQ(chain_length(chain), 2);
    EXPECT_EQ(s->stage_scen_state, 2);
    EXPECT_EQ(b.pb_curstagep, chain->stage_nextp);
    cmop->cmo_first_irrp = nullptr;
    cmo_free_blkp_elements(cmop, &b);
    norvasys_free(ip, sizeof(IRR), &cmop->cmo_sys, nullptr);
}

} // namespace
