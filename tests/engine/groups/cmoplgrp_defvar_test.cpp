// Collateral #vars: ranked MIN and MAX places (ties keep the first, carried
// values follow their keys), the STSUM key tables (order, text keys, the
// numeric tolerance), the loan-value records of LOANVAL variables (blocks,
// the loan's links, the reset of a period, the context error) and STATIC
// loan values.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/groups/cmoplgrp_defvar.h"
#include "engine/lang/cmodefine.h"
#include "engine/runtime/cmovects.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"
#include "support/formula_deal.h"

namespace {

using testsupport::OneRecordDeal;

constexpr int kM = 12;

// A COLLAT #var record built by hand with n ranked places of M + 21 entries.
struct Var {
    DEFINEVAR dv{};
    std::vector<std::vector<double>> vals, keys;
    std::vector<double *> valp, keyp;
    std::vector<double> vval = std::vector<double>(kM + 21, 0.0);
    std::vector<double> vwt = std::vector<double>(kM + 21, 0.0);
    Var(int mode, int n, bool keyed)
    {
        dv.dv_kind = DV_KIND_COLLAT;
        dv.dv_mode = (int8_t)mode;
        dv.dv_n_slots = n;
        dv.dv_v_values = vval.data();
        if (mode >= 1 && mode <= 4) dv.dv_v_weights = vwt.data();
        vals.assign(n, std::vector<double>(kM + 21, 0.0));
        keys.assign(n, std::vector<double>(kM + 21, 0.0));
        for (int j = 0; j < n; j++) valp.push_back(vals[j].data()), keyp.push_back(keys[j].data());
        if (n > 0) dv.dv_v_slot_values = valp.data();
        if (keyed) {
            dv.dv_of_expr = (EXPR)&dv; // present: the places rank by key (never evaluated here)
            dv.dv_v_slot_ofvalues = keyp.data();
        }
    }
};

struct Deal {
    OneRecordDeal deal{""};
    CMO *c = deal.cmop;
    Deal() { c->cmo_max_cf_vectsize = c->cmo_collat_nper = c->cmo_collat_nper_allocated = kM; }
};

TEST(CollatDefvars, MinAndMaxPlaces)
{
    Deal d;
    struct Row {
        const char *name;
        int mode, n;
        std::vector<double> fed;
        std::vector<double> places;
        double value;
    } rows[] = {
        {"MIN_2 of 5, 3, 4, 1", 5, 2, {5, 3, 4, 1}, {1, 3}, 3},
        {"MAX_3 of 2, 7, 7, 1, 9", 6, 3, {2, 7, 7, 1, 9}, {9, 7, 7}, 7},
        {"MIN without places", 5, 0, {4, 2, 6}, {}, 2},
        {"MAX without places", 6, 0, {4, 2, 6}, {}, 6},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Var v(r.mode, r.n, false);
        cm_init_one_collat_definevars_1per(d.c, &v.dv, 3);
        EXPECT_EQ(v.vval[3], r.mode == 5 ? 9e20 : -9e20);
        for (double x : r.fed) cm_accum_collat_minmax_definevar(d.c, &v.dv, 3, &v.vval[3], r.mode == 6, x, 0.0);
        for (size_t j = 0; j < r.places.size(); j++) EXPECT_EQ(v.vals[j][3], r.places[j]) << "place " << j + 1;
        EXPECT_EQ(v.vval[3], r.value);
    }
}

// With a ranking key the carried values travel with their keys; a tie does
// not displace, so the first of two equal keys keeps the place.
TEST(CollatDefvars, CarriedValuesFollowTheirKeys)
{
    Deal d;
    Var v(5, 2, true);
    cm_init_one_collat_definevars_1per(d.c, &v.dv, 1);
    const double fed[][2] = {{100, 5}, {200, 3}, {300, 4}, {400, 3}};
    for (const auto &f : fed) cm_accum_collat_minmax_definevar(d.c, &v.dv, 1, &v.vval[1], 0, f[0], f[1]);
    EXPECT_EQ(v.keys[0][1], 3);
    EXPECT_EQ(v.vals[0][1], 200); // the first key 3
    EXPECT_EQ(v.keys[1][1], 3);
    EXPECT_EQ(v.vals[1][1], 400);
    EXPECT_EQ(v.vval[1], 400);
}

TEST(CollatDefvars, StsumTablesKeepTheirKeysInOrder)
{
    Deal d;
    Var v(8, 0, false);
    v.dv.dv_n_stsum_keys = 2;
    ASSERT_EQ(d.deal.trapped([&] { cm_provide_definevar_stsum_lists(d.c, &v.dv); }), 0) << d.deal.msg();
    ASSERT_EQ(v.dv.dv_stsum_nlists, kM + 21);
    const double A = 4.4960001e-23, B = 4.4960002e-23; // two text handles of the formula engine
    struct In {
        double k1, k2, sum;
    } fed[] = {{1.0, B, 10}, {1.0, A, 1}, {1.0 + 1e-12, A, 2}, {0.5, B, 100}, {2.0, A, 1000}};
    for (const In &f : fed) {
        CMO_DV_STSUM *r = cm_new_definevar_stsum(d.c, &v.dv);
        cm_definevar_stsum_keys(r)[0] = f.k1;
        cm_definevar_stsum_keys(r)[1] = f.k2;
        r->stsum_sum = f.sum;
        ASSERT_EQ(d.deal.trapped([&] { cm_access_collat_stsum_definevar(d.c, 4, &v.dv, r, 0); }), 0);
    }
    // (0.5, B), (1, A) with 1 + 2, (1, B), (2, A).
    const In expect[] = {{0.5, B, 100}, {1.0, A, 3}, {1.0, B, 10}, {2.0, A, 1000}};
    CMO_DV_STSUM *r = (CMO_DV_STSUM *)v.dv.dv_stsum_lists[4];
    for (const In &e : expect) {
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(cm_definevar_stsum_keys(r)[0], e.k1);
        EXPECT_EQ(cm_definevar_stsum_keys(r)[1], e.k2);
        EXPECT_EQ(r->stsum_sum, e.sum);
        r = r->stsum_next;
    }
    EXPECT_EQ(r, nullptr);
    CMO_DV_STSUM *bad = cm_new_definevar_stsum(d.c, &v.dv);
    EXPECT_NE(d.deal.trapped([&] { cm_access_collat_stsum_definevar(d.c, 4, &v.dv, bad, 1); }), 0);
    EXPECT_EQ(d.deal.msg(), "CM_ACCESS_COLLAT_STSUM_DEFINEVAR: bad access_code");
    cm_init_one_collat_definevars_1per(d.c, &v.dv, 4); // the period's table goes
    EXPECT_EQ(v.dv.dv_stsum_lists[4], nullptr);
    cm_free_definevar_stsum_lists(d.c, &v.dv);
}

// Two LOANVAL slots of the collateral anchor; three pools, with a pool count
// of 0 (a block of at least one record is still made).
TEST(CollatDefvars, LoanValueRecords)
{
    Deal d;
    d.c->cmo_npools = 0;
    POOL_INFO pools[3]{};
    for (int i = 0; i < 3; i++) pools[i].pi_nextp = i < 2 ? &pools[i + 1] : nullptr;
    d.c->cmo_mpip = &pools[0];
    int s0 = -1, s1 = -1;
    ASSERT_EQ(d.deal.trapped([&] {
        s0 = cm_addto_definevar_loanval_anchor(d.c, &d.c->cmo_collat_loanval_anchor, kM + 1);
        s1 = cm_addto_definevar_loanval_anchor(d.c, &d.c->cmo_collat_loanval_anchor, kM + 1);
    }), 0);
    ASSERT_EQ(s1, 1);
    DEFINEVAR_LOANVAL_ANCHOR *ap = d.c->cmo_collat_loanval_anchor;
    // Reading outside a loan's accumulation is refused.
    EXPECT_NE(d.deal.trapped([&] { cm_access_loanval_definevar(d.c, ap, 2, s0, nullptr, 0); }), 0);
    EXPECT_EQ(d.deal.msg(), "COLLAT LOANVAL variable can be used only in collateral-context expressions");
    ASSERT_EQ(d.deal.trapped([&] {
        for (int i = 0; i < 3; i++) {
            double a = 10.0 + i, b = 20.0 + i;
            cm_access_collat_loanval_definevar(d.c, nullptr, 2, s0, &a, 1, &pools[i]);
            cm_access_collat_loanval_definevar(d.c, nullptr, 2, s1, &b, 0, &pools[i]);
        }
    }), 0) << d.deal.msg();
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cm_access_pip_collat_loanval_definevar(d.c, &pools[i], 2, s0), 10.0 + i);
        EXPECT_EQ(cm_access_pip_collat_loanval_definevar(d.c, &pools[i], 2, s1), 20.0 + i);
        EXPECT_EQ(cm_access_pip_collat_loanval_definevar(d.c, &pools[i], 3, s0), 0.0); // no record at 3
    }
    // A slot outside the record and a period past the anchor are refused.
    EXPECT_NE(d.deal.trapped([&] { cm_access_pip_collat_loanval_definevar(d.c, &pools[0], 2, 2); }), 0);
    EXPECT_EQ(d.deal.msg(), "CM_ACCESS_COLLAT_LOANVAL_DEFINEVAR: bad loanval_id: 2");
    double x = 1.0;
    EXPECT_NE(d.deal.trapped([&] { cm_access_collat_loanval_definevar(d.c, nullptr, kM + 1, s0, &x, 1, &pools[0]); }), 0);
    EXPECT_EQ(d.deal.msg(), "CM_ACCESS_COLLAT_LOANVAL_DEFINEVAR: collatper overflow 13 >= 13");
    // Resetting the variable of slot 1 at period 2 zeroes its values only.
    DEFINEVAR dv{};
    dv.dv_kind = DV_KIND_COLLAT, dv.dv_mode = 7, dv.dv_n_slots = s1;
    ASSERT_EQ(d.deal.trapped([&] { cm_init_one_collat_definevars_1per(d.c, &dv, 2); }), 0) << d.deal.msg();
    EXPECT_EQ(cm_access_pip_collat_loanval_definevar(d.c, &pools[1], 2, s1), 0.0);
    EXPECT_EQ(cm_access_pip_collat_loanval_definevar(d.c, &pools[1], 2, s0), 11.0);
    // Freeing the period's records unlinks the loans.
    cm_free_loanval_list(d.c, ap, 2);
    EXPECT_EQ(cm_access_pip_collat_loanval_definevar(d.c, &pools[1], 2, s0), 0.0);
    for (POOL_INFO &p : pools) cmo_free_piservp(d.c, &p.pi_servp);
    d.c->cmo_mpip = nullptr;
}

