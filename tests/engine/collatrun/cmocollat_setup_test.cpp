// The collateral run set-up on the thin database's pool: the host's
// remaining term, the features refused for the deals that have them, the
// GNMA alternative factor of the calculator block, and the tail-keeping
// growth of calculator vectors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/calc/cmbs.h"
#include "engine/cfrun/cmoi_holdback.h"
#include "sys/commutil_mem.h"
#include "engine/api/qelm_handle.h"
#include "engine/clock/cmoclock.h"
#include "engine/collatrun/cmocollat_setup.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/runtime/cmovects_svc.h"
#include "support/collat_deal.h"
#include "support/deal_record.h"

namespace {

using testsupport::CollatDeal;
using testsupport::kPool1Update;

// The host supplies group 0's flows: the run is one period shorter than its
// remaining term, never shorter than one period.
TEST(CollatSetup, TheHostsRemainingTermDecidesTheRun)
{
    struct Row {
        int override_remterm, nper;
    };
    for (const Row &r : {Row{1, 1}, Row{2, 1}, Row{100, 99}}) {
        SCOPED_TRACE(r.override_remterm);
        CollatDeal d;
        d.c->cmo_deal_mode = 1;
        d.add(kPool1Update); // remaining term 355: not the run's
        int nper = -1;
        ASSERT_EQ(d.deal.trapped([&] {
            cm_cluster_collat(d.c, 1, 1);
            d.c->cmo_override_coll_remterm = r.override_remterm;
            nper = cmo_setup_collat_cf(d.c, 1);
        }),
                  0)
            << d.deal.msg();
        EXPECT_EQ(nper, r.nper);
        EXPECT_EQ(d.c->cmo_collat_nper, r.nper);
        EXPECT_EQ(d.c->cmo_max_remterm, r.nper);
        EXPECT_EQ(d.c->cmo_max_alt_remterm, r.nper);
    }
}

// A deal whose collateral must run to the end of its blocks: a block whose
// clock schedules payments after the collateral's last period extends the
// run to that period; earlier blocks, blocks whose last period is not known
// (0) and a deal without the switch keep the pools' periods.
TEST(CollatSetup, BlocksExtendTheCollateralToTheirLastScheduledPeriod)
{
    CollatDeal d;
    d.add(kPool1Update);
    ASSERT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, 1, 1); }), 0) << d.deal.msg();
    int base = 0;
    ASSERT_EQ(d.deal.trapped([&] { base = cmo_setup_collat_cf(d.c, 1); }), 0) << d.deal.msg();
    ASSERT_GT(base, 0);
    const int first = d.c->cmo_first_curper > 0 ? d.c->cmo_first_curper : 1;
    const int last = first + base - 1; // the pools' last period

    struct Row {
        const char *what;
        bool on;
        int blk1, blk2; // last scheduled periods, relative to the pools' last
        int nper;       // relative to base
    };
    const Row rows[] = {
        {"switch off", false, 10, 0, 0},
        {"one block 10 periods later", true, 10, -999, 10},
        {"the later of two blocks", true, 4, 12, 12},
        {"a later block before an earlier one", true, 12, 4, 12},
        {"blocks ending before the pools", true, -3, 0, 0},
        {"last period not known", true, -999, -999, 0},
    };
    BLOCK *const saved = d.c->cmo_first_blkp;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        BLOCK b1{}, b2{};
        b1.pb_last_sched_curper = r.blk1 == -999 ? 0 : last + r.blk1;
        b2.pb_last_sched_curper = r.blk2 == -999 ? 0 : last + r.blk2;
        b1.pb_next = &b2;
        d.c->cmo_first_blkp = &b1;
        d.c->cmo_blocks_extend_collat = r.on ? 1 : 0;
        int nper = 0;
        const int rc = d.deal.trapped([&] { nper = cmo_setup_collat_cf(d.c, 1); });
        d.c->cmo_first_blkp = saved;
        d.c->cmo_blocks_extend_collat = 0;
        ASSERT_EQ(rc, 0) << d.deal.msg();
        EXPECT_EQ(nper, base + r.nper);
        EXPECT_EQ(d.c->cmo_collat_nper, base + r.nper);
    }
    d.c->cmo_next_tree_cmop = nullptr;
}

