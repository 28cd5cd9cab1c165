// Interest shortfalls of a period: the servicer compensation of a group's
// four kinds under one shared cap (a table of compensation kinds, caps and
// overrides), its trace and errors, and the prorata spread of what is
// passed on over a class tree by balance, by accrual and, on a ROOTLIST
// root, by the groups' own passed-on amounts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/rule_trace.h"
#include "engine/lang/cmopars.h"
#include "engine/period/cmopay_intshort.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/group_deal.h"

namespace {

using testsupport::GroupDeal;

using testsupport::trace_into;

// Run period 3 = collateral period 3. Group 1 begins the period with a
// collateral balance of 1000, collects a servicing fee of 100 and a cash
// flow of 500; its FULLPREPAY shortfall is 60 and its PARTPREPAY one 70.
struct ShortDeal : GroupDeal {
    GROUP_INTSHORT rec[2]{};
    std::vector<double> vshort[2];
    ShortDeal()
    {
        c->cmo_keep_collat_hist = 0;
        c->cmo_curper = 3;
        c->cmo_collatper = 3;
        GROUP &g1 = g[1];
        g1.group_mb.mb_vbalance[2] = 1000.0;
        g1.group_mb.mb_vbalance[3] = 900.0;
        g1.group_vservcash[3] = 100.0;
        g1.group_mb.mb_vservfeeamt[3] = 100.0;
        g1.group_mb.mb_vcashflow[3] = 500.0;
        g1.group_own_intshort = 1;
        const double amounts[2] = {60.0, 70.0};
        for (int k = 0; k < 2; k++) {
            vshort[k].assign(10, 0.0);
            vshort[k][3] = amounts[k];
            rec[k].gis_kind = k;
            rec[k].gis_comp = GIS_COMPENSATE;
            rec[k].gis_sub = 1;
            rec[k].gis_vshort = vshort[k].data();
            rec[k].gis_nvshort = (int32_t)vshort[k].size();
            g1.group_intshort[k] = &rec[k];
        }
    }
    ~ShortDeal()
    {
        for (GROUP &gr : g)
            for (GROUP_INTSHORT *&isp : gr.group_intshort) isp = nullptr;
        c->cmo_collat_cf_ovrp = nullptr;
        c->cmo_dbg_io_fcnp = nullptr;
        c->cmo_dbg_on = 0;
    }
};

TEST(IntShortGroup, CompensationSharesOneCapInKindOrder)
{
    struct Row {
        const char *what;
        int comp;           // GIS_* of both records
        int sub;            // 1 PRO_RATA, 0 SUBORDINATED
        int own;            // group_own_intshort
        double pct;         // the PCT rate
        int ovr;            // 0 none, 1 cap 0, 2 no compensation (cash flow reduced)
        double comp_amt;    // group_intshort_comp
        double nsints[2];   // group_nsints FULLPREPAY, PARTPREPAY
        double cashflow;    // the group's cash flow of the period after the step
    };
    const Row rows[] = {
        // Fee 100: FULLPREPAY 60 compensated whole, PARTPREPAY gets the
        // remaining 40 and passes on 70 - 40 = 30; the cash flow loses 30.
        {"COMPENSATE", GIS_COMPENSATE, 1, 1, 0, 0, 100.0, {0.0, 30.0}, 470.0},
        {"ALL_COMPENSATE", GIS_ALL_COMPENSATE, 1, 1, 0, 0, 0.0, {0.0, 0.0}, 500.0},
        {"NO_COMPENSATE", GIS_NO_COMPENSATE, 1, 1, 0, 0, 0.0, {60.0, 70.0}, 370.0},
        // An override cap of 0 leaves the whole shortfall uncompensated.
        {"override cap 0", GIS_COMPENSATE, 1, 1, 0, 1, 0.0, {60.0, 70.0}, 370.0},
        {"override forbids compensation", GIS_COMPENSATE, 1, 1, 0, 2, 0.0, {60.0, 70.0}, 370.0},
        // SUBORDINATED: compensated as before, nothing reaches the classes.
        {"SUBORDINATED", GIS_COMPENSATE, 0, 1, 0, 0, 100.0, {0.0, 0.0}, 470.0},
        // PCT 6: cap 1000 x 6 / 1200 = 5, FULLPREPAY passes on 55, PARTPREPAY 70.
        {"PCT", GIS_PCT, 1, 1, 6.0, 0, 5.0, {55.0, 70.0}, 375.0},
        // A group that does not handle its shortfalls only loses the cash.
        {"not the group's own", GIS_COMPENSATE, 1, 0, 0, 0, 0.0, {0.0, 0.0}, 370.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ShortDeal d;
        GROUP &g1 = d.g[1];
        CM_CF_OVERRIDE ovr{};
        if (r.ovr == 1) ovr.cfo_comp_cap = 0.0, ovr.cfo_reduce_cf = 1, d.c->cmo_collat_cf_ovrp = &ovr;
        if (r.ovr == 2) ovr.cfo_comp_cap = -1.0, ovr.cfo_no_compensate = 1, ovr.cfo_reduce_cf = 1, d.c->cmo_collat_cf_ovrp = &ovr;
        g1.group_own_intshort = (unsigned char)r.own;
        g1.group_nsints[0] = g1.group_nsints[1] = 999.0; // rebuilt by the step
        g1.group_intshort_comp = 999.0;
        for (GROUP_INTSHORT &rec : d.rec) rec.gis_comp = (signed char)r.comp, rec.gis_sub = (unsigned char)r.sub, rec.gis_pct = r.pct;
        ASSERT_EQ(d.deal.trapped([&] { cm_handle_intshorts_group(d.c, 1); }), 0) << d.deal.msg();
        EXPECT_NEAR(g1.group_intshort_comp, r.comp_amt, 1e-9);
        EXPECT_NEAR(g1.group_nsints[0], r.nsints[0], 1e-9);
        EXPECT_NEAR(g1.group_nsints[1], r.nsints[1], 1e-9);
        EXPECT_EQ(g1.group_nsints[2], 0.0);
        EXPECT_NEAR(g1.group_mb.mb_vcashflow[3], r.cashflow, 1e-9);
    }
}

TEST(IntShortGroup, TraceOverrideErrorAndNegativeShortfalls)
{
    {
        ShortDeal d;
        std::string trace;
        trace_into(d.c, trace);
        ASSERT_EQ(d.deal.trapped([&] { cm_handle_intshort_tree(d.c, 0); }), 0) << d.deal.msg();
        EXPECT_NE(trace.find("\nINTS  $ 100.00 Servicer Compensation for interest shortfall.\n"), std::string::npos)
            << trace;
        EXPECT_DOUBLE_EQ(d.g[1].group_nsints[1], 30.0);
    }
    {
        // An override that neither compensates nor reduces the cash flow.
        ShortDeal d;
        CM_CF_OVERRIDE ovr{};
        ovr.cfo_no_compensate = 1;
        d.c->cmo_collat_cf_ovrp = &ovr;
        EXPECT_NE(d.deal.trapped([&] { cm_handle_intshorts_group(d.c, 1); }), 0);
        EXPECT_EQ(d.deal.msg(), "CALC_ONE_INTSHORT: Can't compensate because cf's already decr");
    }
    // A negative PRO_RATA shortfall is passed on as it stands unless the
    // override's fourth flag drops it.
    for (int drop = 0; drop <= 1; drop++) {
        SCOPED_TRACE(drop);
        ShortDeal d;
        d.vshort[0][3] = -20.0;
        d.vshort[1][3] = 0.0;
        CM_CF_OVERRIDE ovr{};
        ovr.cfo_comp_cap = -1.0;
        ovr.cfo_reduce_cf = 1;
        ovr.cfo_drop_negative = (unsigned char)drop;
        d.c->cmo_collat_cf_ovrp = &ovr;
        ASSERT_EQ(d.deal.trapped([&] { cm_handle_intshorts_group(d.c, 1); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(d.g[1].group_nsints[0], drop ? 0.0 : -20.0);
        EXPECT_DOUBLE_EQ(d.g[1].group_mb.mb_vcashflow[3], drop ? 500.0 : 520.0);
        EXPECT_EQ(d.g[1].group_intshort_comp, 0.0);
    }
    {
        ShortDeal d;
        EXPECT_NE(d.deal.trapped([&] { cm_handle_intshorts_group(d.c, 7); }), 0);
    }
}

// ROOT over SEN (A1 500, A2 100) and SUB (B 400), balances as the bases.
struct TreeDeal : GroupDeal {
    BLOCK a1{}, a2{}, b{};
    CLASS root{}, sen{}, sub{};
    BLOCK *senblk[2] = {&a1, &a2};
    BLOCK *subblk[1] = {&b};
    CLASS *subs[2] = {&sen, &sub};
    TreeDeal()
    {
        struct B {
            BLOCK *bp;
            int no;
            double bal, topay;
        } blocks[] = {{&a1, 1, 500.0, 5.0}, {&a2, 2, 100.0, 3.0}, {&b, 3, 400.0, 2.0}};
        for (const B &x : blocks) {
            x.bp->pb_blockno = x.no;
            x.bp->pb_balance = x.bal;
            x.bp->pb_int_topay = x.topay;
            x.bp->pb_counts_for_support = TRANCHE_DECL_RECORD;
        }
        a1.pb_classp = a2.pb_classp = &sen;
        b.pb_classp = &sub;
        sen.class_vblkp = senblk, sen.class_nblocks = 2, sen.class_bal = 600.0;
        sub.class_vblkp = subblk, sub.class_nblocks = 1, sub.class_bal = 400.0;
        root.class_vsubp = subs, root.class_n_subclasses = 2, root.class_bal = 1000.0;
        snprintf(sen.class_name, sizeof sen.class_name, "SEN");
        snprintf(sub.class_name, sizeof sub.class_name, "SUB");
        for (CLASS *cp : {&root, &sen, &sub}) {
            cp->class_ns_intshort_base = CM_INTSHORT_BASE_BALANCE;
            // No payback of the NSINT kinds: the blocks book no shortfall.
            for (int k = 5; k <= 8; k++) cp->class_shortfalls_payback[k] = 2;
        }
    }
    ~TreeDeal()
    {
        c->cmo_dbg_io_fcnp = nullptr;
        c->cmo_dbg_on = 0;
    }
};

TEST(IntShortTree, ProrataByBalanceAndByAccrual)
{
    {
        // 30 of PARTPREPAY by balance: SEN 600/1000 = 18, SUB 12; A1
        // 500/600 x 18 = 15, A2 3, B 12.
        TreeDeal d;
        std::string trace;
        trace_into(d.c, trace);
        ASSERT_EQ(d.deal.trapped([&] { cm_allocate_nsints_tree(d.c, &d.root, 1, 30.0); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(d.a1.pb_cur_nsints[1], 15.0);
        EXPECT_DOUBLE_EQ(d.a2.pb_cur_nsints[1], 3.0);
        EXPECT_DOUBLE_EQ(d.b.pb_cur_nsints[1], 12.0);
        EXPECT_EQ(d.a1.pb_has_cur_nsints, 1);
        EXPECT_DOUBLE_EQ(d.a1.pb_nsints_total, 15.0);
        EXPECT_DOUBLE_EQ(d.a1.pb_int_topay, 5.0 - 15.0);
        EXPECT_DOUBLE_EQ(d.b.pb_int_topay, 2.0 - 12.0);
        EXPECT_NE(trace.find("Int   Class SEN NSINTS (PARTPREPAY) amt $ 18.00 deducted\n"), std::string::npos) << trace;
        EXPECT_NE(trace.find("Int   Block 1 NSINTS (PARTPREPAY) $ amt 15.00 deducted\n"), std::string::npos) << trace;
        // A second kind adds to the block's total and keeps the first.
        ASSERT_EQ(d.deal.trapped([&] { cm_allocate_nsints_tree(d.c, &d.root, 2, 10.0); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(d.a1.pb_cur_nsints[1], 15.0);
        EXPECT_DOUBLE_EQ(d.a1.pb_cur_nsints[2], 5.0);
        EXPECT_DOUBLE_EQ(d.a1.pb_nsints_total, 20.0);
    }
    {
        // By accrual: SEN's accrual 5 + 3 = 8 less an adjustment of 2 gives
        // 6, SUB's 2: 16 splits 12 / 4; inside SEN the blocks take 5/6 and
        // 3/6 of 12 (the adjusted total is the blocks' divisor too).
        TreeDeal d;
        for (CLASS *cp : {&d.root, &d.sen, &d.sub}) cp->class_ns_intshort_base = CM_INTSHORT_BASE_ACCRUAL;
        d.sen.class_accrual_adj = 2.0;
        // The root's own accrual base: its block list is empty, so it is
        // set through the adjustment: 0 - (-8) = 8.
        d.root.class_accrual_adj = -8.0;
        ASSERT_EQ(d.deal.trapped([&] { cm_allocate_nsints_tree(d.c, &d.root, 0, 16.0); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(d.b.pb_cur_nsints[0], 4.0);
        EXPECT_DOUBLE_EQ(d.a1.pb_cur_nsints[0], 12.0 * 5.0 / 6.0);
        EXPECT_DOUBLE_EQ(d.a2.pb_cur_nsints[0], 12.0 * 3.0 / 6.0);
    }
    {
        // An amount within 0.00005 moves nothing.
        TreeDeal d;
        ASSERT_EQ(d.deal.trapped([&] { cm_allocate_nsints_tree(d.c, &d.root, 1, 0.00005); }), 0);
        EXPECT_EQ(d.a1.pb_has_cur_nsints, 0);
        EXPECT_EQ(d.a1.pb_nsints_total, 0.0);
    }
}

TEST(IntShortTree, PortionPaybackBooksTheFormulasShareOfTheShortfall)
{
    // SEN pays PARTPREPAY back by PORTION with the formula 0.4, SUB not at
    // all. 30 by balance: A1 15, A2 3, B 12 deducted as before; A1 books
    // 15 x 0.4 = 6 and A2 3 x 0.4 = 1.2 of shortfall, B none.
    TreeDeal d;
    d.sen.class_shortfalls_payback[6] = 3;
    ASSERT_EQ(d.deal.trapped([&] {
        d.sen.class_portion_exprno[6] = (uint8_t)cm_store_arg_expr(d.c, cm_pars_expr_str(d.c, "0.4"));
    }),
              0)
        << d.deal.msg();
    ASSERT_EQ(d.deal.trapped([&] { cm_allocate_nsints_tree(d.c, &d.root, 1, 30.0); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.a1.pb_cur_nsints[1], 15.0);
    EXPECT_DOUBLE_EQ(d.b.pb_cur_nsints[1], 12.0);
    EXPECT_NEAR(d.a1.pb_cur_shortfall[6], 6.0, 1e-12);
    EXPECT_NEAR(d.a1.pb_accum_shortfall[6], 6.0, 1e-12);
    EXPECT_NEAR(d.a2.pb_cur_shortfall[6], 1.2, 1e-12);
    EXPECT_EQ(d.b.pb_cur_shortfall[6], 0.0);
}

TEST(IntShortTree, RootListTakesTheGroupsAmounts)
{
    // The root is a ROOTLIST: SEN takes group 1's 7 and SUB group 2's 3,
    // whatever the classes' balances and the amount handed to the root.
    TreeDeal d;
    d.root.class_distrib_class = 4;
    d.g[1].group_nsints[3] = 7.0;
    d.g[2].group_nsints[3] = 3.0;
    ASSERT_EQ(d.deal.trapped([&] { cm_allocate_nsints_tree(d.c, &d.root, 3, 0.0); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.a1.pb_cur_nsints[3], 7.0 * 500.0 / 600.0);
    EXPECT_DOUBLE_EQ(d.a2.pb_cur_nsints[3], 7.0 * 100.0 / 600.0);
    EXPECT_DOUBLE_EQ(d.b.pb_cur_nsints[3], 3.0);
}

TEST(IntShortTree, Errors)
{
    TreeDeal d;
    EXPECT_NE(d.deal.trapped([&] { cm_allocate_nsints_tree(d.c, nullptr, 0, 5.0); }), 0);
    EXPECT_EQ(d.deal.msg(), "CM_ALLOCATE_NSINTS_TREE: Attempt to distribute interest shortfall$, but class ptr is NULL.  "
                            "Perhaps CLASS tree not yet set up.");
    d.root.class_ns_intshort_base = 9;
    EXPECT_NE(d.deal.trapped([&] { cm_allocate_nsints_tree(d.c, &d.root, 0, 5.0); }), 0);
    EXPECT_EQ(d.deal.msg(), "Bad class_ns_intshort_base");
}

} // namespace
