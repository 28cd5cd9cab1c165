// Stored tranche cash flows for the statistics: the field rules that
// combine and strip tranche-period records, and the utility MB built from a
// result store written record by record.
//
// Expected values are worked by hand from the field rules: which fields a
// share scales for each tranche class, how averaged fields are weighted and
// divided back, and what a combination of two tranches holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/lang/cmodeclare.h"
#include "engine/results/cmodskio.h"
#include "engine/reftab/cmocurrency.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/qelm_stats.h"
#include "engine/calc/cmbs.h"
#include "engine/results/cmostats.h"
#include "engine/clock/cmotr_hist.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/cmobts.h"
#include "engine/lang/cmopars.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmothread_svc.h"
#include "support/deal_record.h"
#include "support/fixture_run.h"
#include "support/forex_set_double.h"
#include "support/thin_figures.h"
#include "sys/commutil_mem.h"

namespace {

using testsupport::OneRecordDeal;

// "0,4,12-14" -> {0, 4, 12, 13, 14}.
std::set<int> fields(const std::string &list)
{
    std::set<int> out;
    std::stringstream ss(list);
    std::string item;
    while (std::getline(ss, item, ',')) {
        if (item.empty()) continue;
        const size_t dash = item.find('-');
        const int lo = std::stoi(item.substr(0, dash));
        const int hi = dash == std::string::npos ? lo : std::stoi(item.substr(dash + 1));
        for (int f = lo; f <= hi; f++) out.insert(f);
    }
    return out;
}

TEST(UtilmbFieldRules, AccumulateOneField)
{
    OneRecordDeal deal{""};
    struct Row {
        int mode, field;
        double acc, x, x3, wb, wn, want;
    } rows[] = {
        // Combination (mode 0).
        {0, 0, 1, 2, 0, 10, 20, 3},      // plain sum
        {0, 19, 1, 2, 0, 10, 20, 3},     // field 19 sums in a combination
        {0, 22, 1, 4, 0, 0.5, 20, 3},    // previous-balance weight
        {0, 86, 1, 0.2, 10, 7, 20, 3},   // current balance (field 3) weight
        {0, 89, 0, 3, 0, 10, 2, 6},      // previous-notional weight
        {0, 90, 1, 3, 0, 10, 2, 7},
        {0, 92, 0.5, 3, 0, 10, 2, 6.5},
        {0, 23, 5, 3, 0, 10, 20, 5},     // maximum, kept
        {0, 23, 2, 3, 0, 10, 20, 3},     // maximum, taken
        // Derived scenarios (mode 1).
        {1, 19, 1, 2, 0, 10, 20, 21},
        {1, 22, 1, 2, 0, 10, 20, 21},
        {1, 86, 1, 0.2, 10, 7, 20, 1.2}, // a plain sum there
        {1, 89, 1, 3, 0, 10, 2, 4},
        {1, 23, 2, 3, 0, 10, 20, 3},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(::testing::Message() << "mode " << r.mode << " field " << r.field);
        double acc[DSKIOT_NFIELDS] = {}, x[DSKIOT_NFIELDS] = {};
        acc[r.field] = r.acc;
        x[r.field] = r.x;
        if (r.field != 3) x[3] = r.x3;
        cmo_accum_comp_dskiofld(deal.cmop, r.mode, r.field, acc, x, r.wb, r.wn);
        EXPECT_DOUBLE_EQ(acc[r.field], r.want);
        for (int f = 0; f < DSKIOT_NFIELDS; f++) {
            if (f != r.field) {
                EXPECT_EQ(acc[f], 0.0) << f;
            }
        }
    }
}

TEST(UtilmbFieldRules, DivideTheWeightedFieldsBack)
{
    OneRecordDeal deal{""};
    struct Row {
        int mode;
        double tb, tn, a90;
        double want19, want22, want86, want89, want90, want92;
    } rows[] = {
        // 86 over the combined current balance 200; 22 over TB; 89, 90, 92
        // over TN; 90 then rounded: 10/4 = 2.5 -> 2, 10.2/4 = 2.55 -> 3.
        {0, 100, 4, 10.0, 50, 0.5, 0.05, 0.5, 2, 1.5},
        {0, 100, 4, 10.2, 50, 0.5, 0.05, 0.5, 3, 1.5},
        // No combined previous balance: only field 86 is divided.
        {0, 0, 4, 10.0, 50, 50, 0.05, 2, 10, 6},
        // No combined notional: the notional-weighted sums stay as they
        // are (no division by zero); 90 is still rounded.
        {0, 100, 0, 10.2, 50, 0.5, 0.05, 2, 10, 6},
        // Derived scenarios: 19 and 22 over TB, nothing else.
        {1, 100, 4, 10.0, 0.5, 0.5, 10, 2, 10, 6},
        {1, 0, 4, 10.0, 50, 50, 10, 2, 10, 6},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(::testing::Message() << "mode " << r.mode << " tb " << r.tb << " a90 " << r.a90);
        double a[DSKIOT_NFIELDS] = {};
        a[3] = 200, a[19] = 50, a[22] = 50, a[86] = 10, a[89] = 2, a[90] = r.a90, a[92] = 6;
        cmo_waccum_dskioflds(deal.cmop, r.mode, a, r.tb, r.tn);
        EXPECT_DOUBLE_EQ(a[19], r.want19);
        EXPECT_DOUBLE_EQ(a[22], r.want22);
        EXPECT_DOUBLE_EQ(a[86], r.want86);
        EXPECT_DOUBLE_EQ(a[89], r.want89);
        EXPECT_DOUBLE_EQ(a[90], r.want90);
        EXPECT_DOUBLE_EQ(a[92], r.want92);
        EXPECT_EQ(a[3], 200.0);
    }
}

// Every field of a record f + 1, shares P 2, I 3, B 5, N 7: each field is
// scaled by the share its class names for it, or left as it is.
TEST(UtilmbFieldRules, StripByTrancheClass)
{
    OneRecordDeal deal{""};
    CREDIT_ENHANCEMENT credit_rec{};
    EXPENSE expense_rec{};
    CREDIT_ENHANCEMENT *credit = &credit_rec;
    EXPENSE *expense = &expense_rec;
    struct Row {
        const char *what;
        int kind;
        bool credit, expense;
        const char *p, *i, *b, *n;
    } rows[] = {
        {"regular", 0, false, false, "0,4,6,12-14,16-18,26-28,33,87,88",
         "1,5,7-10,19,20,24,25,29-32,34,35,37,38", "3,85", "11,15"},
        {"combination kind", TRANCHE_KIND_COMBO, false, false, "0,4,6,12-14,16-18,26-28,33,87,88",
         "1,5,7-10,19,20,24,25,29-32,34,35,37,38", "3,85", "11,15"},
        {"collateral", TRANCHE_KIND_COLLAT, false, false,
         "0,4,8,9,12,15-17,27,38,40,43-51,53-57,59,61-63,65,67,74,75,79-82",
         "1,5-7,10,18-26,28-31,33-35,37,39,41,42,58,60,64,66,68-70,72,73,76,78,83,84", "3,11,13,14,36,52,85", ""},
        {"collateral before credit", TRANCHE_KIND_XRS_COLLAT, true, true,
         "0,4,8,9,12,15-17,27,38,40,43-51,53-57,59,61-63,65,67,74,75,79-82",
         "1,5-7,10,18-26,28-31,33-35,37,39,41,42,58,60,64,66,68-70,72,73,76,78,83,84", "3,11,13,14,36,52,85", ""},
        {"collateral above 99", TRANCHE_KIND_COLLAT_NET, false, false,
         "0,4,8,9,12,15-17,27,38,40,43-51,53-57,59,61-63,65,67,74,75,79-82",
         "1,5-7,10,18-26,28-31,33-35,37,39,41,42,58,60,64,66,68-70,72,73,76,78,83,84", "3,11,13,14,36,52,85", ""},
        {"credit before expense", 0, true, true, "", "0-2,4,6-9,12,13,16,18-20,37,38", "3,11,14,17", ""},
        {"expense", TRANCHE_KIND_EXPENSE, false, true, "", "1,4,6", "3", ""},
        {"kind 8", TRANCHE_KIND_SYMVAR, false, false, "", "", "", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        TRANCHE tr{};
        tr.t_kind = (signed char)r.kind;
        tr.t_credit = r.credit ? credit : nullptr;
        tr.t_expensep = r.expense ? expense : nullptr;
        double rec[DSKIOT_NFIELDS];
        for (int f = 0; f < DSKIOT_NFIELDS; f++) rec[f] = f + 1;
        cmo_strip_dskiot_cf(deal.cmop, &tr, rec, 2, 3, 5, 7);
        std::map<int, double> factor;
        for (int f : fields(r.p)) factor[f] = 2;
        for (int f : fields(r.i)) factor[f] = 3;
        for (int f : fields(r.b)) factor[f] = 5;
        for (int f : fields(r.n)) factor[f] = 7;
        for (int f = 0; f < DSKIOT_NFIELDS; f++) {
            const double want = (f + 1) * (factor.count(f) ? factor[f] : 1.0);
            EXPECT_EQ(rec[f], want) << "field " << f;
        }
        EXPECT_EQ(rec[93], 94.0);
    }
}

// A deal of four tranches over six run periods, each period's record
// written into the result store: A and B regular, C the combination of A
// (principal share 0.5, no interest share) and B (whole principal, half
// the interest), D a collateral tranche (kind 4) whose stored cash flow
// differs from principal plus interest. Blocks pay on the 25th, period 1
// in February 2020.
struct StoreDeal {
    OneRecordDeal deal{""};
    CMO *cmop = deal.cmop;
    TRANCHE tr[5]{};
    BLOCK blk[3]{};
    BLOCK_REF ent[3]{};
    TR_COMPONENT comp[2]{};
    BUSINESSDAY following{};
    QELM handle{};
    static constexpr int kLast = 6;
    int last;

    // Field f of tranche t at period p; the rule fields are set apart.
    static void fill(int t, int p, double *r)
    {
        std::fill(r, r + DSKIOT_NFIELDS, 0.0);
        for (int f = 0; f < DSKIOT_NFIELDS; f++) r[f] = t * 1000 + f + 0.01 * p;
        if (t == 1) {
            r[0] = 100 + p, r[1] = 10 + p, r[3] = 1000 - 100 * p, r[11] = 500 - 10 * p;
            r[22] = 2 + p, r[23] = p, r[86] = 0.1 * p, r[89] = 1 + p, r[90] = 3, r[92] = 4;
        } else if (t == 2) {
            r[0] = 200 + 2 * p, r[1] = 20 + 2 * p, r[3] = 2000 - 200 * p, r[11] = 800 - 20 * p;
            r[22] = 5, r[23] = 7 - p, r[86] = 0.2, r[89] = 2, r[90] = 4.6, r[92] = 6;
        } else if (t == 4) {
            r[0] = 40 + p, r[1] = 4 + p, r[3] = 400 - 40 * p;
        }
        r[2] = r[0] + r[1] + (t == 4 ? 1.0 : 0.0);
    }

    explicit StoreDeal(int last_period = kLast) : last(last_period)
    {
        const char *names[4] = {"A", "B", "C", "D"};
        for (int i = 0; i < 5; i++) {
            tr[i].t_trancheno = (int16_t)i;
            tr[i].t_next = i < 4 ? &tr[i + 1] : nullptr;
            tr[i].t_release_date = 99999999;
            if (i > 0) snprintf(tr[i].t_name, sizeof tr[i].t_name, "%s", names[i - 1]);
            tr[i].t_entitled_per = 1;
        }
        for (int b = 0; b < 3; b++) {
            blk[b].pb_stage.stage_next_date = 20200225;
            blk[b].pb_stage.stage_pay_dd = 25;
            blk[b].pb_stage.stage_freq_mos = 1;
            blk[b].pb_firstpay_curper = 1;
            blk[b].pb_firstpay_date = 20200225;
            blk[b].pb_next = b < 2 ? &blk[b + 1] : nullptr;
            ent[b].trblk_blkp = &blk[b];
        }
        tr[1].t_block_list = &ent[0];
        tr[2].t_block_list = &ent[1];
        tr[4].t_block_list = &ent[2];
        tr[1].t_origbal = 1000, tr[2].t_origbal = 2000, tr[3].t_origbal = 2500, tr[4].t_origbal = 400;
        tr[3].t_kind = TRANCHE_KIND_COMBO;
        tr[3].t_components = &comp[0];
        comp[0] = {&comp[1], &tr[1], 0.5, 0.0};
        comp[1] = {nullptr, &tr[2], 1.0, 0.5};
        tr[4].t_kind = TRANCHE_KIND_COLLAT;
        // B's block pays on the following business day.
        following.bday_method = BDAY_FOLLOWING;
        blk[1].pb_stage.stage_businessdayp = &following;

        cmop->cmo_first_trp = &tr[0];
        cmop->cmo_first_blkp = &blk[0];
        cmop->cmo_ntranches = 4;
        make_vtranches(cmop);
        cmop->cmo_settle_date = 20200130;
        cmop->cmo_curper_anchor_date = 20200225;
        cmop->cmo_deal_paydd = 25;
        cmop->cmo_deal_pay_dd = 25;
        cmop->cmo_run_first_period = 1;
        cmop->cmo_run_last_period = last;
        cmop->cmo_collat_nper = last - 1;
        cmop->cmo_max_cf_vectsize = last > 480 ? last : 480;
        cmop->cmo_where_is_matriarch = cmop;
        cmop->cmo_assoc_qelmp = &handle;
        handle.qelm_magic = QELM_MAGIC;
        handle.qelm_cmop = cmop;
        set_pay_tranches_where_to_diskio(cmop);
        // The host asks for the optional vectors, so that the store keeps
        // the fields the combination rules act on.
        for (int code = 0; code <= 44; code++) cmop->cmo_vect_requested[code] = 1;
        cmop->cmo_vect_requested[127] = 1;
        cmop->cmo_dskio_ith_scenario = 0;
        cmop->cmo_dskio_last_coup = 0;
        // The store keeps at most its longest run; later periods read as
        // nothing paid.
        const int stored = std::min(last, (int)CMO_DSKIO_MAX_NPER);
        EXPECT_EQ(deal.trapped([&] { cm_init_cmoio(cmop, 0, nullptr); }), 0) << msg();
        for (int t = 1; t <= 4; t++)
            for (int p = 0; p <= stored; p++) {
                fill(t, p, cmop->cmo_dskiot);
                cm_write_tranche(cmop, t, p);
            }
        cmop->cmo_dskio_last_coup = stored;
        cmop->cmo_run_last_period = last;
        cm_save_restore_cmo_scenario_info(cmop, 0, 1);
    }
    ~StoreDeal()
    {
        cm_free_v_scen_dskiop(cmop);
        for (TRANCHE &t : tr) t.t_components = nullptr;
        cmop->cmo_first_trp = nullptr;
        cmop->cmo_first_blkp = nullptr;
        cm_free_declared_tranches(cmop);
        cmop->cmo_assoc_qelmp = nullptr;
    }
    std::string msg() const { return cm_cmoerrp(cmop)->cmoerr_msgbuf; }

    MB *make(int t, int flags, double face, double pp, double pi, double *fracp)
    {
        MB *mbp = nullptr;
        const int rc = deal.trapped([&] { mbp = cmo_make_tranche_utilmb(cmop, t, flags, nullptr, fracp, face, pp, pi); });
        EXPECT_EQ(rc, 0) << msg();
        return mbp;
    }
};

TEST(UtilmbStore, PlainAndStrippedTranches)
{
    StoreDeal d;
    double r[DSKIOT_NFIELDS];
    struct Row {
        const char *what;
        int t;
        double face, pp, pi;
        double frac, pshare, ishare, bshare;
        bool stored_cf;
    } rows[] = {
        {"A whole", 1, 0.0, 100, 100, 1.0, 1, 1, 1, false},
        {"A half held", 1, 500.0, 100, 100, 0.5, 1, 1, 1, false},
        {"A interest only keeps the balance", 1, 0.0, 0, 100, 1.0, 0, 1, 1, false},
        {"A principal half, interest quarter", 1, 0.0, 50, 25, 1.0, 0.5, 0.25, 0.5, false},
        {"D interest only, stored cash flow", 4, 0.0, 0, 100, 1.0, 0, 1, 1, true},
        {"D whole", 4, 0.0, 100, 100, 1.0, 1, 1, 1, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        double frac = -1;
        MB *mbp = d.make(row.t, 0, row.face, row.pp, row.pi, &frac);
        ASSERT_NE(mbp, nullptr);
        EXPECT_DOUBLE_EQ(frac, row.frac);
        EXPECT_EQ(d.cmop->cmo_utilmb_length, StoreDeal::kLast);
        EXPECT_EQ(d.cmop->cmo_utilmb_first_period, 1);
        for (int i = 0; i <= StoreDeal::kLast; i++) {
            SCOPED_TRACE(i);
            StoreDeal::fill(row.t, i, r);
            const double p = i ? row.frac * row.pshare * r[0] : 0, in = i ? row.frac * row.ishare * r[1] : 0;
            EXPECT_DOUBLE_EQ(mbp->mb_vprincipal[i], p);
            EXPECT_DOUBLE_EQ(mbp->mb_vinterest[i], in);
            EXPECT_DOUBLE_EQ(mbp->mb_vcashflow[i], !i ? 0 : row.stored_cf ? row.frac * r[2] : p + in);
            EXPECT_DOUBLE_EQ(mbp->mb_vbalance[i], row.frac * row.bshare * r[3]);
        }
        StoreDeal::fill(row.t, 0, r);
        EXPECT_DOUBLE_EQ(mbp->mb_balance, row.frac * row.bshare * r[3]);
        EXPECT_DOUBLE_EQ(mbp->mb_factor, r[3] / d.tr[row.t].t_origbal);
    }
}

// C = 0.5 of A's principal and balance, none of its interest or notional,
// and all of B's principal and balance with half its interest and notional.
TEST(UtilmbStore, CombinationOfTwoTranches)
{
    StoreDeal d;
    double frac = 0;
    MB *mbp = d.make(3, 0, 0.0, 100, 100, &frac);
    ASSERT_NE(mbp, nullptr);
    for (int i = 0; i <= StoreDeal::kLast; i++) {
        SCOPED_TRACE(i);
        const double a3 = 0.5 * (1000 - 100 * i), b3 = 2000 - 200 * i;
        const double f0 = 0.5 * (100 + i) + 200 + 2 * i, f1 = 0.5 * (20 + 2 * i);
        EXPECT_DOUBLE_EQ(mbp->mb_vprincipal[i], i ? f0 : 0);
        EXPECT_DOUBLE_EQ(mbp->mb_vinterest[i], i ? f1 : 0);
        EXPECT_DOUBLE_EQ(mbp->mb_vcashflow[i], i ? f0 + f1 : 0);
        EXPECT_DOUBLE_EQ(mbp->mb_vbalance[i], a3 + b3);
        // The record as the last element left it.
    }
    // The combined record of the last period: averaged fields weighted by
    // the stripped components' previous balances (period 5), current
    // balances and previous notionals (field 92 is not kept by the store).
    const double *r = d.cmop->cmo_dskiot;
    const int p = StoreDeal::kLast;
    const double pa3 = 0.5 * (1000 - 100 * (p - 1)), pb3 = 2000 - 200 * (p - 1);
    const double a3 = 0.5 * (1000 - 100 * p), b3 = 2000 - 200 * p;
    EXPECT_DOUBLE_EQ(r[3], a3 + b3);
    EXPECT_DOUBLE_EQ(r[11], 0.5 * (800 - 20 * p));
    EXPECT_DOUBLE_EQ(r[2], r[0] + r[1]);
    EXPECT_NEAR(r[22], (pa3 * (2 + p) + pb3 * 5) / (pa3 + pb3), 1e-12);
    EXPECT_DOUBLE_EQ(r[23], 6); // max(6, 7 - 6)
    EXPECT_NEAR(r[86], (a3 * 0.1 * p + b3 * 0.2) / (a3 + b3), 1e-12);
    EXPECT_NEAR(r[89], 2, 1e-12);  // only B has a notional
    EXPECT_EQ(r[90], 5.0);         // 4.6 rounded
    // An amount field sums the shares of the class: field 4 is principal.
    EXPECT_NEAR(r[4], 0.5 * (1000 + 4 + 0.01 * p) + (2000 + 4 + 0.01 * p), 1e-9);
    EXPECT_NEAR(r[5], 0.5 * (2000 + 5 + 0.01 * p), 1e-9); // interest: A's share 0
    EXPECT_NEAR(r[93], (1000 + 93 + 0.01 * p) + (2000 + 93 + 0.01 * p), 1e-9);
}

// A tranche entitled at period 4 of a run from period 1: from the run's
// start element 1 holds periods 1 to 4 and the balance of period 4.
TEST(UtilmbStore, RunStartRollsThePeriodsBeforeEntitlement)
{
    StoreDeal d;
    d.tr[1].t_entitled_per = 4;
    double frac = 0;
    MB *mbp = d.make(1, MAKE_UTILMB_RUN_START, 0.0, 100, 100, &frac);
    ASSERT_NE(mbp, nullptr);
    EXPECT_DOUBLE_EQ(mbp->mb_vbalance[0], 1000);
    EXPECT_DOUBLE_EQ(mbp->mb_vprincipal[1], 101 + 102 + 103 + 104);
    EXPECT_DOUBLE_EQ(mbp->mb_vinterest[1], 11 + 12 + 13 + 14);
    EXPECT_DOUBLE_EQ(mbp->mb_vcashflow[1], 101 + 102 + 103 + 104 + 11 + 12 + 13 + 14);
    EXPECT_DOUBLE_EQ(mbp->mb_vbalance[1], 600);
    EXPECT_DOUBLE_EQ(mbp->mb_vprincipal[2], 105);
    EXPECT_DOUBLE_EQ(mbp->mb_vbalance[2], 500);
    EXPECT_DOUBLE_EQ(mbp->mb_vprincipal[3], 106);
    EXPECT_DOUBLE_EQ(mbp->mb_vbalance[3], 400);
    EXPECT_EQ(d.cmop->cmo_utilmb_length, 3);
    // Element 1 is dated at the tranche's first payment, period 4.
    EXPECT_EQ(d.cmop->cmo_utilmb_vpaydate[1], 20200525);
    EXPECT_EQ(d.cmop->cmo_utilmb_vpaydate[3], 20200725);
    // Without the flag element 1 is period 4 alone.
    mbp = d.make(1, 0, 0.0, 100, 100, &frac);
    EXPECT_DOUBLE_EQ(mbp->mb_vprincipal[1], 104);
    EXPECT_DOUBLE_EQ(mbp->mb_vbalance[0], 700);
    EXPECT_EQ(d.cmop->cmo_utilmb_vpaydate[0], 20200130);
    EXPECT_EQ(d.cmop->cmo_utilmb_vpaydate[1], 20200525);
}

// Forecasted flows start at the first period of the host's result vectors
// (period 0 here): A entitled at period 4 gets elements 0 to 6, element i
// period i, dated by the tranche's periods counted back from its first
// (qelmt_forecast_nper 3, as the statistics set it). Each element's record
// also goes into the store's host vectors; the as-of element carries no
// flows (field 4, principal-like) but keeps its balances (field 9).
TEST(UtilmbStore, HostVectorStartLeadsWithThePeriodsBefore)
{
    StoreDeal d;
    d.tr[1].t_entitled_per = 4;
    d.handle.qelmt_forecast_nper = 3;
    SCEN_DSKIO *sp = d.cmop->cmo_v_scen_dskiop[0];
    for (int f : {4, 9}) {
        ASSERT_NE(sp->sdsk_vfields[f], nullptr) << f;
        ASSERT_NE(sp->sdsk_vfields[f], CMO_ZEROVECT) << f;
    }
    double frac = 0;
    MB *mbp = d.make(1, MAKE_UTILMB_USERVECT_START, 500.0, 100, 100, &frac);
    ASSERT_NE(mbp, nullptr);
    EXPECT_DOUBLE_EQ(frac, 0.5);
    EXPECT_EQ(d.cmop->cmo_utilmb_length, StoreDeal::kLast);
    EXPECT_EQ(d.cmop->cmo_utilmb_first_period, 1);
    EXPECT_DOUBLE_EQ(mbp->mb_vbalance[0], 500);
    for (int i = 1; i <= StoreDeal::kLast; i++) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(mbp->mb_vprincipal[i], 0.5 * (100 + i));
        EXPECT_DOUBLE_EQ(mbp->mb_vbalance[i], 0.5 * (1000 - 100 * i));
        EXPECT_DOUBLE_EQ(sp->sdsk_vfields[4][i], 0.5 * (1004 + 0.01 * i));
        EXPECT_DOUBLE_EQ(sp->sdsk_vfields[9][i], 0.5 * (1009 + 0.01 * i));
    }
    EXPECT_EQ(sp->sdsk_vfields[4][0], 0.0);
    EXPECT_DOUBLE_EQ(sp->sdsk_vfields[9][0], 0.5 * 1009);
    EXPECT_EQ(d.cmop->cmo_utilmb_vpaydate[0], 20200125);
    EXPECT_EQ(d.cmop->cmo_utilmb_vpaydate[1], 20200225);
    EXPECT_EQ(d.cmop->cmo_utilmb_vpaydate[4], 20200525);
    // From the run's start the host vectors merge like the MB's: element 1
    // adds periods 1 to 4 of a flow field and takes period 4's balance.
    d.handle.qelmt_forecast_nper = 0;
    mbp = d.make(1, MAKE_UTILMB_RUN_START, 0.0, 100, 100, &frac);
    ASSERT_NE(mbp, nullptr);
    EXPECT_DOUBLE_EQ(sp->sdsk_vfields[4][1], 4 * 1004 + 0.01 * (1 + 2 + 3 + 4));
    EXPECT_DOUBLE_EQ(sp->sdsk_vfields[9][1], 1009.04);
    EXPECT_DOUBLE_EQ(sp->sdsk_vfields[4][2], 1004.05);
    // An as-of period before the host vectors' first is refused.
    d.cmop->cmo_output_offset_period = 4;
    const int rc = d.deal.trapped([&] { cmo_make_tranche_utilmb(d.cmop, 2, 0, nullptr, &frac, 0.0, 100, 100); });
    EXPECT_NE(rc, 0);
    EXPECT_EQ(d.msg(), "trp->t_entitled_per-1 < INIT_START_USERVECT_PER");
    d.cmop->cmo_output_offset_period = 0;
}

// Payment dates are the tranche's business-day adjusted dates: B's block
// pays on the following business day, so Saturday 25 April 2020 becomes
// Monday 27 April and Saturday 25 July Monday 27 July; A keeps the 25th.
TEST(UtilmbStore, PaymentDatesAreBusinessDayAdjusted)
{
    StoreDeal d;
    double frac = 0;
    const long a_dates[] = {20200130, 20200225, 20200325, 20200425, 20200525, 20200625, 20200725};
    const long b_dates[] = {20200130, 20200225, 20200325, 20200427, 20200525, 20200625, 20200727};
    ASSERT_NE(d.make(1, 0, 0.0, 100, 100, &frac), nullptr);
    for (int i = 0; i <= StoreDeal::kLast; i++) EXPECT_EQ(d.cmop->cmo_utilmb_vpaydate[i], a_dates[i]) << i;
    ASSERT_NE(d.make(2, 0, 0.0, 100, 100, &frac), nullptr);
    for (int i = 0; i <= StoreDeal::kLast; i++) EXPECT_EQ(d.cmop->cmo_utilmb_vpaydate[i], b_dates[i]) << i;
}

// ---- A currency change ----

CURRENCY *hand_made_currency(CMO *cmop, const char *code, int number)
{
    auto *cp = static_cast<CURRENCY *>(norvasys_sizemalloc_exact(sizeof(CURRENCY), &cmop->cmo_sys, nullptr));
    cp->currency_code = norvasys_cpymalloc(code, &cmop->cmo_sys, nullptr);
    cp->currency_number = number;
    return cp;
}

// EUR into GBP: 0.8 from the start, 0.9 from 1 April 2020.
void host_eur_gbp(QELM *qp, CURRENCY *fromp, CURRENCY *top)
{
    static const long dates[] = {0, 20200401};
    static const double rates[] = {0.8, 0.9};
    testsupport::forex_set_double(qp, fromp, top, 1, dates, rates);
}

// A's amounts in the deal's EUR converted into GBP at each element's date:
// the settlement date for element 0, else the period's payment date.
TEST(UtilmbStore, CurrencyChangeAtEachElementsDate)
{
    StoreDeal d;
    CMO *cmop = d.cmop;
    cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_LOADED;
    CURRENCY *list = hand_made_currency(cmop, "GBP", 826);
    list->currency_next = hand_made_currency(cmop, "EUR", 978);
    cmo_merge_currency_list(cmop, &list);
    CURRENCY *gbp = cm_currencyno_p(cmop, 0, 1);
    snprintf(cmop->cmo_currency, sizeof cmop->cmo_currency, "EUR");
    d.handle.qelm_forex_fcn = host_eur_gbp;
    double frac = 0;
    MB *mbp = nullptr;
    ASSERT_EQ(d.deal.trapped([&] { mbp = cmo_make_tranche_utilmb(cmop, 1, 0, gbp, &frac, 500.0, 100, 100); }), 0)
        << d.msg();
    EXPECT_DOUBLE_EQ(frac, 0.5);
    // Dates 20200130, 20200225, 20200325, then 20200425 and later.
    const double rate[] = {0.8, 0.8, 0.8, 0.9, 0.9, 0.9, 0.9};
    double r[DSKIOT_NFIELDS];
    for (int i = 0; i <= StoreDeal::kLast; i++) {
        SCOPED_TRACE(i);
        StoreDeal::fill(1, i, r);
        EXPECT_DOUBLE_EQ(mbp->mb_vprincipal[i], i ? 0.5 * rate[i] * r[0] : 0);
        EXPECT_DOUBLE_EQ(mbp->mb_vinterest[i], i ? 0.5 * rate[i] * r[1] : 0);
        EXPECT_DOUBLE_EQ(mbp->mb_vbalance[i], 0.5 * rate[i] * r[3]);
    }
    // No currency code of the deal: no rate to convert with.
    cmop->cmo_currency[0] = 0;
    EXPECT_NE(d.deal.trapped([&] { cmo_make_tranche_utilmb(cmop, 1, 0, gbp, &frac, 500.0, 100, 100); }), 0);
    EXPECT_NE(d.msg().find("deal currency \"\" unknown, no conversion to GBP"), std::string::npos) << d.msg();
}

// The utility MB and its dates follow the deal's vector length: a run of
// 1,300 periods is more than the 1,237 entries the vectors used to have.
// The store keeps 1,200 periods; the later ones have no flows.
TEST(UtilmbStore, VectorsFollowTheDealsLength)
{
    StoreDeal d(1300);
    EXPECT_EQ(cmo_utilmb_vect_n(d.cmop), 1321);
    double frac = 0;
    MB *mbp = d.make(1, 0, 0.0, 100, 100, &frac);
    ASSERT_NE(mbp, nullptr);
    EXPECT_EQ(d.cmop->cmo_utilmb_length, 1300);
    EXPECT_GE(d.cmop->cmo_utilmb_vpaydate_n, 1321);
    EXPECT_DOUBLE_EQ(mbp->mb_vprincipal[1200], 1300);
    EXPECT_DOUBLE_EQ(mbp->mb_vbalance[1200], 1000 - 100 * 1200);
    EXPECT_DOUBLE_EQ(mbp->mb_vprincipal[1300], 0);
    // Period 1300 pays 1300 months after period 0 (January 2020).
    EXPECT_EQ(d.cmop->cmo_utilmb_vpaydate[1300], 21280525);
    EXPECT_EQ(d.cmop->cmo_utilmb_vpaydate[1299], 21280425);
}

// Sub-payment records come from the deal's pool cleared, also when a
// record is handed out again.
TEST(UtilmbStore, SubPaymentRecordsAreCleared)
{
    OneRecordDeal deal{""};
    CMO *cmop = deal.cmop;
    QELMTPMT *a = cm_get_qelmtpmtp(cmop);
    EXPECT_EQ(a->qtp_n, 0);
    a->qtp_date = 20200425, a->qtp_n = 3, a->qtp_kind[0] = 2, a->qtp_amount[0] = 5.0;
    a->qtp_next = a;
    cm_release_qelmtpmts(cmop);
    QELMTPMT *b = cm_get_qelmtpmtp(cmop);
    EXPECT_EQ(b, a); // recycled
    EXPECT_EQ(b->qtp_next, nullptr);
    EXPECT_EQ(b->qtp_date, 0);
    EXPECT_EQ(b->qtp_n, 0);
    EXPECT_EQ(b->qtp_kind[0], 0);
    EXPECT_EQ(b->qtp_amount[0], 0.0);
    QELMTPMT *c = cm_get_qelmtpmtp(cmop);
    EXPECT_NE(c, b);
    cm_free_qelmtpmt_pool(cmop);
    EXPECT_EQ(cmop->cmo_qelmtpmt_inuse, nullptr);
    EXPECT_EQ(cmop->cmo_qelmtpmt_free, nullptr);
}

// ---- Balance reductions and known periods ----

// A's block is reduced from 1,000 to 600 on 25 April 2020 (period 3);
// periods 1 to 3 are known (the run starts at period 4). Each row gives the
// when-mark of the reduction and the reduction in force at the start.
struct ReducedDeal : StoreDeal {
    PBBR origin{}, reduced{};
    ReducedDeal(int when, bool start_reduced)
    {
        origin = {&reduced, 20200125, 0, 1000.0, 1.0, when};
        reduced = {nullptr, 20200425, 0, 600.0, 0.6, when};
        blk[0].pb_origbal = 1000.0;
        blk[0].pb_pbbr_list = &origin;
        blk[0].pb_pbbr_start = start_reduced ? &reduced : &origin;
        blk[0].pb_pbbr_cur = &reduced;
        blk[0].pb_pbbr_prev = &origin;
        ent[0].trblk_prin_share = 1.0;
        tr[1].t_pbbr_structure = tr[1].t_has_pbbr = 1;
        cmop->cmo_run_first_period = 4;
    }
    ~ReducedDeal()
    {
        blk[0].pb_pbbr_list = blk[0].pb_pbbr_start = blk[0].pb_pbbr_cur = blk[0].pb_pbbr_prev = nullptr;
        for (TRANCHE &t : tr) cm_free_hist_pmts(cmop, &t);
    }
};

TEST(UtilmbReductions, UnscaleAKnownPeriodsRecord)
{
    struct Row {
        const char *what;
        int when;
        bool start_reduced;
        int period;
        double f_flow, f_end, extra;
        int64_t date;
    } rows[] = {
        // BEFORE_PMT: flows and balances on 0.6; the 400 taken off is paid
        // out as principal: (1000 / 600 - 1) x 0.6 x 700 = 280.
        {"reduced in the period", 0, false, 3, 0.6, 0.6, 280.0, 20200425},
        // AFTER_PMT: the period's flows on the reduction before (1.0).
        {"reduced after the payment", 1, false, 3, 1.0, 0.6, 280.0, 20200425},
        // A reduction in force from the start is the basis: 0.6 x 1 / 0.6.
        {"start reduced", 0, true, 3, 1.0, 1.0, (1000.0 / 600.0 - 1) * 700, 20200425},
        // Before the reduction nothing changes.
        {"period before", 0, false, 2, 1.0, 1.0, 0.0, 0},
        // The run's own periods are taken as stored.
        {"run period", 0, false, 4, 1.0, 1.0, 0.0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ReducedDeal d(r.when, r.start_reduced);
        ASSERT_EQ(cm_curper_to_deal_paydate(d.cmop, 3), 20200425);
        double rec[DSKIOT_NFIELDS], orig[DSKIOT_NFIELDS];
        StoreDeal::fill(1, r.period, orig);
        memcpy(rec, orig, sizeof rec);
        double extra = -1;
        int64_t date = 0;
        ASSERT_EQ(d.deal.trapped([&] { cm_read_tr_unscale_pbbr_frac(d.cmop, &d.tr[1], rec, r.period, &extra, &date, 0); }),
                  0)
            << d.msg();
        EXPECT_NEAR(extra, r.extra, 1e-9);
        EXPECT_EQ(date, r.date);
        EXPECT_NEAR(rec[0], r.f_flow * orig[0] + r.extra, 1e-9); // principal and the extra
        EXPECT_NEAR(rec[1], r.f_flow * orig[1], 1e-9);           // interest
        EXPECT_NEAR(rec[2], r.f_flow * orig[2], 1e-9);           // cash flow
        EXPECT_NEAR(rec[3], r.f_end * orig[3], 1e-9);            // period-end balance
        EXPECT_NEAR(rec[9], r.f_end * orig[9], 1e-9);            // period-end, interest class
        EXPECT_NEAR(rec[5], r.f_flow * orig[5], 1e-9);           // a flow of the interest class
        EXPECT_EQ(rec[93], orig[93]);                            // not scaled
    }
}

// Without a block, or for a collateral tranche, the record stays.
TEST(UtilmbReductions, UnscaleSkipsTranchesWithoutReductions)
{
    ReducedDeal d(0, false);
    double rec[DSKIOT_NFIELDS], orig[DSKIOT_NFIELDS];
    for (int t : {4, 3}) {
        SCOPED_TRACE(t);
        StoreDeal::fill(t, 3, orig);
        memcpy(rec, orig, sizeof rec);
        double extra = -1;
        cm_read_tr_unscale_pbbr_frac(d.cmop, &d.tr[t], rec, 3, &extra, nullptr, 0);
        EXPECT_EQ(extra, 0.0);
        EXPECT_EQ(memcmp(rec, orig, sizeof rec), 0);
    }
}

// On the unit basis A's known period 3 pays the reduction's 280 as
// principal. Its update reported payment on 28 April while the reduction is
// dated 25 April: element 3 gets two dated sub-payments, the extra alone on
// the 25th, then the regular payment on the 28th with the balance before the
// extra.
TEST(UtilmbReductions, ExtraPrincipalOnItsOwnDate)
{
    ReducedDeal d(0, false);
    CMO *cmop = d.cmop;
    cmop->cmo_n_hist_pers = 3;
    cmop->cmo_hist_base_curper = 3;
    cm_alloc_hist_pmts(cmop, &d.tr[1], 0);
    ASSERT_EQ(cm_hist_index(cmop, 3, nullptr), 3);
    d.tr[1].t_hist_paydates[3] = 20200428;
    double frac = 0;
    MB *mbp = d.make(1, MAKE_UTILMB_UNIT_FRACTION, 0.0, 100, 100, &frac);
    ASSERT_NE(mbp, nullptr);
    EXPECT_EQ(frac, 1.0);
    EXPECT_NEAR(mbp->mb_vprincipal[3], 0.6 * 103 + 280, 1e-9);
    EXPECT_NEAR(mbp->mb_vinterest[3], 0.6 * 13, 1e-9);
    EXPECT_NEAR(mbp->mb_vbalance[3], 0.6 * 700, 1e-9);
    EXPECT_DOUBLE_EQ(mbp->mb_vprincipal[2], 102); // before the reduction
    EXPECT_EQ(cmop->cmo_utilmb_vpaydate[3], 20200428);
    EXPECT_EQ(cmo_utilmb_subpayments(cmop, 2), nullptr);
    const QELMTPMT *a = cmo_utilmb_subpayments(cmop, 3);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->qtp_date, 20200425);
    ASSERT_EQ(a->qtp_n, 2);
    EXPECT_EQ(a->qtp_kind[0], QELMTPMT_PRINCIPAL);
    EXPECT_NEAR(a->qtp_amount[0], 280, 1e-9);
    EXPECT_EQ(a->qtp_kind[1], QELMTPMT_TOTAL);
    EXPECT_NEAR(a->qtp_amount[1], 280, 1e-9);
    const QELMTPMT *b = a->qtp_next;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->qtp_next, nullptr);
    EXPECT_EQ(b->qtp_date, 20200428);
    ASSERT_EQ(b->qtp_n, 3);
    EXPECT_EQ(b->qtp_kind[0], QELMTPMT_PRINCIPAL);
    EXPECT_NEAR(b->qtp_amount[0], 0.6 * 103, 1e-9);
    EXPECT_EQ(b->qtp_kind[1], QELMTPMT_TOTAL);
    EXPECT_NEAR(b->qtp_amount[1], 0.6 * 103 + 0.6 * 13, 1e-9);
    EXPECT_EQ(b->qtp_kind[2], QELMTPMT_BALANCE);
    EXPECT_NEAR(b->qtp_amount[2], 0.6 * 700 + 280, 1e-9);
    // Paid on the reduction's own date, the element needs no list.
    d.tr[1].t_hist_paydates[3] = 0;
    ASSERT_NE(d.make(1, MAKE_UTILMB_UNIT_FRACTION, 0.0, 100, 100, &frac), nullptr);
    EXPECT_EQ(cmo_utilmb_subpayments(cmop, 3), nullptr);
}

// B's known period 2 was paid in two events: the update's chain holds the
// totals of 26 March (interest 30, principal 250) and behind it those of
// 10 March (10, 100). Held at half (face 1,000 of 2,000) the list runs
// earliest first with each event's own amounts; the earlier event shows the
// balance before the later one's principal. Period 1 reported one event
// and gets no list.
TEST(UtilmbHistory, ReportedChainBecomesDatedSubPayments)
{
    ReducedDeal d(0, false);
    CMO *cmop = d.cmop;
    cmop->cmo_n_hist_pers = 3;
    cmop->cmo_hist_base_curper = 3;
    TRANCHE &b = d.tr[2];
    cm_alloc_hist_pmts(cmop, &b, 0);
    HIST_VREPORTED *later = &b.t_hist_vreported[2];
    auto *earlier =
        static_cast<HIST_VREPORTED *>(norvasys_sizemalloc_exact(sizeof(HIST_VREPORTED), &cmop->cmo_sys, nullptr));
    const double later_vals[6] = {30, 250, 8888888, 8888888, 8888888, 20200326};
    const double earlier_vals[6] = {10, 100, 8888888, 8888888, 8888888, 20200310};
    memcpy(later->hvr_vals, later_vals, sizeof later_vals);
    memcpy(earlier->hvr_vals, earlier_vals, sizeof earlier_vals);
    later->hvr_next = earlier;
    const double single[6] = {21, 202, 8888888, 8888888, 8888888, 20200225};
    memcpy(b.t_hist_vreported[1].hvr_vals, single, sizeof single);
    double frac = 0;
    ASSERT_NE(d.make(2, 0, 1000.0, 100, 100, &frac), nullptr);
    EXPECT_DOUBLE_EQ(frac, 0.5);
    EXPECT_EQ(cmo_utilmb_subpayments(cmop, 1), nullptr);
    const QELMTPMT *first = cmo_utilmb_subpayments(cmop, 2);
    ASSERT_NE(first, nullptr);
    const QELMTPMT *second = first->qtp_next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->qtp_next, nullptr);
    struct Want {
        int64_t date;
        std::vector<std::pair<int, double>> entries;
    } want[2] = {
        {20200310, {{QELMTPMT_INTEREST, 5}, {QELMTPMT_PRINCIPAL, 50}, {QELMTPMT_TOTAL, 55},
                    {QELMTPMT_BALANCE, 0.5 * (2000 - 400) + 75}}},
        {20200326, {{QELMTPMT_INTEREST, 10}, {QELMTPMT_PRINCIPAL, 75}, {QELMTPMT_TOTAL, 85}}},
    };
    const QELMTPMT *got[2] = {first, second};
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(got[k]->qtp_date, want[k].date);
        ASSERT_EQ(got[k]->qtp_n, (int)want[k].entries.size());
        for (int e = 0; e < got[k]->qtp_n; e++) {
            EXPECT_EQ(got[k]->qtp_kind[e], want[k].entries[e].first) << e;
            EXPECT_NEAR(got[k]->qtp_amount[e], want[k].entries[e].second, 1e-9) << e;
        }
    }
    // The next call starts afresh: a run period has no list.
    cmop->cmo_run_first_period = 1;
    ASSERT_NE(d.make(2, 0, 1000.0, 100, 100, &frac), nullptr);
    EXPECT_EQ(cmo_utilmb_subpayments(cmop, 2), nullptr);
    // Blocks that reduce differently cannot take the tranche's report.
    cmop->cmo_run_first_period = 4;
    b.t_pbbr_structure = 2;
    EXPECT_NE(d.deal.trapped([&] { cmo_make_tranche_utilmb(cmop, 2, 0, nullptr, &frac, 1000.0, 100, 100); }), 0);
    EXPECT_NE(d.msg().find("tranche B, blocks have different ORIGBAL_REDUCED_TO structure, CDU can't have tranche "
                           "level reported info"),
              std::string::npos)
        << d.msg();
    b.t_pbbr_structure = 0;
}