// A group gets the vectors of the features the deal's switches turn on,
// sized to the deal's vector length (480 + 21) and grown with it; without
// the switches it has none of them.
TEST(CollatSetup, GroupVectorsKeptUnderDealSwitches)
{
    CollatDeal plain;
    GROUP *g = plain.g0();
    for (double *v : {g->group_vwal_princ, g->group_vfixed_fee, g->group_vnetlifecap, g->group_vremterm,
                      g->group_vxrsio_int, g->group_vstl_misc[0], g->group_vrml_misc[0]})
        EXPECT_EQ(v, nullptr);

    testsupport::OneRecordDeal deal("X");
    CMO *c = deal.cmop;
    c->cmo_max_cf_vectsize = 480;
    c->cmo_coll_need_bits = 0x10000u | 0x8000u | 0x1u | 0x2u | 0x100u | 0x80u;
    c->cmo_has_student_loans = c->cmo_has_reverse_mortgages = 1;
    GROUP *gp = nullptr;
    ASSERT_EQ(deal.trapped([&] { gp = cm_setup_group(c, 0); }), 0) << deal.msg();
    std::vector<double *> all = {gp->group_vwal_princ,  gp->group_vwal_princ_base, gp->group_vfixed_fee,
                                 gp->group_vnetlifecap, gp->group_vremterm,        gp->group_vxrsio_int,
                                 gp->group_vxrsio_int_unmod};
    for (double *v : gp->group_vstl_misc) all.push_back(v);
    for (auto &pair : gp->group_vstl_stage) all.insert(all.end(), {pair[0], pair[1]});
    for (double *v : gp->group_vrml_misc) all.push_back(v);
    for (double *v : all) {
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v[500], 0.0); // the last of 480 + 21
    }
    gp->group_vremterm[500] = 355.0;
    c->cmo_max_cf_vectsize = 600;
    ASSERT_EQ(deal.trapped([&] { cm_setup_group(c, 0); }), 0) << deal.msg();
    EXPECT_EQ(gp->group_vremterm[500], 355.0);
    EXPECT_EQ(gp->group_vremterm[620], 0.0);
    EXPECT_EQ(gp->group_vrml_misc[7][620], 0.0);
    EXPECT_EQ(gp->group_vstl_stage[6][1][620], 0.0);
}

// Period 1 on 25 January 2026, paying on the 25th, the run from period 1.
void monthly_clock(CMO *c)
{
    c->cmo_curper_anchor_date = 20260125;
    c->cmo_deal_paydd = 25;
    c->cmo_first_curper = 1;
}

