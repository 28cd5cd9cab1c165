// The collateral run set-up on the thin database's pool: the host's
// remaining term, the features refused for the deals that have them, the
// GNMA alternative factor of the calculator block, and the tail-keeping
// growth of calculator vectors.
#include <gtest/gtest.h>

#include <string>

#include "calc/cmbs.h"
#include "engine/model/cmocollat_setup.h"
#include "engine/model/cmombs_mem.h"
#include "engine/model/cmopi_to_mbs.h"
#include "engine/parse/cmocollat.h"
#include "engine/parse/cmocollat_later.h"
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

// Set-up steps not built yet stop the deals that need them with a message.
TEST(CollatSetup, FeaturesNotBuiltAreRefused)
{
    struct Row {
        const char *what;
        void (*make)(CMO *);
        const char *msg;
    };
    static int holdback_stand_in;
    const Row rows[] = {
        {"clean-up holdback", [](CMO *c) { c->cmo_ccp_holdbackp = (CCP_HOLDBACK *)&holdback_stand_in; },
         "cmo_setup_collat_cf: clean-up-call holdbacks: not yet supported"},
        {"reinvestment collateral", [](CMO *c) { c->cmo_n_reinv_pips = 1; },
         "cmo_setup_collat_cf: reinvestment collateral: not yet supported"},
        {"deal tree", [](CMO *c) { c->cmo_next_tree_cmop = c; },
         "cmo_setup_collat_cf: the other deals of a deal tree: not yet supported"},
        {"quarterly deal", [](CMO *c) { c->cmo_dealclock.dealclock_payfreq = 3; },
         "cm_calc_nonmonthly_remterm_ext: not yet supported"},
        {"WAL principal", [](CMO *c) { c->cmo_coll_need_bits = 0x10000; },
         "cmo_setup_collat_cf: the group vectors kept under deal switches: not yet supported"},
        {"remaining terms", [](CMO *c) { c->cmo_coll_need_bits = 0x2; },
         "cmo_setup_collat_cf: the group vectors kept under deal switches: not yet supported"},
        {"student loans", [](CMO *c) { c->cmo_has_student_loans = 1; },
         "cmo_setup_collat_cf: the group vectors kept under deal switches: not yet supported"},
        {"less than monthly block", [](CMO *c) { c->cmo_less_than_monthly_payer = 1; },
         "cm_calc_nonmonthly_remterm_ext: not yet supported"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        CollatDeal d;
        d.add(kPool1Update);
        ASSERT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, 1, 1); }), 0) << d.deal.msg();
        r.make(d.c);
        EXPECT_NE(d.deal.trapped([&] { cmo_setup_collat_cf(d.c, 1); }), 0);
        EXPECT_NE(d.deal.msg().find(r.msg), std::string::npos) << d.deal.msg();
        d.c->cmo_ccp_holdbackp = nullptr;
        d.c->cmo_next_tree_cmop = nullptr;
        d.c->cmo_n_reinv_pips = 0;
    }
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