TEST(CollatDefvars, StaticLoanValues)
{
    Deal d;
    POOL_INFO pool{};
    DEFINEVAR dv{};
    dv.dv_kind = DV_KIND_STATIC, dv.dv_mode = DV_MODE_LOANVAL;
    double v = 7.5;
    EXPECT_NE(d.deal.trapped([&] { cm_set_static_loanval_definevar(d.c, &pool, &dv, &v, 0); }), 0);
    EXPECT_EQ(d.deal.msg(), "CM_ACCESS_STATIC_LOANVAL_DEFINEVAR: null definevar_staticloanval_anchor");
    ASSERT_EQ(d.deal.trapped([&] {
        cm_addto_definevar_loanval_anchor(d.c, &d.c->definevar_staticloanval_anchor, 1);
        dv.dv_n_slots = cm_addto_definevar_loanval_anchor(d.c, &d.c->definevar_staticloanval_anchor, 1);
    }), 0);
    EXPECT_EQ(cm_get_static_loanval_definevar(d.c, &pool, &dv), 0.0); // no record yet
    ASSERT_EQ(d.deal.trapped([&] { EXPECT_EQ(cm_set_static_loanval_definevar(d.c, &pool, &dv, &v, 0), 7.5); }), 0)
        << d.deal.msg();
    EXPECT_EQ(cm_get_static_loanval_definevar(d.c, &pool, &dv), 7.5);
    EXPECT_NE(d.deal.trapped([&] { cm_set_static_loanval_definevar(d.c, &pool, &dv, nullptr, 0); }), 0);
    EXPECT_EQ(d.deal.msg(), "CM_SET_STATIC_LOANVAL_DEFINEVAR: null value pointer");
    cmo_free_piservp(d.c, &pool.pi_servp);
}