// The run's length on the first deal's pool (remaining term 355, period 1
// on 25 January 2026, pay day 25): bond-value collateral, the collateral
// clock's lead, the termination date and the buying period.
TEST(CollatSetup, RunLengthSteps)
{
    struct Row {
        const char *what;
        void (*make)(CMO *);
        int nper, collat_nper, last_curper;
        int terminate_collatper; // the collateral period of the termination, 0 none
    };
    const Row rows[] = {
        {"pools only", [](CMO *) {}, 355, 355, 355, 0},
        // both sets usable: the longer, 400
        {"switchable bond values",
         [](CMO *c) { c->cmo_max_alt_remterm_init = 400, c->cmo_bv_coll_switchable = 1; }, 400, 400, 400, 0},
        // the bond-value set in use: its term, 300
        {"bond values in use", [](CMO *c) { c->cmo_max_alt_remterm_init = 300, c->cmo_use_bv_coll = 1; }, 300, 300,
         300, 0},
        // 355 + 3 lead; the last period is that of the deal clock
        {"collateral clock leads by 3", [](CMO *c) { c->cmo_coll_per_offset = 3; }, 358, 358, 355, 0},
        // a child deal's clock offset does not lengthen the run
        {"child's offset", [](CMO *c) { c->cmo_coll_per_offset = 3, c->cmo_parent_cmop = c; }, 355, 355, 355, 0},
        // 25 Jan 2026 .. 25 Jan 2056: 360 months, on the pay day: + 1
        {"terminates on a pay day", [](CMO *c) { c->cmo_terminate_date = 20560125; }, 361, 361, 361, 361},
        // the day after the pay day, no blocks: + 2
        {"terminates after the pay day", [](CMO *c) { c->cmo_orig_terminate_date = 20560126; }, 362, 362, 362, 0},
        // bought through period 361: the last period is 362, the count stays
        {"reinvestment end", [](CMO *c) { c->cmo_reinv_end_date = 20560125; }, 355, 355, 362, 0},
        // quarterly from period 2: 355 = 2 + 117 * 3 + 2, the next pay-rule
        // period is 356: one more period returned, count and last unmoved
        {"quarterly deal", [](CMO *c) {
             c->cmo_dealclock.dealclock_payfreq = 3, c->cmo_dealclock.dealclock_first_payrule_curper = 2;
         }, 356, 355, 355, 0},
        // a closing-schedule run keeps its last period and gets no extension
        {"closing schedule", [](CMO *c) {
             c->cmo_dealclock.dealclock_payfreq = 3, c->cmo_dealclock.dealclock_first_payrule_curper = 2;
             c->cmo_closing_sched_case_12 = 1, c->cmo_last_curper = 77;
         }, 355, 355, 77, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        CollatDeal d;
        monthly_clock(d.c);
        d.add(kPool1Update);
        int nper = 0;
        ASSERT_EQ(d.deal.trapped([&] {
            cm_cluster_collat(d.c, 1, 1);
            r.make(d.c);
            nper = cmo_setup_collat_cf(d.c, 1);
        }),
                  0)
            << d.deal.msg();
        EXPECT_EQ(nper, r.nper);
        EXPECT_EQ(d.c->cmo_collat_nper, r.collat_nper);
        EXPECT_EQ(d.c->cmo_last_curper, r.last_curper);
        EXPECT_EQ(d.c->cmo_terminate_collatper, r.terminate_collatper);
        d.c->cmo_parent_cmop = nullptr;
    }
}

// The longest term of collateral that may be bought covers every
// reinvestment pool; a termination date after the deal's pay day needs one
// more period unless some block pays on or after it in that month.
TEST(CollatSetup, ReinvestmentPoolsAndTerminationWithBlocks)
{
    CollatDeal d;
    monthly_clock(d.c);
    d.add(kPool1Update);
    POOL_INFO a{}, b{};
    a.pi_remterm = 120, b.pi_remterm = 240;
    POOL_INFO *reinv[] = {&a, &b, nullptr};
    d.c->cmo_buy_collat_max_remterm = 180;
    ASSERT_EQ(d.deal.trapped([&] {
        cm_cluster_collat(d.c, 1, 1);
        d.c->cmo_vreinv_pips = reinv, d.c->cmo_n_reinv_pips = 2;
        cmo_setup_collat_cf(d.c, 1);
    }),
              0)
        << d.deal.msg();
    d.c->cmo_vreinv_pips = nullptr, d.c->cmo_n_reinv_pips = 0;
    EXPECT_EQ(d.c->cmo_buy_collat_max_remterm, 240);
    // 25 Jan 2026 .. 26 Jan 2056 on a deal paying on the 25th: 360 months,
    // + 1, + 1 more when no block pays on or after the 26th of January 2056.
    struct Row {
        const char *what;
        int dd1, dd2, first_day, no_extension, nper;
    };
    const Row rows[] = {
        {"a block pays on the 28th", 20, 28, 0, 0, 361},
        {"a block pays on the termination day", 26, 0, 0, 0, 361},
        {"every block pays before it", 20, 24, 0, 0, 362},
        {"a block not set up yet: its first pay date's day", 0, 0, 27, 0, 361},
        {"a block not set up yet paying on the 15th", 0, 0, 15, 0, 362},
        {"never extended", 20, 24, 0, 1, 361},
    };
    BLOCK *blocks = d.c->cmo_first_blkp;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        BLOCK b1{}, b2{};
        b1.pb_paydd = (uint8_t)r.dd1, b2.pb_paydd = (uint8_t)r.dd2;
        b1.pb_firstpay_date = b2.pb_firstpay_date = 20260100 + (r.first_day ? r.first_day : 25);
        b1.pb_next = r.dd2 || r.first_day ? &b2 : nullptr;
        if (r.first_day) b1.pb_paydd = 25;
        d.c->cmo_first_blkp = &b1;
        d.c->cmo_no_terminate_extension = (unsigned char)r.no_extension;
        d.c->cmo_terminate_date = 20560126;
        int nper = 0;
        EXPECT_EQ(d.deal.trapped([&] { nper = cmo_setup_collat_cf(d.c, 1); }), 0) << d.deal.msg();
        EXPECT_EQ(nper, r.nper);
    }
    // The business-day rule moves a block's pay date: Sunday 30 January
    // 2056 follows to Monday the 31st, the termination day itself.
    d.c->cmo_no_terminate_extension = 0;
    BUSINESSDAY following{};
    following.bday_method = BDAY_FOLLOWING;
    BLOCK blk{};
    blk.pb_paydd = 30, blk.pb_firstpay_date = 20260130;
    d.c->cmo_first_blkp = &blk;
    int need = -1;
    EXPECT_EQ(d.deal.trapped([&] { need = cm_need_extend_deal_terminate_curper(d.c, 20560131); }), 0)
        << d.deal.msg();
    EXPECT_EQ(need, 1); // the 30th, no rule: before the 31st
    blk.pb_stage.stage_businessdayp = &following;
    EXPECT_EQ(d.deal.trapped([&] { need = cm_need_extend_deal_terminate_curper(d.c, 20560131); }), 0)
        << d.deal.msg();
    EXPECT_EQ(need, 0);
    // Saturday 29 April 2056 follows past the month's end to Monday 1 May:
    // still after a termination on Sunday the 30th, so no extra period.
    blk.pb_paydd = 29, blk.pb_firstpay_date = 20260129;
    EXPECT_EQ(d.deal.trapped([&] { need = cm_need_extend_deal_terminate_curper(d.c, 20560430); }), 0)
        << d.deal.msg();
    EXPECT_EQ(need, 0);
    blk.pb_stage.stage_businessdayp = nullptr;
    EXPECT_EQ(cm_need_extend_deal_terminate_curper(d.c, 20560430), 1);
    d.c->cmo_first_blkp = blocks;
}