// The fraction a face is of the tranche: of the price/yield basis as of the
// original face from the handle's tranche table, of the original balance
// for the child worker and the original-balance switch, and of the balance
// at issue for a tranche reduced to zero from the start.
TEST(UtilmbFraction, FaceOverTheTranchesBasis)
{
    ReducedDeal d(0, false);
    CMO *cmop = d.cmop;
    TRANCHE &a = d.tr[1];
    double vorig[5] = {0, 1250, 2000, 0, 400};
    QELM &q = d.handle;
    q.qelm_vtr_origbal = vorig;
    q.qelm_vtr_n = 5;
    struct Row {
        const char *what;
        int use_orig_face, py_basis, switch_on, child_worker;
        double want;
    } rows[] = {
        {"the handle's original face", 0, PY_BASIS_PRINC_BAL, 0, 0, 1000.0 / 1250},
        {"a stated basis", 1, PY_BASIS_FORMULA, 0, 0, 1000.0 / 4000},
        {"the original-balance switch", 1, PY_BASIS_FORMULA, 1, 0, 1000.0 / 1000},
        {"the child worker", 1, PY_BASIS_FORMULA, 0, 1, 1000.0 / 1000},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        q.qelm_py_basis_use_original_face = r.use_orig_face;
        a.t_py_basis = (uint8_t)r.py_basis;
        a.t_py_basis_given = r.py_basis == PY_BASIS_FORMULA ? PY_BASIS_FORMULA : 0;
        a.t_py_basis_amt = 4000;
        cmop->cmo_run_by_child_worker = (unsigned char)r.child_worker;
        double f = 0;
        ASSERT_EQ(d.deal.trapped([&] { f = cmo_face_to_frac_of_tranche(cmop, &a, r.switch_on, 1000.0); }), 0)
            << d.msg();
        EXPECT_DOUBLE_EQ(f, r.want);
    }
    cmop->cmo_run_by_child_worker = 0;
    // No basis: the whole tranche.
    a.t_py_basis_amt = 0;
    EXPECT_EQ(cmo_face_to_frac_of_tranche(cmop, &a, 0, 1000.0), 1.0);
    // Reduced to zero from the start (the origin holds 1,000 at the issue
    // month, January 2020): 500 is half of it.
    d.reduced.pbbr_balance = 0, d.reduced.pbbr_factor = 0;
    d.blk[0].pb_pbbr_start = &d.reduced;
    cmop->cmo_issue_cdu_date = cm_deal_paydate_to_cdu_date(cmop, 20200125);
    ASSERT_EQ(cm_tr_reduced_to_zero_start(cmop, &a), 1);
    EXPECT_DOUBLE_EQ(cmo_face_to_frac_of_tranche(cmop, &a, 0, 500.0), 0.5);
    q.qelm_vtr_origbal = nullptr;
    q.qelm_vtr_n = 0;
}

