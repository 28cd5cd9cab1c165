// Aggregate unions on the two-group fixture deal (tests/data/twogroup/,
// TEST2G, at issue): POOL1 6,000,000 in group 1 and POOL2 4,000,000 in
// group 2, factor 1.0, 100 % shares, no loss assumptions. The lists and
// their lookups, a pool's balance, the update of a union's figures, the
// period-0 figures after entering payment-to-payment mode with a host
// callback, and the union lists across a snapshot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmcpy.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/period/cmopay_aggun.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fixture_run.h"
#include "tests/support/deal_trap.h"

namespace {

using testsupport::FixtureDeal;

struct TwoGroup : FixtureDeal {
    TwoGroup() : FixtureDeal("twogroup", "TEST2G", 0, 20200130) {}
    POOL_INFO *pool(int i) const
    {
        POOL_INFO *pip = c->cmo_mpip;
        while (pip && --i > 0) pip = pip->pi_nextp;
        return pip;
    }
};

std::vector<int> ids(const CMO *c, int k)
{
    std::vector<int> v;
    for (const AGGUNION *up = c->cmo_aggunps[k]; up; up = up->aggun_nextp) v.push_back(up->aggun_id);
    return v;
}

AGGUNION *find(CMO *c, int k, int id)
{
    for (AGGUNION *up = c->cmo_aggunps[k]; up; up = up->aggun_nextp)
        if (up->aggun_id == id) return up;
    return nullptr;
}

int g_per0_calls = 0;
int g_bad_per = 0;
double host_speed(QELM *, void *, int, int per, int)
{
    if (per == 0) g_per0_calls++;
    if (per < 0) g_bad_per++;
    return 0.0;
}

TEST(AggUnion, PoolBalance)
{
    // An original balance of exactly 0: the factor field is the balance,
    // except for cash (category 9), which counts 0.
    struct Row {
        double origbal, factor;
        int category;
        double expected;
    } rows[] = {
        {1000000.0, 0.5, PI_CATEGORY_LOAN, 500000.0},
        {0.0, 123456.0, PI_CATEGORY_LOAN, 123456.0},
        {0.0, 123456.0, PI_CATEGORY_CASH, 0.0},
        {1000000.0, 0.5, PI_CATEGORY_CASH, 500000.0},
        {0.0, 0.0, PI_CATEGORY_LOAN, 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.origbal) + " " + std::to_string(r.factor) + " " + std::to_string(r.category));
        POOL_INFO p{};
        p.pi_origbal = r.origbal;
        p.pi_factors[0] = r.factor;
        p.pi_category = (unsigned char)r.category;
        EXPECT_DOUBLE_EQ(cm_aggun_pool_balance(&p), r.expected);
    }
}

TEST(AggUnion, PoolWeightBySign)
{
    // Weighing by sign: code 0 gives +1, 2 gives -1, any other code 0, times
    // the loan's share of its participation when it has one. Without the
    // deal's switch, or without a servicing record, the weight is 1.
    TwoGroup d;
    ASSERT_NE(d.c, nullptr) << d.open_msg();
    const int participation = 1;
    struct Row {
        int by_sign;
        bool servicing;
        unsigned char side;
        bool part;
        double frac, expected;
    } rows[] = {
        {0, true, 2, true, 0.25, 1.0},  {1, false, 2, false, 0.0, 1.0}, {1, true, 0, false, 0.0, 1.0},
        {1, true, 2, false, 0.0, -1.0}, {1, true, 1, false, 0.0, 0.0},  {1, true, 3, true, 0.5, 0.0},
        {1, true, 0, true, 0.25, 0.25}, {1, true, 2, true, 0.4, -0.4},  {1, true, 0, true, 0.0, 0.0},
    };
    const unsigned char saved = d.c->cmo_aggun_by_sign;
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.by_sign) + " side " + std::to_string(r.side) + " part " +
                     std::to_string(r.part) + " " + std::to_string(r.frac));
        CMO_PISERV_INFO s{};
        s.cmpiserv_side = r.side;
        s.cmpiserv_partp = r.part ? &participation : nullptr;
        s.cmpiserv_part_frac = r.frac;
        POOL_INFO p{};
        p.pi_servp = r.servicing ? &s : nullptr;
        d.c->cmo_aggun_by_sign = (unsigned char)r.by_sign;
        EXPECT_DOUBLE_EQ(cm_aggun_pool_weight(d.c, &p), r.expected);
    }
    d.c->cmo_aggun_by_sign = saved;
}