// A clean-up-call holdback lengthens the run by its periods, within the
// deal's default maximum unless the host lifted it (-9988); the record goes
// with the deal.
TEST(CollatSetup, CleanUpHoldbackLengthensTheRun)
{
    struct Row {
        const char *what;
        int hold, default_max, override_max, nper;
    };
    const Row rows[] = {
        {"room for all 12", 12, 480, 0, 367},
        {"room for 4: 360 - 355 - 1", 12, 360, 0, 359},
        {"no room: 355 - 355 - 1", 12, 355, 0, 355},
        {"maximum lifted", 12, 360, -9988, 367},
        {"nothing held", 0, 480, 0, 355},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        CollatDeal d;
        monthly_clock(d.c);
        d.add(kPool1Update);
        d.c->cmo_ccp_holdbackp =
            (CCP_HOLDBACK *)norvasys_sizemalloc_exact(sizeof(CCP_HOLDBACK), &d.c->cmo_sys, nullptr);
        d.c->cmo_ccp_holdbackp->ccphb_nper = r.hold;
        d.c->cmo_default_max_cf_vectsize = r.default_max;
        d.c->cmo_override_max_cf_vectsize = r.override_max;
        int nper = 0;
        ASSERT_EQ(d.deal.trapped([&] {
            cm_cluster_collat(d.c, 1, 1);
            nper = cmo_setup_collat_cf(d.c, 1);
        }),
                  0)
            << d.deal.msg();
        EXPECT_EQ(nper, r.nper);
        EXPECT_EQ(d.c->cmo_collat_nper, r.nper);
        EXPECT_EQ(d.c->cmo_last_curper, r.nper);
    }
}