// Without a face, a tranche reduced to zero from the start is held at its
// last positive original balance over the elements: 1,000 up to the
// reduction to 0 on 25 April, which over the issue balance of 1,000 is the
// whole tranche. Reduced to zero before its as-of element nothing is held.
TEST(UtilmbFraction, ReducedToZeroWithoutAFace)
{
    ReducedDeal d(0, false);
    CMO *cmop = d.cmop;
    cmop->cmo_run_first_period = 1;
    d.reduced.pbbr_balance = 0, d.reduced.pbbr_factor = 0;
    d.blk[0].pb_pbbr_start = &d.reduced;
    cmop->cmo_issue_cdu_date = cm_deal_paydate_to_cdu_date(cmop, 20200125);
    double frac = -1;
    MB *mbp = d.make(1, 0, 0.0, 100, 100, &frac);
    ASSERT_NE(mbp, nullptr);
    EXPECT_DOUBLE_EQ(frac, 1.0);
    d.origin.pbbr_balance = 0;
    mbp = d.make(1, 0, 0.0, 100, 100, &frac);
    ASSERT_NE(mbp, nullptr);
    EXPECT_EQ(frac, 0.0);
    for (int i = 0; i <= StoreDeal::kLast; i++) {
        EXPECT_EQ(mbp->mb_vprincipal[i], 0.0) << i;
        EXPECT_EQ(mbp->mb_vbalance[i], 0.0) << i;
    }
}