TEST(AggUnion, LookupCreatesAppendsAndRefuses)
{
    TwoGroup d;
    ASSERT_NE(d.c, nullptr) << d.open_msg();
    CMO *c = d.c;
    // A deal that keeps no unions answers none, without an error.
    EXPECT_EQ(cm_get_aggunp(c, 0, 7, 0), nullptr);
    EXPECT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0);
    c->cmo_pmt_to_pmt_frozen = 1;
    AGGUNION *a = cm_get_aggunp(c, 1, 7, 1);
    AGGUNION *b = cm_get_aggunp(c, 1, 3, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->aggun_kind, 1);
    EXPECT_EQ(cm_get_aggunp(c, 1, 7, 1), a);
    EXPECT_EQ(ids(c, 1), (std::vector<int>{7, 3}));
    EXPECT_EQ(c->cmo_n_aggunps[1], 2);
    EXPECT_EQ(c->cmo_n_aggunps[0], 0);
    EXPECT_EQ(c->cmo_frozen_state_stale, 1);
    c->cmo_pmt_to_pmt_frozen = c->cmo_frozen_state_stale = 0;
    EXPECT_EQ(cm_get_aggunp(c, 1, 3, 0), b);
    // With unions kept, an unknown identifier is fatal unless the deal
    // skips the check or checks nothing.
    c->cmo_aggun_options = AGGUN_OPT_HOST_PREPAY;
    const int rc = run_trapped(c, [&] { cm_get_aggunp(c, 1, 99, 0); });
    EXPECT_NE(rc, 0);
    EXPECT_NE(d.msg().find("Unable to get information for aggunion_id=99. All unions must be established prior to "
                           "cashflow call."),
              std::string::npos)
        << d.msg();
    cm_cmoerrp(c)->cmoerr_errflag = 0;
    c->cmo_aggun_nocheck = 1;
    EXPECT_EQ(cm_get_aggunp(c, 1, 99, 0), nullptr);
    c->cmo_aggun_nocheck = 0;
    const int level = cm_cmoerrp(c)->cmoerr_errchk_level;
    cm_cmoerrp(c)->cmoerr_errchk_level = -1;
    EXPECT_EQ(cm_get_aggunp(c, 1, 99, 0), nullptr);
    cm_cmoerrp(c)->cmoerr_errchk_level = level;
    cmo_free_aggunions_lists(c);
    EXPECT_EQ(c->cmo_aggunps[1], nullptr);
    EXPECT_EQ(c->cmo_n_aggunps[1], 0);
}

TEST(AggUnion, PoolsTakeTheirOwnIdentifierElseTheGroups)
{
    TwoGroup d;
    ASSERT_NE(d.c, nullptr) << d.open_msg();
    CMO *c = d.c;
    POOL_INFO *p1 = d.pool(1), *p2 = d.pool(2);
    ASSERT_NE(p2, nullptr);
    ASSERT_EQ(p1->pi_groupno, 1);
    ASSERT_EQ(p2->pi_groupno, 2);
    cm_groupp(c, 2)->group_aggun_ids[0] = 42;
    ASSERT_EQ(qelm_set_aggunion_id(d.h, p1, 0, 7), 0);
    // The deal declares no ground groups: the unions come in pool order.
    cm_build_aggunions(c);
    EXPECT_EQ(ids(c, 0), (std::vector<int>{7, 42}));
    EXPECT_EQ(ids(c, 1), (std::vector<int>{0}));
    // Ground groups make theirs first (group 1 names 0, group 2 42), then
    // POOL1 its own 7; POOL2 takes its group's 42.
    cm_groupp(c, 1)->group_is_ground |= 1;
    cm_groupp(c, 2)->group_is_ground |= 1;
    cm_build_aggunions(c);
    EXPECT_EQ(ids(c, 0), (std::vector<int>{0, 42, 7}));
    EXPECT_EQ(ids(c, 1), (std::vector<int>{0}));
    EXPECT_EQ(cm_get_pip_aggunp(c, p1, 0, 0)->aggun_id, 7);
    EXPECT_EQ(cm_get_pip_aggunp(c, p2, 0, 0)->aggun_id, 42);
    EXPECT_EQ(cm_get_pip_aggunp(c, p1, 1, 0)->aggun_id, 0);
    // A pool in an unknown group raises the group lookup error.
    const int g = p2->pi_groupno;
    p2->pi_groupno = 99;
    EXPECT_NE(run_trapped(c, [&] { cm_get_pip_aggunp(c, p2, 0, 0); }), 0);
    EXPECT_NE(d.msg().find("can't find GROUP# 99 "), std::string::npos) << d.msg();
    p2->pi_groupno = g;
}