// A child deal asked to reuse its previous results runs through 9999 once
// it has run, and stops the run before; without the option, and in a top
// deal, the run state is cleared unless the parent is driving the child.
TEST(CollatSetup, ChildRunState)
{
    struct Row {
        bool child, option, has_run, keep;
        int thru_per, reuse;
        bool fails;
    };
    const Row rows[] = {
        {true, true, true, false, 9999, 1, false}, {true, true, false, false, 0, 0, true},
        {true, false, false, false, 0, 0, false},  {true, false, false, true, 7, 1, false},
        {false, true, false, false, 0, 0, false},  {false, false, false, true, 7, 1, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.child << r.option << r.has_run << r.keep);
        CollatDeal d;
        d.add(kPool1Update);
        QELM handle{};
        handle.qelm_use_reremic_prev_cf_run_results = r.option;
        testsupport::OneRecordDeal top("TOP");
        top.cmop->cmo_assoc_qelmp = &handle;
        d.c->cmo_where_is_matriarch = r.child ? top.cmop : d.c;
        d.c->cmo_assoc_qelmp = &handle;
        ASSERT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, 1, 1); }), 0) << d.deal.msg();
        d.c->cmo_parent_cmop = r.child ? top.cmop : nullptr;
        d.c->cmo_child_has_run = r.has_run;
        d.c->cmo_keep_child_run_state = r.keep;
        d.c->cmo_child_run_thru_per = 7, d.c->cmo_reuse_prev_cf_results = 1;
        const int rc = d.deal.trapped([&] { cmo_setup_collat_cf(d.c, 1); });
        d.c->cmo_parent_cmop = nullptr;
        d.c->cmo_where_is_matriarch = nullptr;
        d.c->cmo_assoc_qelmp = nullptr;
        top.cmop->cmo_assoc_qelmp = nullptr;
        if (r.fails) {
            EXPECT_NE(rc, 0);
            EXPECT_NE(d.deal.msg().find("Flag qelm_use_reremic_prev_cf_run_results set incorrectly for deal TESTDEAL. "
                                        "Cashflows should run at least once before setting this flag"),
                      std::string::npos)
                << "[" << d.deal.msg() << "]";
            continue;
        }
        ASSERT_EQ(rc, 0) << d.deal.msg();
        EXPECT_EQ(d.c->cmo_child_run_thru_per, r.thru_per);
        EXPECT_EQ(d.c->cmo_reuse_prev_cf_results, r.reuse);
    }
}

// Pool records changed by the host stop the set-up of a top deal.
TEST(CollatSetup, ModifiedCollateralListIsRefused)
{
    CollatDeal d;
    d.add(kPool1Update);
    ASSERT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, 1, 1); }), 0) << d.deal.msg();
    d.c->cmo_collat_list_modified = 1;
    EXPECT_NE(d.deal.trapped([&] { cmo_setup_collat_cf(d.c, 1); }), 0);
    EXPECT_NE(d.deal.msg().find(" QELMADDLINFO_SET_PI_INFO had modified collat_list. Need to call "
                                "qelm_replace_collat_list() "),
              std::string::npos)
        << d.deal.msg();
}