// ---- Single-bond deals ----

// A single-bond deal (kind 6): the bond's flows sit in the deal's pool
// block, element by element; the stored records give only the rest of the
// record. Element i of the block pays principal 10 i, interest 1 + i and a
// cash flow of 11 i + 1.5 on a balance of 600 - 10 i. A holding of 500 of
// A's 1,000 (fraction 0.5) of half its principal and all its interest:
// principal 0.5 x 0.5 x 10 i, interest 0.5 x (1 + i), balance
// 0.5 x 0.5 x (600 - 10 i). D is a collateral pseudo tranche: its cash flow
// is the block's as it stands, scaled by the holding (here 1.0).
TEST(UtilmbSingleBond, FlowsComeFromThePoolBlock)
{
    StoreDeal d(30);
    CMO *c = d.cmop;
    c->cmo_deal_kind = 6;
    // A block of 3 periods has vectors of 24 entries: elements 24 to 30
    // lie past them and carry nothing.
    const int32_t vectsize = c->cmo_max_cf_vectsize;
    c->cmo_max_cf_vectsize = 3;
    ASSERT_EQ(d.deal.trapped([&] { c->cmo_pool_mbp = cmomb_alloc_realloc(c, nullptr, 1, 0); }), 0) << d.msg();
    c->cmo_max_cf_vectsize = vectsize;
    MB *pool = c->cmo_pool_mbp;
    ASSERT_EQ(pool->mb_nper, 3);
    for (int i = 0; i <= 23; i++) {
        pool->mb_vprincipal[i] = 10.0 * i;
        pool->mb_vinterest[i] = 1.0 + i;
        pool->mb_vcashflow[i] = 11.0 * i + 1.5;
        pool->mb_vbalance[i] = 600.0 - 10.0 * i;
    }
    struct Row {
        const char *what;
        int t;
        double face, pp, pi;
        double frac, pshare, ishare, bshare;
        bool stored_cf;
    } rows[] = {
        {"A half held, half its principal", 1, 500.0, 50, 100, 0.5, 0.5, 1, 0.5, false},
        {"A whole", 1, 0.0, 100, 100, 1.0, 1, 1, 1, false},
        {"D whole, the block's cash flow", 4, 0.0, 100, 100, 1.0, 1, 1, 1, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        double frac = -1;
        MB *mbp = d.make(r.t, 0, r.face, r.pp, r.pi, &frac);
        ASSERT_NE(mbp, nullptr);
        EXPECT_DOUBLE_EQ(frac, r.frac);
        for (int i = 1; i <= 30; i++) {
            SCOPED_TRACE(i);
            const bool in = i <= 23;
            const double p = in ? r.frac * r.pshare * 10.0 * i : 0.0;
            const double n = in ? r.frac * r.ishare * (1.0 + i) : 0.0;
            EXPECT_DOUBLE_EQ(mbp->mb_vprincipal[i], p);
            EXPECT_DOUBLE_EQ(mbp->mb_vinterest[i], n);
            EXPECT_DOUBLE_EQ(mbp->mb_vcashflow[i], r.stored_cf ? (in ? r.frac * (11.0 * i + 1.5) : 0.0) : p + n);
            EXPECT_DOUBLE_EQ(mbp->mb_vbalance[i], in ? r.frac * r.bshare * (600.0 - 10.0 * i) : 0.0);
        }
        // Element 0: no flows, the balance held at the start.
        EXPECT_EQ(mbp->mb_vprincipal[0], 0.0);
        EXPECT_EQ(mbp->mb_vcashflow[0], 0.0);
        EXPECT_DOUBLE_EQ(mbp->mb_vbalance[0], r.frac * r.bshare * 600.0);
    }
}

// ---- End to end: combination tranches of the thin deal ----

// The thin deal at issue with AB, the combination of all of A and all of B,
// and BIO, the interest of B alone (tests/data/thincombo/), run at 6 % CPR
// and priced at a yield of 5.5, against tests/data/thincombo/
// expected_figures.py (figures_cpr6.txt): AB's face is A's plus B's and its
// flows their sums; BIO keeps B's balance and pays only B's interest, and
// its average life is that of the balance it keeps.
TEST(UtilmbThinCombo, CombinationsPriceOnTheirComponentsFlows)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6.txt", "thincombo");
    ASSERT_EQ(fig.tr.size(), 2u);
    testsupport::FixtureDeal d("thincombo", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    for (const char *name : {"AB", "BIO"}) {
        SCOPED_TRACE(name);
        const testsupport::Expected &e = fig.tr.at(name);
        const int t = qelm_tranchenum(d.h, name);
        ASSERT_GT(t, 0);
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        QELM *h = d.h;
        // The strip holds no principal share, so no original face; its
        // prices are per 100 of the balance it keeps.
        EXPECT_NEAR(h->qelmt_face, std::string(name) == "AB" ? e.curface : 0.0, 0.01);
        EXPECT_NEAR(h->qelmt_face_curbal, e.curface, 0.01);
        EXPECT_NEAR(h->qelmt_fullprice, e.full, 0.01);
        EXPECT_NEAR(h->qelmt_fullprice100, e.full100, 1e-6);
        EXPECT_NEAR(h->qelmt_accrued, e.accrued, 0.01);
        EXPECT_NEAR(h->qelmt_price100, e.clean100, 1e-6);
        EXPECT_NEAR(h->qelmt_wal, e.wal, 1e-6);
        EXPECT_NEAR(h->qelmt_moddur, e.moddur, 1e-6);
        EXPECT_NEAR(h->qelmt_convexity, e.convexity, 1e-6);
        for (size_t k = 0; k < e.interest.size(); k++) {
            ASSERT_NEAR(h->qelmt_vinterest[k + 1], e.interest[k], 0.01) << "period " << k + 1;
            ASSERT_NEAR(h->qelmt_vprincipal[k + 1], e.principal[k], 0.01) << "period " << k + 1;
            ASSERT_NEAR(h->qelmt_vbalance[k + 1], e.balance[k], 0.01) << "period " << k + 1;
        }
    }
}

// The combinations' own period records, which the run writes: AB holds
// A's plus B's principal, interest and balance of each period, BIO B's
// interest and balance and no principal (the figures of the same script).
TEST(UtilmbThinCombo, CombinationRecordsHoldTheirComponentsFlows)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6.txt", "thincombo");
    testsupport::FixtureDeal d("thincombo", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    for (const char *name : {"AB", "BIO"}) {
        SCOPED_TRACE(name);
        const testsupport::Expected &e = fig.tr.at(name);
        ASSERT_GT(e.interest.size(), 300u);
        testsupport::expect_tranche_flows(d.c, qelm_tranchenum(d.h, name), e.principal, e.interest, e.balance);
    }
}

// ---- End to end: a reduction dated apart from its payment ----

// The history deal of tests/data/histreduced, settled 20200430 from its
// June 2020 update: B's original balance is reduced from 4,000,000 to
// 3,000,000 on 20200525, a holiday, so May's payment falls on 20200526.
// Priced on the unit basis from the host vectors' first period, May is a
// known element whose list dates the reduction's extra principal apart
// from the payment. Each row holds principal and interest shares; the
// figures are tests/data/histreduced/expected_figures.py's: the extra and
// the running balance carry the principal share once, the interest the
// interest share.
TEST(UtilmbHistReduced, ExtraPrincipalOfAHoldingOnTheReductionsDate)
{
    const struct Row {
        double pct_princ, pct_int;
        double extra, interest, end;
    } rows[] = {
        {100, 100, 1000000.0, 13750.0, 3000000.0},
        {40, 60, 400000.0, 8250.0, 1200000.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.pct_princ);
        testsupport::FixtureDeal d("histreduced", "TEST1", 1, 20200430, nullptr, nullptr,
                                   [](QELMMISC *m) { m->qelmmisc_use_hist = 999; });
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        QELM *h = d.h;
        h->qelm_stats_unit_face = 1;
        h->qelm_stats_pct_princ = r.pct_princ;
        h->qelm_stats_pct_int = r.pct_int;
        ASSERT_EQ(qelm_stats(h, qelm_tranchenum(h, "B"), 0.0, QELMPY_FORECASTED_CASHFLOWS, 0.0), 0) << d.msg();
        ASSERT_EQ(d.c->cmo_utilmb_vpaydate[1], 20200526);
        EXPECT_NEAR(h->qelmt_vprincipal[1], r.extra, 1e-6);
        EXPECT_NEAR(h->qelmt_vinterest[1], r.interest, 1e-6);
        EXPECT_NEAR(h->qelmt_vbalance[1], r.end, 1e-6);
        const QELMTPMT *a = cmo_utilmb_subpayments(d.c, 1);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->qtp_date, 20200525);
        ASSERT_EQ(a->qtp_n, 2);
        EXPECT_EQ(a->qtp_kind[0], QELMTPMT_PRINCIPAL);
        EXPECT_NEAR(a->qtp_amount[0], r.extra, 1e-6);
        EXPECT_EQ(a->qtp_kind[1], QELMTPMT_TOTAL);
        EXPECT_NEAR(a->qtp_amount[1], r.extra, 1e-6);
        const QELMTPMT *b = a->qtp_next;
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->qtp_next, nullptr);
        EXPECT_EQ(b->qtp_date, 20200526);
        ASSERT_EQ(b->qtp_n, 3);
        EXPECT_EQ(b->qtp_kind[0], QELMTPMT_PRINCIPAL);
        EXPECT_NEAR(b->qtp_amount[0], 0.0, 1e-6);
        EXPECT_EQ(b->qtp_kind[1], QELMTPMT_TOTAL);
        EXPECT_NEAR(b->qtp_amount[1], r.interest, 1e-6);
        EXPECT_EQ(b->qtp_kind[2], QELMTPMT_BALANCE);
        EXPECT_NEAR(b->qtp_amount[2], r.end + r.extra, 1e-6);
        EXPECT_EQ(cmo_utilmb_subpayments(d.c, 2), nullptr); // June: one payment
    }
}

} // namespace