// One period's accumulation of three loans into SUM, AVG, WT_BY and MIN
// variables with constant formulas (the loan's values 2.5 and weight 4),
// an eval mode that accumulates at the deal's reading only, and a loan whose
// group stopped collecting at period 2.
TEST(CollatDefvars, AccumulationOfOnePeriod)
{
    testsupport::FormulaDeal fd;
    CMO *c = fd.cmop;
    c->cmo_max_cf_vectsize = c->cmo_collat_nper = c->cmo_collat_nper_allocated = kM;
    auto x = fd.parse("2.5"), w = fd.parse("4");
    ASSERT_EQ(x.jump, 0) << fd.msg();
    ASSERT_EQ(w.jump, 0) << fd.msg();
    Var sum(0, 0, false), avg(4, 0, false), wt(3, 0, false), mn(5, 0, false), once(0, 0, false);
    for (Var *v : {&sum, &avg, &wt, &mn, &once}) v->dv.dv_formula = x.exprp;
    wt.dv.dv_weight_expr = w.exprp;
    once.dv.dv_eval_mode = 1;
    DEFINEVAR *vars[] = {&sum.dv, &avg.dv, &wt.dv, &mn.dv, &once.dv};
    c->cmo_v_collat_definevars = vars;
    c->cmo_n_collat_definevars = 5;
    GROUP g{};
    GROUP *vg[] = {&g};
    c->cmo_vgroupp = vg;
    POOL_INFO pools[3]{};
    for (POOL_INFO &p : pools) p.pi_pct_princ = p.pi_pct_int = 100.0; // whole loans, as a collateral line reads them
    for (Var *v : {&sum, &avg, &wt, &mn, &once}) cm_init_one_collat_definevars_1per(c, &v->dv, 3);
    ASSERT_EQ(fd.trapped([&] {
        for (POOL_INFO &p : pools) cm_accum_collat_definevars_1per(c, 3, &p, nullptr);
    }), 0) << fd.msg();
    EXPECT_EQ(c->cmo_cur_collat_dvp, nullptr); // no variable is being accumulated any more
    EXPECT_DOUBLE_EQ(sum.vval[3], 7.5);
    EXPECT_DOUBLE_EQ(avg.vval[3], 7.5);
    EXPECT_DOUBLE_EQ(avg.vwt[3], 3.0);
    EXPECT_DOUBLE_EQ(wt.vval[3], 30.0); // 3 x 4 x 2.5
    EXPECT_DOUBLE_EQ(wt.vwt[3], 12.0);
    EXPECT_DOUBLE_EQ(mn.vval[3], 2.5);
    EXPECT_EQ(once.vval[3], 0.0);
    g.group_paid_down_cap = 2; // collected up to period 2: nothing at 3, period 2 still counts
    ASSERT_EQ(fd.trapped([&] {
        cm_accum_collat_definevars_1per(c, 3, &pools[0], nullptr);
        cm_accum_collat_definevars_1per(c, 2, &pools[0], nullptr);
    }), 0) << fd.msg();
    EXPECT_DOUBLE_EQ(sum.vval[3], 7.5);
    EXPECT_DOUBLE_EQ(sum.vval[2], 2.5);
    // Weighted by the current balance of a projected loan: 100 performing,
    // 20 defaulted awaiting liquidation and 5 delinquent.
    g.group_paid_down_cap = 0;
    Var cur(2, 0, false);
    cur.dv.dv_formula = x.exprp;
    DEFINEVAR *one[] = {&cur.dv};
    c->cmo_v_collat_definevars = one;
    c->cmo_n_collat_definevars = 1;
    auto *work = new MB_WORK{};
    work->w_bal = 100.0, work->w_def_pipeline = 20.0, work->w_delinq_bal = 5.0;
    MB block{};
    block.mb_workp = work;
    ASSERT_EQ(fd.trapped([&] { cm_accum_collat_definevars_1per(c, 4, &pools[0], &block); }), 0) << fd.msg();
    EXPECT_DOUBLE_EQ(cur.vval[4], 125.0 * 2.5);
    EXPECT_DOUBLE_EQ(cur.vwt[4], 125.0);
    delete work;
    c->cmo_vgroupp = nullptr;
    c->cmo_v_collat_definevars = nullptr;
    c->cmo_n_collat_definevars = 0;
    fd.release(x);
    fd.release(w);
}