// The set-up refines a reinvestment type above 1. With no CASHFLOW
// REINVESTMENT rate or amount and no host rates, the first rule gives 4
// whatever the reader left (2 by default, 3 from asset types, 5 from
// CASHFLOW_REINVESTMENT_ALLOWED YES, 6 from pool keywords), also with
// CF_REINV_TYPE or CF_REINV_NDAYS given; 0 and 1 (not reinvested) stay.
TEST(CollatSetup, ReinvestmentTypeIsRefined)
{
    struct Row {
        unsigned char type_read;
        bool type_setting;
        int ndays;
        unsigned char refined;
    };
    const Row rows[] = {{0, false, 0, 0}, {1, false, 0, 1}, {2, false, 0, 4}, {3, false, 0, 4},
                        {5, false, 0, 4}, {6, false, 0, 4}, {5, true, 0, 4},  {5, false, 4, 4}};
    for (const Row &r : rows) {
        SCOPED_TRACE(int(r.type_read));
        CollatDeal d;
        d.c->cmo_deal_mode = 1;
        d.add(kPool1Update);
        d.c->cmo_cf_reinvestment_state = r.type_read;
        d.c->cmo_cf_reinv_type_given = r.type_setting;
        d.c->cmo_cf_reinv_ndays = r.ndays;
        int nper = 0;
        ASSERT_EQ(d.deal.trapped([&] {
            cm_cluster_collat(d.c, 1, 1);
            nper = cmo_setup_collat_cf(d.c, 1);
        }),
                  0)
            << d.deal.msg();
        EXPECT_EQ(nper, 355); // the run's length does not depend on the type
        EXPECT_EQ(d.c->cmo_cf_reinvestment_state, r.refined);
    }
}

// With reinvestment rates from the host the later rules decide: days per
// pool (6) for CF_REINV_TYPE, a termination date or a pool worker's copy;
// one number of days (5) for CF_REINV_NDAYS, or when every pool waits as
// long as the first; 6 when two pools wait differently.
TEST(CollatSetup, ReinvestmentTypeWithHostRates)
{
    struct Row {
        const char *what;
        void (*make)(CMO *);
        int second_pool_days;
        unsigned char refined;
    };
    const Row rows[] = {
        {"CF_REINV_TYPE", [](CMO *c) { c->cmo_cf_reinv_type_given = 1; }, 3, 6},
        {"termination date", [](CMO *c) { c->cmo_terminate_date = 20560125; }, 3, 6},
        {"CF_REINV_NDAYS before the worker copy", [](CMO *c) { c->cmo_cf_reinv_ndays = 4, c->cmo_pool_worker_copy = 1; },
         9, 5},
        {"pool worker's copy", [](CMO *c) { c->cmo_pool_worker_copy = 1; }, 3, 6},
        {"pools wait alike", [](CMO *) {}, 3, 5},
        {"pools wait differently", [](CMO *) {}, 9, 6},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        CollatDeal d;
        monthly_clock(d.c);
        d.add(kPool1Update)->pi_reinv_days = 3;
        d.add(kPool1Update)->pi_reinv_days = (unsigned char)r.second_pool_days;
        double rates[] = {0.01, 0.02};
        ASSERT_EQ(d.deal.trapped([&] {
            cm_cluster_collat(d.c, 1, 1);
            d.c->cmo_cf_reinvestment_state = 2;
            d.c->cmo_vcashflow_reinv_rates = rates, d.c->cmo_n_cashflow_reinv_rates = 2;
            r.make(d.c);
            cmo_setup_collat_cf(d.c, 1);
        }),
                  0)
            << d.deal.msg();
        d.c->cmo_vcashflow_reinv_rates = nullptr, d.c->cmo_n_cashflow_reinv_rates = 0;
        EXPECT_EQ(d.c->cmo_cf_reinvestment_state, r.refined);
    }
}