// Forecasted flows of the deal of tests/data/histreduced (settled 20200430
// from its June 2020 update) led by known months of B's update history. The
// deal is opened keeping five months of known history, so the run replays
// January to April from the update files (the one from February on) before
// May and June, the months between the settlement and the update. A host
// asking for n known months gets them ahead of the forecast: element 0 is
// the balance of the month before them, elements 1 to n the known months,
// then May, June and the projection as the plain forecast has them; the
// forecast's lead and its maturities grow by n. No more months are given
// than the replay stored (a request for six gives the three of February to
// April), and a deal opened without known history gives the forecast alone.
// The months' figures are tests/data/histreduced/expected_figures.py's
// known_months().
TEST(UtilmbHistReduced, ForecastLedByTheKnownMonthsAskedFor)
{
    // (prin, int, end) of January (the balance only) to June.
    const double months[6][3] = {
        {0.0, 0.0, 4000000.0},          {40000.0, 18333.333333, 3960000.0}, {0.0, 18333.333333, 4000000.0},
        {0.0, 18333.333333, 4000000.0}, {1000000.0, 13750.0, 3000000.0},    {0.0, 13750.0, 3000000.0},
    };
    const struct Row {
        bool history; // opened with five months of known history
        int nmon;     // known months the host asks for
        int lead;     // known months given
    } rows[] = {{true, 3, 3}, {true, 1, 1}, {true, 6, 3}, {false, 3, 0}, {true, 0, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.history ? "history, " : "no history, ") + std::to_string(r.nmon) + " asked");
        testsupport::FixtureDeal d("histreduced", "TEST1", 1, 20200430, nullptr, nullptr,
                                   r.history ? [](QELMMISC *m) {
                                       m->qelmmisc_use_hist = 999;
                                       m->qelmmisc_alteruse.altu_allow_access_known_cf_nmon = 5;
                                   }
                                             : [](QELMMISC *m) { m->qelmmisc_use_hist = 999; });
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        QELM *h = d.h;
        const int b = qelm_tranchenum(h, "B");
        h->qelm_stats_unit_face = 1;
        // The plain forecast: element 0 April's end, then May onward.
        ASSERT_EQ(qelm_stats(h, b, 0.0, QELMPY_FORECASTED_CASHFLOWS, 0.0), 0) << d.msg();
        ASSERT_EQ(h->qelmt_forecast_nper, 0);
        const int plain_mat = h->qelmt_matures, plain_prin_mat = h->qelmt_princ_matures;
        const int plain_len = d.c->cmo_utilmb_length;
        std::vector<double> plain_p(h->qelmt_vprincipal, h->qelmt_vprincipal + 13);
        std::vector<double> plain_i(h->qelmt_vinterest, h->qelmt_vinterest + 13);
        std::vector<double> plain_b(h->qelmt_vbalance, h->qelmt_vbalance + 13);

        h->qelm_stats_access_known_cf_nmon = r.nmon;
        ASSERT_EQ(qelm_stats(h, b, 0.0, QELMPY_FORECASTED_CASHFLOWS, 0.0), 0) << d.msg();
        EXPECT_EQ(h->qelmt_forecast_nper, r.lead);
        EXPECT_EQ(h->qelmt_matures, plain_mat + r.lead);
        EXPECT_EQ(h->qelmt_princ_matures, plain_prin_mat + r.lead);
        EXPECT_EQ(d.c->cmo_utilmb_length, plain_len + r.lead);
        EXPECT_EQ(d.c->cmo_utilmb_vpaydate[r.lead + 1], 20200526); // May, paid the day after the holiday
        for (int e = 0; e <= r.lead + 2; e++) {
            SCOPED_TRACE("element " + std::to_string(e));
            const double *m = months[3 - r.lead + e];
            if (e > 0) {
                EXPECT_NEAR(h->qelmt_vprincipal[e], m[0], 1e-6);
                EXPECT_NEAR(h->qelmt_vinterest[e], m[1], 1e-6);
            }
            EXPECT_NEAR(h->qelmt_vbalance[e], m[2], 1e-6);
        }
        for (int e = 1; e <= 10; e++) {
            SCOPED_TRACE("forecast element " + std::to_string(e));
            EXPECT_NEAR(h->qelmt_vprincipal[e + r.lead], plain_p[e], 1e-6);
            EXPECT_NEAR(h->qelmt_vinterest[e + r.lead], plain_i[e], 1e-6);
            EXPECT_NEAR(h->qelmt_vbalance[e + r.lead], plain_b[e], 1e-6);
        }
    }
}