TEST(AggUnion, RecalcAddsAndFinalizes)
{
    TwoGroup d;
    ASSERT_NE(d.c, nullptr) << d.open_msg();
    CMO *c = d.c;
    MB_WORK *wp = static_cast<MB_WORK *>(calloc(1, sizeof(MB_WORK)));
    MB *mbp = static_cast<MB *>(calloc(1, sizeof(MB)));
    // A loan whose recovery lag of 5 passes its remaining term of 3 from
    // the next age (0 + 1): a kind-0 union does not take its amount.
    wp->w_cur_recov_lag = 5;
    wp->w_remterm = 3;
    c->cmo_pmt2pmt_per = 4;
    struct Row {
        const char *what;
        int kind;
        double base, orig, cur;
        int reset_per;
        bool with_wp, with_mbp;
        int updated, finalize;
        double amount;
        int expect_ret;
        double expect_cur, expect_next, expect_orig_factor, expect_factor;
    } rows[] = {
        // A union with no period-0 balance never changes.
        {"no base", 1, 0.0, 200.0, 50.0, 1200, true, false, 3, 1, 10.0, 3, 50.0, 0.0, 0.0, 0.0},
        // Ratios only: 50 / 200 and 50 / 100.
        {"finalize", 1, 100.0, 200.0, 50.0, 1200, false, false, 0, 1, 10.0, 0, 50.0, 0.0, 0.25, 0.5},
        {"finalize, no original", 1, 100.0, 0.0, 50.0, 1200, false, false, 0, 1, 0.0, 0, 50.0, 0.0, 0.0, 0.5},
        // Added: the next period number 5; period 5 is the first default
        // period, so the first-period amount takes it too. 60 / 200, 60 / 100.
        {"add at first default", 1, 100.0, 200.0, 50.0, 5, true, false, 3, 1, 10.0, 5, 60.0, 10.0, 0.3, 0.6},
        {"add", 2, 100.0, 200.0, 50.0, 1200, true, false, 3, 0, 10.0, 5, 60.0, 0.0, 0.0, 0.0},
        {"no work record", 1, 100.0, 200.0, 50.0, 5, false, false, 3, 0, 10.0, 3, 50.0, 0.0, 0.0, 0.0},
        {"kind 0 past the term", 0, 100.0, 200.0, 50.0, 5, true, true, 3, 0, 10.0, 3, 50.0, 0.0, 0.0, 0.0},
        {"kind 1 past the term", 1, 100.0, 200.0, 50.0, 1200, true, true, 3, 0, 10.0, 5, 60.0, 0.0, 0.0, 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        AGGUNION u{};
        u.aggun_kind = r.kind;
        u.aggun_base_amt = r.base;
        u.aggun_orig_amt = r.orig;
        u.aggun_cur_amt = r.cur;
        u.aggun_reset_per = r.reset_per;
        const int got = cm_recalc_aggunp2(c, &u, d.pool(1), r.with_mbp ? mbp : nullptr, r.with_wp ? wp : nullptr,
                                          r.updated, r.finalize, r.amount);
        EXPECT_EQ(got, r.expect_ret);
        EXPECT_DOUBLE_EQ(u.aggun_cur_amt, r.expect_cur);
        EXPECT_DOUBLE_EQ(u.aggun_next_base_amt, r.expect_next);
        EXPECT_DOUBLE_EQ(u.aggun_orig_factor, r.expect_orig_factor);
        EXPECT_DOUBLE_EQ(u.aggun_factor, r.expect_factor);
    }
    EXPECT_EQ(cm_recalc_aggunp2(c, nullptr, nullptr, nullptr, wp, 7, 1, 1.0), 7);
    free(mbp);
    free(wp);
}

// Entering the mode with a host callback makes the unions (in pool order:
// the deal declares no ground groups); period 0 fills them. Kind 0: POOL1 alone in union 7, POOL2 in its group's 0. Kinds 1
// and 2: both pools in union 0.
TEST(AggUnion, PeriodZeroFiguresAfterEnteringTheMode)
{
    TwoGroup d;
    ASSERT_NE(d.c, nullptr) << d.open_msg();
    CMO *c = d.c;
    ASSERT_EQ(qelm_set_aggunion_id(d.h, d.pool(1), 0, 7), 0);
    qelm_set_pmt_to_pmt_mode(d.h, 0, host_speed, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();
    EXPECT_EQ(c->cmo_aggun_options & AGGUN_OPT_HOST_PREPAY, AGGUN_OPT_HOST_PREPAY);
    EXPECT_EQ(ids(c, 0), (std::vector<int>{7, 0}));
    EXPECT_EQ(ids(c, 2), (std::vector<int>{0}));

    struct Want {
        int k, id;
        double orig, base, cur, orig_factor, factor;
    };
    auto check = [&](const std::vector<Want> &wants) {
        for (const Want &w : wants) {
            SCOPED_TRACE("kind " + std::to_string(w.k) + " union " + std::to_string(w.id));
            const AGGUNION *up = find(c, w.k, w.id);
            ASSERT_NE(up, nullptr);
            EXPECT_EQ(up->aggun_reset_per, 1200);
            EXPECT_DOUBLE_EQ(up->aggun_orig_amt, w.orig);
            EXPECT_DOUBLE_EQ(up->aggun_base_amt, w.base);
            EXPECT_DOUBLE_EQ(up->aggun_cur_amt, w.cur);
            EXPECT_DOUBLE_EQ(up->aggun_next_base_amt, 0.0);
            EXPECT_DOUBLE_EQ(up->aggun_orig_factor, w.orig_factor);
            EXPECT_DOUBLE_EQ(up->aggun_factor, w.factor);
        }
    };
    g_per0_calls = g_bad_per = 0;
    ASSERT_EQ(run_trapped(c, [&] { cm_calc_aggunp_for_per0(c); }), 0) << d.msg();
    EXPECT_EQ(g_per0_calls, 2); // each pool with a balance, at period 0
    EXPECT_EQ(g_bad_per, 0);
    check({{0, 7, 6e6, 6e6, 6e6, 1.0, 1.0},
           {0, 0, 4e6, 4e6, 4e6, 1.0, 1.0},
           {1, 0, 10e6, 10e6, 10e6, 1.0, 1.0},
           {2, 0, 10e6, 10e6, 10e6, 1.0, 1.0}});

    // POOL2 paid off: it keeps its original balance in the sums but has
    // no balance and cannot default. Union 0 of kind 0 has no period-0
    // balance and keeps its ratios at 0; kind 1: 6e6 / 10e6 and 6e6 / 6e6.
    cm_build_aggunions(c);
    const double f2 = d.pool(2)->pi_factors[0];
    d.pool(2)->pi_factors[0] = 0.0;
    g_per0_calls = 0;
    ASSERT_EQ(run_trapped(c, [&] { cm_calc_aggunp_for_per0(c); }), 0) << d.msg();
    d.pool(2)->pi_factors[0] = f2;
    EXPECT_EQ(g_per0_calls, 1);
    check({{0, 7, 6e6, 6e6, 6e6, 1.0, 1.0},
           {0, 0, 4e6, 0.0, 0.0, 0.0, 0.0},
           {1, 0, 10e6, 6e6, 6e6, 0.6, 1.0}});
    EXPECT_EQ(c->cmo_pmt2pmt_per, 0);

    // Leaving the mode keeps the unions.
    qelm_set_pmt_to_pmt_mode(d.h, 0, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    EXPECT_EQ(c->cmo_pmt_to_pmt_prepay_fcn, nullptr);
    EXPECT_EQ(ids(c, 0), (std::vector<int>{7, 0}));
}

// A pool standing for another pool never counts in the period-0 sums; one
// standing for itself counts only when the deal lets such pools count as
// plain, is not a child deal and the pool's record holds its own loans
// (a reference count of 1 or more). POOL1 (6e6) is the pool under test, in
// union 7 of kind 0; POOL2 (4e6) keeps kind 1's union 0 above 0.
TEST(AggUnion, PoolsStandingForAPoolAtPeriodZero)
{
    TwoGroup d;
    ASSERT_NE(d.c, nullptr) << d.open_msg();
    CMO *c = d.c;
    ASSERT_EQ(qelm_set_aggunion_id(d.h, d.pool(1), 0, 7), 0);
    qelm_set_pmt_to_pmt_mode(d.h, 0, host_speed, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();
    POOL_INFO *p1 = d.pool(1);
    ASSERT_NE(p1->pi_servp, nullptr);
    CMO_PISERV_INFO *sp = p1->pi_servp;
    const CMO_PISERV_INFO saved = *sp;
    const unsigned char saved_plain = c->cmo_selfref_plain;

    struct Case {
        const char *what;
        POOL_INFO *ref;
        unsigned char plain;
        CMO *parent;
        int32_t refs;
        double in_union7; // orig, base and defaultable of kind 0's union 7
    };
    CMO other{};
    const Case cases[] = {
        {"stands for POOL2", d.pool(2), 1, nullptr, 1, 0.0},
        {"itself, plain, top deal, one reference", p1, 1, nullptr, 1, 6e6},
        {"itself, plain, three references", p1, 1, nullptr, 3, 6e6},
        {"itself, switch off", p1, 0, nullptr, 1, 0.0},
        {"itself, no reference of its own", p1, 1, nullptr, 0, 0.0},
        {"itself, in a child deal", p1, 1, &other, 1, 0.0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        cm_build_aggunions(c);
        sp->cmpiserv_ref_pip = k.ref;
        sp->cmpiserv_selfref_n = k.refs;
        c->cmo_selfref_plain = k.plain;
        CMO *const parent = c->cmo_parent_cmop;
        c->cmo_parent_cmop = k.parent;
        const int rc = run_trapped(c, [&] { cm_calc_aggunp_for_per0(c); });
        c->cmo_parent_cmop = parent;
        sp->cmpiserv_ref_pip = saved.cmpiserv_ref_pip;
        sp->cmpiserv_selfref_n = saved.cmpiserv_selfref_n;
        c->cmo_selfref_plain = saved_plain;
        ASSERT_EQ(rc, 0) << d.msg();
        const AGGUNION *u7 = find(c, 0, 7);
        const AGGUNION *u1 = find(c, 1, 0);
        ASSERT_NE(u7, nullptr);
        ASSERT_NE(u1, nullptr);
        EXPECT_DOUBLE_EQ(u7->aggun_orig_amt, k.in_union7);
        EXPECT_DOUBLE_EQ(u7->aggun_base_amt, k.in_union7);
        EXPECT_DOUBLE_EQ(u7->aggun_cur_amt, k.in_union7);
        // Kind 1 gathers both pools: POOL2's 4e6, plus POOL1 when it counts.
        EXPECT_DOUBLE_EQ(u1->aggun_base_amt, 4e6 + k.in_union7);
    }
}

// A CONTRIBUTED_CF deal is refused by the mode when it checks at level 1
// or above; below, the mode is entered.
TEST(AggUnion, ContributedCashFlowsRefusedByTheMode)
{
    struct Row {
        int level;
        bool refused;
    } rows[] = {{1, true}, {5, true}, {0, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.level);
        TwoGroup d;
        ASSERT_NE(d.c, nullptr) << d.open_msg();
        d.c->cmo_contributed_cf = 1;
        cm_cmoerrp(d.c)->cmoerr_errchk_level = r.level;
        qelm_set_pmt_to_pmt_mode(d.h, 0, host_speed, nullptr, QELMCFS_MEMSTORE, nullptr);
        if (r.refused)
            EXPECT_NE(d.msg().find("Deal TEST2G with CONTRIBUTED_CF could not run in pmt-to-pmt mode"),
                      std::string::npos)
                << d.msg();
        else
            EXPECT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        d.c->cmo_contributed_cf = 0;
    }
}

// A thaw gives each list its frozen records and length: a union appended
// after the freeze goes (and is freed); one appended before a re-freeze
// stays. Lists made afresh after a freeze are restored by position, the
// frozen links never followed.
TEST(AggUnion, SnapshotKeepsTheFrozenLists)
{
    TwoGroup d;
    ASSERT_NE(d.c, nullptr) << d.open_msg();
    CMO *c = d.c;
    ASSERT_EQ(qelm_set_aggunion_id(d.h, d.pool(1), 0, 7), 0);
    qelm_set_pmt_to_pmt_mode(d.h, 0, host_speed, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();
    find(c, 0, 7)->aggun_cur_amt = 123.0;
    CMCPY_MOD *mod = nullptr;
    ASSERT_EQ(run_trapped(c, [&] { mod = cmcpy_malloc_mod(c, nullptr); }), 0) << d.msg();
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(mod->cmcpy_naggunions[0], 2);

    find(c, 0, 7)->aggun_cur_amt = 999.0;
    cm_get_aggunp(c, 0, 55, 1);
    ASSERT_EQ(run_trapped(c, [&] { cmcpy_thaw(c, mod); }), 0) << d.msg();
    EXPECT_EQ(ids(c, 0), (std::vector<int>{7, 0}));
    EXPECT_EQ(c->cmo_n_aggunps[0], 2);
    EXPECT_DOUBLE_EQ(find(c, 0, 7)->aggun_cur_amt, 123.0);

    cm_get_aggunp(c, 0, 55, 1);
    ASSERT_EQ(run_trapped(c, [&] { cmcpy_freeze(c, mod); }), 0) << d.msg();
    EXPECT_EQ(mod->cmcpy_naggunions[0], 3);
    ASSERT_EQ(run_trapped(c, [&] { cmcpy_thaw(c, mod); }), 0) << d.msg();
    EXPECT_EQ(ids(c, 0), (std::vector<int>{7, 0, 55}));

    // The lists made again (the old records freed), then shortened.
    cm_build_aggunions(c);
    cmo_free_aggunions_lists(c);
    ASSERT_EQ(run_trapped(c, [&] { cmcpy_thaw(c, mod); }), 0) << d.msg();
    EXPECT_EQ(ids(c, 0), (std::vector<int>{7, 0, 55}));
    EXPECT_EQ(c->cmo_n_aggunps[0], 3);
    EXPECT_DOUBLE_EQ(find(c, 0, 7)->aggun_cur_amt, 123.0);
    EXPECT_EQ(ids(c, 1), (std::vector<int>{0}));
    cmcpy_free_mod(c, mod, 1);
}

// A vector the group's block makes on first use after the freeze (here
// the CDS notional amortisation's, as the transfer makes it) is not in the
// frozen image: the thaw keeps it and the block's ownership of it, so the
// block still releases it with the deal (a lost pointer leaks under the
// sanitizer's leak check), and one the image had stays the image's.
TEST(AggUnion, ThawKeepsTheVectorsTheGroupsBlockMadeAfterTheFreeze)
{
    TwoGroup d;
    ASSERT_NE(d.c, nullptr) << d.open_msg();
    CMO *c = d.c;
    qelm_set_pmt_to_pmt_mode(d.h, 0, host_speed, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();
    GROUP *gp = c->cmo_vgroupp[1];
    ASSERT_NE(gp, nullptr);
    MB *gm = &gp->group_mb;
    ASSERT_EQ(gm->mb_vextra4, nullptr);
    CMCPY_MOD *mod = nullptr;
    ASSERT_EQ(run_trapped(c, [&] { mod = cmcpy_malloc_mod(c, nullptr); }), 0) << d.msg();
    ASSERT_NE(mod, nullptr);

    ASSERT_EQ(run_trapped(c, [&] {
                  cm_provide_vect(c, &gm->mb_vextra4, 0, gm->mb_nper);
                  cm_mb_own_extra_vect(gm, &MB::mb_vextra4);
              }),
              0)
        << d.msg();
    double *made = gm->mb_vextra4;
    ASSERT_NE(made, nullptr);
    const uint16_t owned = gm->mb_owns_extra_vects;
    ASSERT_NE(owned, 0u);

    ASSERT_EQ(run_trapped(c, [&] { cmcpy_thaw(c, mod); }), 0) << d.msg();
    EXPECT_EQ(gm->mb_vextra4, made);
    EXPECT_EQ(gm->mb_owns_extra_vects, owned);
    EXPECT_EQ(gm->mb_vextra3, nullptr);
    cmcpy_free_mod(c, mod, 1);
}

} // namespace