// A GNMA or GNM2 pool's alternative factor, from 0.0005 on, gives the block
// its factor and balance (alternative factor x original balance); below it,
// or for another agency, the current factor holds.
TEST(CollatSetup, GnmaAlternativeFactor)
{
    struct Row {
        int agency;
        double alt, factor, balance;
    };
    const Row rows[] = {
        {0, 0.0004, 0.95, 9500000.0},   // below 0.0005: 0.95 x 10,000,000
        {0, 0.0005, 0.0005, 5000.0},    // 0.0005 x 10,000,000
        {7, 0.9, 0.9, 9000000.0},       // GNM2
        {1, 0.9, 0.95, 9500000.0},      // FNMA keeps its factor
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.agency);
        SCOPED_TRACE(r.alt);
        CollatDeal d;
        POOL_INFO *pip = d.add(kPool1Update);
        pip->pi_agency = r.agency;
        pip->pi_alt_factor = r.alt;
        MB mb{};
        ASSERT_EQ(d.deal.trapped([&] { cm_pi_to_mbs(d.c, pip, &mb); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(mb.mb_factor, r.factor);
        EXPECT_DOUBLE_EQ(mb.mb_balance, r.balance);
        EXPECT_DOUBLE_EQ(mb.mb_orig_balance, 10000000.0);
    }
}

// Growing 500 + 21 entries to 600 + 21 moves the last 16 entries to the
// last 16 places and leaves zeros where they were.
TEST(CalculatorMemory, TailKeepingGrowth)
{
    testsupport::OneRecordDeal deal("X");
    CMO *c = deal.cmop;
    const int64_t old_n = 521, new_n = 621;
    auto *v = (double *)norvasys_sizemalloc_exact(old_n * (int64_t)sizeof(double), &c->cmo_sys, nullptr);
    for (int i = 0; i < old_n; ++i) v[i] = i + 1;
    ASSERT_EQ(deal.trapped([&] {
        v = (double *)cmo_realloc_vect_copy_tail(c, v, old_n * 8, new_n * 8, 128);
    }),
              0)
        << deal.msg();
    for (int i = 0; i < 505; ++i) ASSERT_EQ(v[i], i + 1) << i;
    for (int i = 505; i < 605; ++i) ASSERT_EQ(v[i], 0.0) << i;
    for (int i = 605; i < 621; ++i) ASSERT_EQ(v[i], i - 100 + 1) << i; // old entries 505 .. 520
    norvasys_free(v, 0, &c->cmo_sys, nullptr);
}

// With cmo_keep_vect_tails a block's result vector keeps its tail at the end;
// its rate vector still grows plainly.
TEST(CalculatorMemory, BlocksKeepTailsWhenTheDealAsks)
{
    testsupport::OneRecordDeal deal("X");
    CMO *c = deal.cmop;
    c->cmo_max_cf_vectsize = 100;
    MB *mbp = nullptr;
    ASSERT_EQ(deal.trapped([&] { mbp = cmomb_alloc_realloc(c, nullptr, 2, 0); }), 0) << deal.msg();
    mbp->mb_vbalance[120] = 3.0; // the last of 100 + 21
    mbp->mb_vrate[120] = 4.0;
    c->cmo_keep_vect_tails = 1;
    c->cmo_max_cf_vectsize = 200;
    ASSERT_EQ(deal.trapped([&] { cmomb_alloc_realloc(c, mbp, 2, 0); }), 0) << deal.msg();
    EXPECT_EQ(mbp->mb_vbalance[220], 3.0);
    EXPECT_EQ(mbp->mb_vbalance[120], 0.0);
    EXPECT_EQ(mbp->mb_vrate[120], 4.0);
    EXPECT_EQ(mbp->mb_vrate[220], 0.0);
    cmo_mb_free(c, mbp, 0);
}

} // namespace