// STICKY values by level: a value set inside an entered level is dropped
// when the level is left, the outer value reads again; forgetting at the
// outermost level drops the value; the full reset leaves every record on
// the free list.
TEST(CollatDefvars, StickyLevels)
{
    Deal d;
    DEFINEVAR dv{};
    dv.dv_kind = DV_KIND_DYNAMIC, dv.dv_mode = 1;
    d.c->cmo_first_definevarp = &dv;
    int pool = 0;
    ASSERT_EQ(d.deal.trapped([&] {
        cm_set_dynamic_sticky_value(d.c, &dv, 5, &pool, 1.0);
        EXPECT_TRUE(dv.dv_sticky_kept);
        cmo_reset_definevar_flags(d.c, 2 | 4); // a side evaluation: the value waits
        EXPECT_FALSE(dv.dv_sticky_kept);
        cm_set_dynamic_sticky_value(d.c, &dv, 5, &pool, 2.0);
        EXPECT_TRUE(dv.dv_sticky_kept);
        EXPECT_EQ(dv.dv_sticky_value, 2.0);
        cmo_reset_definevar_flags(d.c, 8); // left: the outer value again
        EXPECT_TRUE(dv.dv_sticky_kept);
        EXPECT_EQ(dv.dv_sticky_value, 1.0);
        cmo_reset_definevar_flags(d.c, 4); // forgotten at the outermost level
        EXPECT_FALSE(dv.dv_sticky_kept);
        // Three values at increasing depths, then the full reset.
        for (int i = 0; i < 3; i++) {
            cm_set_dynamic_sticky_value(d.c, &dv, 6, &pool, 10.0 + i);
            cmo_reset_definevar_flags(d.c, 2);
        }
        cmo_reset_definevar_flags(d.c, 1);
    }), 0) << d.deal.msg();
    EXPECT_EQ(dv.dv_sticky_stack, nullptr);
    EXPECT_FALSE(dv.dv_sticky_kept);
    int spare = 0;
    for (auto *r = (CMO_DV_STICKY *)dv.dv_sticky_free; r; r = r->sticky_next) spare++;
    EXPECT_EQ(spare, 3);
    cm_free_definevar_sticky(d.c, &dv);
    d.c->cmo_first_definevarp = nullptr;
}

// Saving the vectors, changing every one, and restoring gives back the
// saved contents (values, weights, ranked places and their keys).
TEST(CollatDefvars, SavedVectorsComeBack)
{
    Deal d;
    Var a(3, 0, false), b(6, 2, true);
    a.dv.dv_next = &b.dv;
    d.c->cmo_first_definevarp = &a.dv;
    auto fill = [&](double base) {
        for (int p = 0; p < kM + 21; p++) {
            a.vval[p] = base + p, a.vwt[p] = base + 2 * p, b.vval[p] = base - p;
            for (int j = 0; j < 2; j++) b.vals[j][p] = base + 10 * j + p, b.keys[j][p] = base - 10 * j - p;
        }
    };
    fill(100.0);
    CMO_DV_SAVED *saved = nullptr;
    ASSERT_EQ(d.deal.trapped([&] { saved = cm_save_definevars_vects(d.c); }), 0) << d.deal.msg();
    fill(-5.0);
    cm_restore_definevars_vects(d.c, saved);
    for (int p = 0; p < kM + 21; p++) {
        SCOPED_TRACE(p);
        EXPECT_EQ(a.vval[p], 100.0 + p);
        EXPECT_EQ(a.vwt[p], 100.0 + 2 * p);
        EXPECT_EQ(b.vval[p], 100.0 - p);
        for (int j = 0; j < 2; j++) {
            EXPECT_EQ(b.vals[j][p], 100.0 + 10 * j + p);
            EXPECT_EQ(b.keys[j][p], 100.0 - 10 * j - p);
        }
    }
    d.c->cmo_first_definevarp = nullptr;
}

} // namespace
