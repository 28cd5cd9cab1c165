// The pool-to-collateral period map and the shift of pool flows onto deal
// periods (POOL_TO_COLL_SHIFT), the hand-over to the host's pool callback,
// contributed cash flows and CASH pools, on hand-built calculator blocks;
// the pool's own pay date that the map compares, and the days a pool's cash
// waits and is reinvested.
//
// The clock double: the deal's determination day equals its collateral pay
// day and the pool data's as-of date is 20200615, so the determination date
// of collateral period k is the 15th of June 2020 plus k months (the
// determination date of a pay date whose day is the determination day is
// that date itself). Host pay dates then place each pool period: the 10th
// of its own month is received in that period (p), the 20th one period
// later (p + 1), the 10th of the month before one period earlier (p - 1).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmodomain.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/deal_record.h"
#include "support/deal_trap.h"
#include "support/resec_host.h"
#include "sys/commutil_mem.h"

namespace {

using testsupport::OneRecordDeal;

constexpr int kLen = 41; // cmo_max_cf_vectsize 20 + 21

// The 10th (on), 20th (late) of month 2020-06 + m, or the 10th a month
// before (early).
int64_t on(int m) { return (2020 * 12 + 5 + m) / 12 * 10000 + (2020 * 12 + 5 + m) % 12 * 100 + 100 + 10; }
int64_t late(int m) { return on(m) + 10; }
int64_t early(int m) { return on(m - 1); }

// A deal that shifts, with the clock double and its caches made for the run.
struct ShiftDeal {
    OneRecordDeal deal{""};
    CMO *c = deal.cmop;
    POOL_INFO pool{};
    ShiftDeal()
    {
        c->cmo_max_cf_vectsize = 20;
        c->cmo_pool_to_coll_shift = 1;
        c->cmo_coll_paydd = 15;
        c->cmo_dealclock.dealclock_determ_day = 15;
        c->cmo_latest_coll_paydate = 20200615;
        cm_setup_pool_shift_caches(c);
        pool.pi_category = PI_CATEGORY_LOAN;
        snprintf(pool.pi_pnum, sizeof pool.pi_pnum, "P1");
        snprintf(pool.pi_type, sizeof pool.pi_type, "A1");
    }
    ~ShiftDeal()
    {
        c->cmo_pool_to_coll_shift = 0;
        cm_setup_pool_shift_caches(c);
    }
    int map(int p, const std::vector<int64_t> &dates)
    {
        int r = -99;
        EXPECT_EQ(deal.trapped([&] { r = cm_pool_per_to_coll_per(c, &pool, p, dates.data(), (int)dates.size() - 1); }), 0)
            << deal.msg();
        return r;
    }
};

// A hand-built block: principal and cash flow are flows, balance and coupon
// levels; each vector has kLen entries.
struct Block {
    MB mb{};
    std::vector<double> prin = std::vector<double>(kLen), intr = std::vector<double>(kLen),
                        cf = std::vector<double>(kLen), bal = std::vector<double>(kLen),
                        cpn = std::vector<double>(kLen);
    Block()
    {
        mb.mb_nper = 20;
        mb.mb_vprincipal = prin.data();
        mb.mb_vinterest = intr.data();
        mb.mb_vcashflow = cf.data();
        mb.mb_vbalance = bal.data();
        mb.mb_vcoupon = cpn.data();
    }
    // A pool of n periods: principal 100 p, balance 1000 - 100 p, coupon 5 + p.
    void pool_of(int n)
    {
        bal[0] = 1000.0;
        cpn[0] = 5.0;
        for (int p = 1; p <= n; p++) {
            prin[p] = cf[p] = 100.0 * p;
            bal[p] = 1000.0 - 100.0 * p;
            cpn[p] = 5.0 + p;
        }
    }
};

// Shifts pool periods 1 .. n of S into T, then closes period n.
void shift_all(ShiftDeal &d, Block &s, Block &t, int n, const std::vector<int64_t> &dates)
{
    ASSERT_EQ(d.deal.trapped([&] {
        for (int p = 1; p <= n; p++) cm_shift_poolmb_cf(d.c, &d.pool, &s.mb, &t.mb, p, 0, 0, dates.data(), (int)dates.size() - 1);
        cm_shift_poolmb_cf(d.c, &d.pool, &s.mb, &t.mb, n, 1, 0, dates.data(), (int)dates.size() - 1);
    }), 0) << d.deal.msg();
}

TEST(PoolShiftMap, PayDateAgainstTheDeterminationWindow)
{
    ShiftDeal d;
    // Period 3's window is (20200815, 20200915].
    struct Row {
        const char *what;
        int64_t pd;
        int expected;
    } rows[] = {
        {"before D0", 20200810, 2},   {"on D0", 20200815, 2},          {"between D0 and D1", 20200901, 3},
        {"on D1", 20200915, 3},       {"after D1", 20200916, 4},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(d.map(3, {on(0), on(1), on(2), r.pd, on(4)}), r.expected);
    }
    // Beyond the vector the dates go on monthly from its last entry, before
    // it they step back from entry 0.
    EXPECT_EQ(d.map(6, {on(0), late(1)}), 7);
    EXPECT_EQ(d.map(-2, {early(0)}), -3);
}

TEST(PoolShiftMap, TerminationMovesALatePaymentOn)
{
    ShiftDeal d;
    const std::vector<int64_t> dates = {on(0), on(1), on(2), 20200914, on(4)};
    EXPECT_EQ(d.map(3, dates), 3);
    d.c->cmo_terminate_collatper = 3;
    d.c->cmo_terminate_date = 20200912;
    EXPECT_EQ(d.map(3, dates), 4); // paid after the termination date
    d.c->cmo_terminate_date = 20200914;
    EXPECT_EQ(d.map(3, dates), 3); // on it
    // The early pair, when set, replaces the termination pair.
    d.c->cmo_terminate_date = 20200912;
    d.c->cmo_early_term_collatper = 3;
    d.c->cmo_early_term_date = 20200914;
    EXPECT_EQ(d.map(3, dates), 3);
    d.c->cmo_early_term_date = 20200913;
    EXPECT_EQ(d.map(3, dates), 4);
}

// The pool periods of a pool sold at the termination (period 3) as a
// transaction, from the map of pool periods 2 .. 4 onto collateral periods.
// Pool period p pays on the pool's day in the month before the collateral
// pay date of p (pay day 20: 20 August for period 3) or, up to the
// determination day (the 15th), in the month before that, one window
// early (pay day 10: 10 August, in period 2's window): then pool period 4
// pays into period 3. A termination on 18 August moves pool period 3, paid
// on the 20th, into period 4, so the last pool period paying before it is
// 2 and its proceeds come in pool period 3. Without the shift, the compute
// period is kept.
TEST(PoolShiftMap, PeriodsOfARedeemedPoolsSale)
{
    const struct Row {
        const char *what;
        int pay_day;
        int64_t terminate_date;
        int shift;
        std::vector<int> map; // collateral periods of pool periods 2, 3, 4
        int q1, q2;
    } rows[] = {
        {"each pool period its own", 20, 0, 1, {2, 3, 4}, 3, 3},
        {"pool periods one period early", 10, 0, 1, {1, 2, 3}, 4, 4},
        {"the termination period's payment moved on", 20, 20200818, 1, {2, 4, 4}, 3, 2},
        {"no shift: the compute period", 20, 0, 0, {2, 3, 4}, 2, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ShiftDeal d;
        d.c->cmo_pool_to_coll_shift = r.shift;
        cm_setup_pool_shift_caches(d.c);
        if (r.terminate_date) {
            d.c->cmo_terminate_collatper = 3;
            d.c->cmo_terminate_date = r.terminate_date;
        }
        LOANATTR la{};
        la.loanattr_pay_day = r.pay_day;
        d.pool.pi_loanattrp = &la;
        std::vector<int> map;
        int q1 = -1, q2 = -1;
        ASSERT_EQ(d.deal.trapped([&] {
            for (int k = 2; k <= 4; k++) map.push_back(cm_pool_per_to_coll_per(d.c, &d.pool, k, nullptr, 0));
            cm_redeemed_pool_sale_periods(d.c, &d.pool, 3, r.shift ? 3 : 2, &q1, &q2);
        }), 0) << d.deal.msg();
        EXPECT_EQ(map, r.map);
        EXPECT_EQ(q1, r.q1);
        EXPECT_EQ(q2, r.q2);
        d.pool.pi_loanattrp = nullptr;
    }
}

TEST(PoolShiftMap, IdentityWhereNothingShifts)
{
    ShiftDeal d;
    const std::vector<int64_t> dates = {late(0), late(1), late(2)};
    EXPECT_EQ(d.map(1, dates), 2);
    d.pool.pi_category = 13; // pseudo
    EXPECT_EQ(d.map(1, dates), 1);
    d.pool.pi_category = PI_CATEGORY_CASH;
    LOANATTR la{};
    la.loanattr_tba = 2;
    d.pool.pi_loanattrp = &la;
    EXPECT_EQ(d.map(1, dates), 1);
    d.pool.pi_loanattrp = nullptr;
    EXPECT_EQ(d.map(1, dates), 2);
    d.pool.pi_category = PI_CATEGORY_LOAN;
    d.c->cmo_shift_pool_cfs = 0;
    EXPECT_EQ(d.map(1, dates), 1);
}

TEST(PoolShiftMap, ZeroHostPayDateAndMissingCacheAreFatal)
{
    ShiftDeal d;
    const std::vector<int64_t> dates = {on(0), on(1), 0, on(3)};
    EXPECT_NE(d.deal.trapped([&] { cm_pool_per_to_coll_per(d.c, &d.pool, 2, dates.data(), 3); }), 0);
    EXPECT_EQ(d.deal.msg(), "For deal TESTDEAL with POOL_TO_COLL_SHIFT vector QELMOVRDCF_VPAYDATES is not filled properly for "
                            "asset P1,A1 period 2 in USER_OVERRIDE_ASSET_CF_FCN");
    // A deal copy that did not make the caches may not use them.
    CMO *owner = d.c->cmo_pool_shift_cache_owner;
    d.c->cmo_pool_shift_cache_owner = nullptr;
    EXPECT_NE(d.deal.trapped([&] { cm_pool_per_to_coll_per(d.c, &d.pool, 1, dates.data(), 3); }), 0);
    EXPECT_EQ(d.deal.msg(), "cm_pool_per_to_coll_per: the determination-date cache of a POOL_TO_COLL_SHIFT deal is missing");
    d.c->cmo_pool_shift_cache_owner = owner;
}

// The caches hold the run's periods; a period past them is computed each
// time and never written.
TEST(PoolShiftMap, CachesAreBoundedByTheRun)
{
    ShiftDeal d;
    ASSERT_EQ(d.c->cmo_pool_shift_cache_n, kLen);
    EXPECT_EQ(d.map(kLen + 5, {on(0)}), kLen + 5);
    EXPECT_EQ(d.map(kLen - 1, {on(0)}), kLen - 1);
    // Period 40: June 2020 plus 40 months.
    EXPECT_EQ(d.c->cmo_coll_paydate_to_determdate_cache[kLen - 1], 20231015);
    EXPECT_EQ(d.c->cmo_pool_paydate_cache[kLen - 1], 20231015);
}

// The pool's own pay date in the month of a collateral pay date: the loan's
// pay day (1 when not given), in the same month when the deal's collateral
// day (the 25th here) is at least that day, else in the month before;
// moved to a business day by the pool's first calendar, else its second,
// when that calendar has a method, and capped at the month's end from the
// 29th on. 13 June 2020 is a Saturday; February 2020 has 29 days.
TEST(PoolPayDate, OwnPayDayCalendarAndTermLoanDate)
{
    OneRecordDeal deal{""};
    CMO *c = deal.cmop;
    c->cmo_coll_day = 25;
    BUSINESSDAY following{}, preceding{}, none{};
    following.bday_method = BDAY_FOLLOWING;
    preceding.bday_method = BDAY_PRECEDING;
    none.bday_method = BDAY_NONE;
    struct Row {
        const char *what;
        int category;
        int pay_day; // -1: no loan attributes
        BUSINESSDAY *first, *second;
        int64_t special; // a term loan's special date, 0 for none
        int64_t date, expected;
    } rows[] = {
        {"no loan attributes: the 1st", PI_CATEGORY_LOAN, -1, nullptr, nullptr, 0, 20200615, 20200601},
        {"pay day 0 counts as 1", PI_CATEGORY_LOAN, 0, nullptr, nullptr, 0, 20200615, 20200601},
        {"no calendar: unadjusted", PI_CATEGORY_LOAN, 13, nullptr, nullptr, 0, 20200615, 20200613},
        {"on the collateral day: same month", PI_CATEGORY_LOAN, 25, nullptr, nullptr, 0, 20200615, 20200625},
        {"after the collateral day: month before", PI_CATEGORY_LOAN, 26, nullptr, nullptr, 0, 20200615, 20200526},
        {"the 31st without a calendar is capped", PI_CATEGORY_LOAN, 31, nullptr, nullptr, 0, 20200315, 20200229},
        {"the 30th of a 30-day month stays", PI_CATEGORY_LOAN, 30, nullptr, nullptr, 0, 20200715, 20200630},
        {"first calendar FOLLOWING", PI_CATEGORY_LOAN, 13, &following, nullptr, 0, 20200615, 20200615},
        {"first calendar before the second", PI_CATEGORY_LOAN, 13, &preceding, &following, 0, 20200615, 20200612},
        {"second calendar alone", PI_CATEGORY_LOAN, 13, nullptr, &following, 0, 20200615, 20200615},
        {"calendar without a method", PI_CATEGORY_LOAN, 13, &none, nullptr, 0, 20200615, 20200613},
        {"pseudo pool: none", 13, 13, nullptr, nullptr, 0, 20200615, 0},
        {"term loan: the special date in its month", PI_CATEGORY_TERMLOAN, 15, nullptr, nullptr, 20200610, 20200615,
         20200610},
        {"term loan: other months the pay day", PI_CATEGORY_TERMLOAN, 15, nullptr, nullptr, 20200610, 20200715, 20200715},
        {"term loan: a special date on the pay day", PI_CATEGORY_TERMLOAN, 15, &following, nullptr, 20200615, 20200815,
         20200817},
        {"special date of a loan that is no term loan", PI_CATEGORY_LOAN, 15, nullptr, nullptr, 20200610, 20200615,
         20200615},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        POOL_INFO pool{};
        pool.pi_category = r.category;
        LOANATTR la{};
        la.loanattr_pay_day = r.pay_day;
        if (r.pay_day >= 0) pool.pi_loanattrp = &la;
        CMO_PISERV_INFO serv{};
        serv.cmpiserv_bday_pay = r.first;
        serv.cmpiserv_bday_reset = r.second;
        serv.cmpiserv_maturity_date = r.special;
        pool.pi_servp = &serv;
        int64_t got = -1;
        ASSERT_EQ(deal.trapped([&] { got = cm_coll_paydate_to_bd_adj_pool_paydate(c, &pool, r.date); }), 0) << deal.msg();
        EXPECT_EQ(got, r.expected);
    }
}

// A pool that stands for a saved child schedule has its own pay date only
// while the top deal drives it by the schedule's saved periods; otherwise
// it has none, and its periods are not moved.
TEST(PoolPayDate, SavedChildScheduleUsesTheOwnPayDay)
{
    OneRecordDeal deal{""};
    CMO *c = deal.cmop;
    c->cmo_coll_day = 25;
    POOL_INFO pool{};
    pool.pi_category = PI_CATEGORY_LOAN;
    snprintf(pool.pi_pnum, sizeof pool.pi_pnum, "P1");
    cm_set_pip_placeholder_link(&pool);
    LOANATTR la{};
    la.loanattr_pay_day = 13;
    pool.pi_loanattrp = &la;
    CMO_PISERV_INFO serv{};
    serv.cmpiserv_saved_nprin = 3;
    pool.pi_servp = &serv;
    OneRecordDeal parent{""};
    struct Row {
        const char *what;
        int special, saved;
        CMO *parentp;
        int64_t expected;
    } rows[] = {
        {"saved periods, the deal keeps them", 2, 3, nullptr, 20200613},
        {"the deal does not keep saved schedules", 1, 3, nullptr, 0},
        {"no saved period", 2, 0, nullptr, 0},
        {"a child deal does not drive by them", 2, 3, parent.cmop, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        c->cmo_reremic_cfs_special = (unsigned char)r.special;
        serv.cmpiserv_saved_nprin = r.saved;
        c->cmo_parent_cmop = r.parentp;
        int64_t got = -1;
        ASSERT_EQ(deal.trapped([&] { got = cm_coll_paydate_to_bd_adj_pool_paydate(c, &pool, 20200615); }), 0) << deal.msg();
        EXPECT_EQ(got, r.expected);
    }
    c->cmo_parent_cmop = nullptr;
}

// A pool backed by a child deal's tranche pays on the day of the tranche's
// first block (RESEC1's pool over TEST1's A: the 25th; RESEC1's collateral
// day comes before it, so the collateral date of 15 August takes the
// payment of 25 July); a tranche without
// blocks gives no pay date, and a tranche the child does not have is the
// fatal "Tranche %s not found in child deal %.200s backing deal %.200s".
TEST(PoolPayDate, ChildTranchesFirstBlock)
{
    testsupport::ResecDeal d;
    ASSERT_NE(d.h, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    CMO *c = d.c();
    POOL_INFO *pip = c->cmo_mpip;
    ASSERT_TRUE(pip && pip->pi_cmop);
    TRANCHE *a = cmo_child_trname_to_trp(c, pip->pi_cmop, "A", 1);
    ASSERT_NE(a, nullptr);
    int64_t got = -1;
    ASSERT_LT(c->cmo_coll_day, 25);
    ASSERT_EQ(run_trapped(c, [&] { got = cm_coll_paydate_to_bd_adj_pool_paydate(c, pip, 20200815); }), 0) << d.msg();
    EXPECT_EQ(got, 20200725);

    BLOCK_REF *const blocks = a->t_block_list;
    a->t_block_list = nullptr;
    const int rc = run_trapped(c, [&] { got = cm_coll_paydate_to_bd_adj_pool_paydate(c, pip, 20200815); });
    a->t_block_list = blocks;
    EXPECT_EQ(rc, 0) << d.msg();
    EXPECT_EQ(got, 0);

    char saved[sizeof pip->pi_type];
    memcpy(saved, pip->pi_type, sizeof saved);
    snprintf(pip->pi_type, sizeof pip->pi_type, "NOSUCH");
    const int bad = run_trapped(c, [&] { cm_coll_paydate_to_bd_adj_pool_paydate(c, pip, 20200815); });
    memcpy(pip->pi_type, saved, sizeof saved);
    EXPECT_NE(bad, 0);
    EXPECT_NE(d.msg().find("Tranche NOSUCH not found in child deal TEST1 backing deal RESEC1"), std::string::npos)
        << d.msg();
}

TEST(PoolShift, AlignedPoolCopiesEntryByEntry)
{
    ShiftDeal d;
    Block s, t;
    s.pool_of(4);
    shift_all(d, s, t, 4, {on(0), on(1), on(2), on(3), on(4)});
    for (int k = 0; k <= 4; k++) {
        SCOPED_TRACE(k);
        EXPECT_DOUBLE_EQ(t.prin[k], s.prin[k]);
        EXPECT_DOUBLE_EQ(t.bal[k], s.bal[k]);
        EXPECT_DOUBLE_EQ(t.cpn[k], s.cpn[k]);
    }
}

// Pool periods 1 and 2 are both received in collateral period 1, period 3
// only in collateral period 4: period 1 sums two payments and keeps the
// second balance, periods 2 and 3 receive nothing and carry the balance.
TEST(PoolShift, TwoPaymentsInOnePeriodThenAGap)
{
    ShiftDeal d;
    Block s, t;
    s.pool_of(4);
    std::fill(t.prin.begin(), t.prin.end(), 7.0); // an earlier pool's leftovers
    shift_all(d, s, t, 4, {on(0), on(1), early(2), late(3), on(4), on(5)});
    const double prin[] = {7.0, 100.0 + 200.0, 0.0, 0.0, 300.0 + 400.0};
    const double bal[] = {1000.0, 800.0, 800.0, 800.0, 600.0};
    for (int k = 0; k <= 4; k++) {
        SCOPED_TRACE(k);
        EXPECT_DOUBLE_EQ(t.prin[k], prin[k]);
        EXPECT_DOUBLE_EQ(t.bal[k], bal[k]);
        EXPECT_DOUBLE_EQ(t.cf[k], k == 0 ? 0.0 : prin[k]);
    }
    EXPECT_DOUBLE_EQ(t.cpn[3], 7.0); // the coupon of pool period 2 carried
}

// The first payment is received in collateral period 2: period 1 holds the
// opening balance and no flow, and so does period 0.
TEST(PoolShift, LateFirstPaymentOpensWithTheStartBalance)
{
    ShiftDeal d;
    Block s, t;
    s.pool_of(3);
    shift_all(d, s, t, 3, {late(0), late(1), late(2), late(3), late(4)});
    EXPECT_DOUBLE_EQ(t.bal[0], 1000.0);
    EXPECT_DOUBLE_EQ(t.bal[1], 1000.0);
    EXPECT_DOUBLE_EQ(t.prin[1], 0.0);
    EXPECT_DOUBLE_EQ(t.cpn[1], 5.0);
    for (int p = 1; p <= 3; p++) {
        SCOPED_TRACE(p);
        EXPECT_DOUBLE_EQ(t.prin[p + 1], s.prin[p]);
        EXPECT_DOUBLE_EQ(t.bal[p + 1], s.bal[p]);
    }
}

// The last payment shares its collateral period with the period after it:
// the per-period call writes its flow only, the closing call its balance.
TEST(PoolShift, ClosingCallWritesTheLastLevels)
{
    ShiftDeal d;
    Block s, t;
    s.pool_of(3);
    const std::vector<int64_t> dates = {on(0), on(1), on(2), on(3), early(4)};
    std::fill(t.bal.begin(), t.bal.end(), -1.0);
    int closes = -1;
    ASSERT_EQ(d.deal.trapped([&] {
        for (int p = 1; p <= 3; p++) closes = cm_shift_poolmb_cf(d.c, &d.pool, &s.mb, &t.mb, p, 0, 0, dates.data(), 4);
    }), 0) << d.deal.msg();
    EXPECT_EQ(closes, 0);
    EXPECT_DOUBLE_EQ(t.prin[3], 300.0);
    EXPECT_DOUBLE_EQ(t.bal[3], -1.0);
    ASSERT_EQ(d.deal.trapped([&] { cm_shift_poolmb_cf(d.c, &d.pool, &s.mb, &t.mb, 3, 1, 0, dates.data(), 4); }), 0);
    EXPECT_DOUBLE_EQ(t.bal[3], 700.0);
    EXPECT_DOUBLE_EQ(t.prin[3], 300.0); // the closing call writes no flows
}

// A vector the source lacks is not touched; one the target lacks is made.
TEST(PoolShift, VectorsOnlyWhereTheSourceHasThem)
{
    ShiftDeal d;
    Block s, t;
    s.pool_of(2);
    std::vector<double> sched(kLen, 9.0);
    t.mb.mb_vschedprincipal = sched.data();
    t.mb.mb_vinterest = nullptr;
    s.intr[1] = 4.0;
    shift_all(d, s, t, 2, {on(0), on(1), on(2), on(3)});
    EXPECT_DOUBLE_EQ(sched[1], 9.0);
    ASSERT_NE(t.mb.mb_vinterest, nullptr);
    EXPECT_DOUBLE_EQ(t.mb.mb_vinterest[1], 4.0);
    norvasys_free(t.mb.mb_vinterest, 0, &d.c->cmo_sys, nullptr);
}

// Collateral #vars of a shifted pool, weighted by the loan's balance at the
// period start (PREVBAL, mode 1) and now (CURBAL, mode 2). The pool's first
// payment (balance 1000 down to 800) is received in collateral period 2, so
// the call fills periods 1 and 2: period 1 precedes the payment and sees
// the opening balance in both; period 2 receives it and sees 1000 at the
// start and 800 now. The period's defaults (5) move to T, and the
// accumulation of period 1 reads them as 0 without losing them.
TEST(PoolShift, CollatDefineVariablesOfEachCoveredPeriod)
{
    ShiftDeal d;
    d.c->cmo_collat_nper = 20;
    Block s, t;
    s.pool_of(2);
    MB_WORK sw{}, tw{};
    WAD swad{};
    swad.wad_bal = 1000.0;
    sw.w_wadp = &swad;
    sw.w_bal = 800.0;
    sw.w_no_pipeline_info = 1;
    sw.w_def_amt = 5.0;
    tw.w_no_pipeline_info = 1;
    s.mb.mb_workp = &sw;
    t.mb.mb_workp = &tw;
    std::vector<double> vals[2], wts[2];
    DEFINEVAR dv[2]{};
    DEFINEVAR *list[2] = {&dv[0], &dv[1]};
    for (int i = 0; i < 2; i++) {
        vals[i].assign(kLen, 0.0);
        wts[i].assign(kLen, 0.0);
        dv[i].dv_kind = DV_KIND_COLLAT;
        dv[i].dv_mode = (int8_t)(i + 1);
        dv[i].dv_v_values = vals[i].data();
        dv[i].dv_v_weights = wts[i].data();
    }
    d.c->cmo_has_collat_definevars = 1;
    d.c->cmo_v_collat_definevars = list;
    d.c->cmo_n_collat_definevars = 2;
    d.c->cmo_curper = 7;
    d.pool.pi_pct_princ = d.pool.pi_pct_int = 100.0; // a whole loan, as a collateral line reads it
    const std::vector<int64_t> dates = {late(0), late(1), late(2), late(3)};
    const int rc = d.deal.trapped([&] { cm_shift_poolmb_cf(d.c, &d.pool, &s.mb, &t.mb, 1, 0, 0, dates.data(), 3); });
    d.c->cmo_has_collat_definevars = 0;
    d.c->cmo_v_collat_definevars = nullptr;
    d.c->cmo_n_collat_definevars = 0;
    ASSERT_EQ(rc, 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(wts[0][1], 1000.0);
    EXPECT_DOUBLE_EQ(wts[1][1], 1000.0);
    EXPECT_DOUBLE_EQ(wts[0][2], 1000.0);
    EXPECT_DOUBLE_EQ(wts[1][2], 800.0);
    EXPECT_DOUBLE_EQ(wts[0][3] + wts[1][3] + wts[0][0] + wts[1][0], 0.0);
    EXPECT_DOUBLE_EQ(tw.w_def_amt, 5.0);
    EXPECT_EQ(d.c->cmo_curper, 7); // the deal's period put back
    if (tw.w_wadp) norvasys_free(tw.w_wadp, sizeof(WAD), &d.c->cmo_sys, nullptr);
}

// The host's pool callback: the calls it gets and the block's period count
// during and after them.
struct Calls {
    std::vector<int> pers;
    std::vector<int> counts;
    int fail_at = -1;
    CMO *c = nullptr;
};
Calls *g_calls = nullptr;

int record_call(void *, MB *mbp, int n, POOL_INFO *, int per)
{
    EXPECT_EQ(n, 3);
    g_calls->pers.push_back(per);
    g_calls->counts.push_back(mbp->mb_last_per);
    if (per == g_calls->fail_at) {
        CMOERR *errp = cm_cmoerrp(g_calls->c);
        snprintf(errp->cmoerr_msgbuf, sizeof errp->cmoerr_msgbuf, "host says no");
        errp->cmoerr_errflag = CMOERR_FLAG_USER_RAISED;
    }
    return 0;
}

TEST(PoolHandOver, CallsCountsAndTheHostsError)
{
    ShiftDeal d;
    Block b;
    b.mb.mb_last_per = 7;
    Calls calls;
    calls.c = d.c;
    g_calls = &calls;
    d.c->cmo_pool_cf_fcn = (void *)&record_call;
    // lo 0: one call, for period 0, while the count stands at hi.
    ASSERT_EQ(d.deal.trapped([&] { cm_provide_pool_cashflows(d.c, &d.pool, &b.mb, 3, 0, 40, 1); }), 0) << d.deal.msg();
    EXPECT_EQ(calls.pers, std::vector<int>{0});
    EXPECT_EQ(calls.counts, std::vector<int>{40});
    EXPECT_EQ(b.mb.mb_last_per, 7);
    // Indirect: every period lo .. hi; a user error stops the calls and is
    // raised afterwards.
    calls = Calls{};
    calls.c = d.c;
    calls.fail_at = 3;
    EXPECT_NE(d.deal.trapped([&] { cm_provide_pool_cashflows(d.c, &d.pool, &b.mb, 3, 2, 5, 0); }), 0);
    EXPECT_EQ(d.deal.msg(), "host says no");
    EXPECT_EQ(calls.pers, (std::vector<int>{2, 3}));
    EXPECT_EQ(b.mb.mb_last_per, 7);
    g_calls = nullptr;
}

// The pool's hand-over record: a direct hand-over raises its highest
// period and copies the balances of the periods given (lo .. hi, the whole
// range when lo is 0, though the host is called once); an indirect one
// leaves it alone; a record without balances keeps the period only.
TEST(PoolHandOver, RecordOfWhatTheHostWasGiven)
{
    ShiftDeal d;
    Block b;
    b.pool_of(6);
    Calls calls;
    calls.c = d.c;
    g_calls = &calls;
    d.c->cmo_pool_cf_fcn = (void *)&record_call;
    CMO_PI_INTERNAL *ip = cm_pi_own_internalp(d.c, &d.pool);
    auto *pp = (CMO_PI_POOLCF *)norvasys_sizemalloc_exact(sizeof(CMO_PI_POOLCF), &d.c->cmo_sys, nullptr);
    *pp = CMO_PI_POOLCF{};
    pp->poolcf_nvals = 10;
    pp->poolcf_vbalance = (double *)norvasys_sizemalloc_exact(10 * sizeof(double), &d.c->cmo_sys, nullptr);
    for (int t = 0; t < 10; t++) pp->poolcf_vbalance[t] = -1.0;
    ip->piinternal_poolcfp = pp;
    ASSERT_EQ(d.deal.trapped([&] {
        cm_provide_pool_cashflows(d.c, &d.pool, &b.mb, 3, 0, 4, 1);
        b.bal[3] = 7.0;
        cm_provide_pool_cashflows(d.c, &d.pool, &b.mb, 3, 3, 3, 1);
        b.bal[5] = 8.0;
        cm_provide_pool_cashflows(d.c, &d.pool, &b.mb, 3, 2, 6, 0);
    }), 0) << d.deal.msg();
    EXPECT_EQ(calls.pers, (std::vector<int>{0, 3, 2, 3, 4, 5, 6}));
    EXPECT_EQ(pp->poolcf_n, 4);
    EXPECT_EQ(pp->poolcf_nfilled, 4);
    EXPECT_EQ(std::vector<double>(pp->poolcf_vbalance, pp->poolcf_vbalance + 6),
              (std::vector<double>{1000.0, 900.0, 800.0, 7.0, 600.0, -1.0}));
    // Without balances only the highest period is kept.
    norvasys_free(pp->poolcf_vbalance, 0, &d.c->cmo_sys, nullptr);
    pp->poolcf_vbalance = nullptr;
    ASSERT_EQ(d.deal.trapped([&] { cm_provide_pool_cashflows(d.c, &d.pool, &b.mb, 3, 0, 9, 1); }), 0) << d.deal.msg();
    EXPECT_EQ(pp->poolcf_n, 9);
    EXPECT_EQ(pp->poolcf_nfilled, 4);
    cm_free_piinternal_poolcfp(d.c, &d.pool, ip);
    EXPECT_EQ(ip->piinternal_poolcfp, nullptr);
    cm_free_pi_internal(d.c, &d.pool);
    d.c->cmo_pool_cf_fcn = nullptr;
    g_calls = nullptr;
}

// Contributed flows: the record CCFNO names (the first, 0, without the
// variable), loss = the fall in balance less principal.
TEST(ContributedFlows, RecordCopiedWithItsLoss)
{
    ShiftDeal d;
    Block b;
    std::vector<double> loss(kLen, 5.0), perf(kLen, 5.0);
    b.mb.mb_vlossprincipal = loss.data();
    b.mb.mb_vperf_balance = perf.data();
    double vb[] = {1000.0, 900.0, 700.0}, vi[] = {0.0, 5.0, 4.5}, vp[] = {0.0, 80.0, 150.0};
    SCEN_CF_SCHED rec{};
    rec.scf_index = 0;
    rec.scf_n = 2;
    rec.scf_vects[0] = vb, rec.scf_vects[1] = vi, rec.scf_vects[2] = vp;
    CMO_PISERV_INFO serv{};
    serv.cmpiserv_scen_cf_list = &rec;
    d.pool.pi_servp = &serv;
    QELM handle{};
    handle.qelm_cmop = d.c;
    MB *saved = d.c->cmo_pool_mbp;
    d.c->cmo_pool_mbp = &b.mb;
    int n = -1;
    ASSERT_EQ(d.deal.trapped([&] {
        n = cm_contribute_pool_cf(&handle, &d.pool, 1, 6, b.prin.data(), b.intr.data(), b.cf.data(), b.bal.data());
    }), 0) << d.deal.msg();
    EXPECT_EQ(n, 2);
    EXPECT_EQ(b.mb.mb_last_per, 2);
    EXPECT_DOUBLE_EQ(b.cf[2], 154.5);
    EXPECT_DOUBLE_EQ(perf[1], 900.0);
    EXPECT_DOUBLE_EQ(loss[1], 1000.0 - 900.0 - 80.0);
    EXPECT_DOUBLE_EQ(loss[2], 900.0 - 700.0 - 150.0);
    // A record longer than the block refuses itself; a missing record is
    // the CCFNO message.
    rec.scf_n = 500;
    EXPECT_NE(d.deal.trapped([&] { cm_contribute_pool_cf(&handle, &d.pool, 1, 6, b.prin.data(), b.intr.data(), b.cf.data(), b.bal.data()); }), 0);
    EXPECT_EQ(d.deal.msg(), "For deal TESTDEAL contributed cash flow 0 of pool P1 has 500 periods, more than the 40 the calculator "
                            "block holds");
    rec.scf_index = 2;
    EXPECT_NE(d.deal.trapped([&] { cm_contribute_pool_cf(&handle, &d.pool, 1, 6, b.prin.data(), b.intr.data(), b.cf.data(), b.bal.data()); }), 0);
    EXPECT_EQ(d.deal.msg(), "For deal TESTDEAL uses contributed CF - incorrect setting of STANDARDVAR_CCFNO assumption");
    EXPECT_EQ(cm_contribute_pool_cf(nullptr, &d.pool, 1, 6, nullptr, nullptr, nullptr, nullptr), 0);
    d.c->cmo_pool_mbp = saved;
    d.pool.pi_servp = nullptr;
}


// One period of a CASH pool: its balance released by the servicing
// record's fractions plus a month's interest at its coupon.
TEST(CashPool, OnePeriodFromItsServicingRecord)
{
    OneRecordDeal deal{""};
    CMO *c = deal.cmop;
    auto g = std::make_unique<GROUP>();
    GROUP *groups[1] = {g.get()};
    c->cmo_vgroupp = groups;
    c->cmo_max_groupno = 0;
    Block b;
    POOL_INFO pool{};
    pool.pi_category = PI_CATEGORY_CASH;
    snprintf(pool.pi_pnum, sizeof pool.pi_pnum, "CASH1");
    pool.pi_curbal = 1000.0;
    pool.pi_coupon = 6.0;
    // Without a servicing record nothing says how the balance is released.
    EXPECT_NE(deal.trapped([&] { cm_cash_calcflow_one_per(c, &pool, &b.mb, 1); }), 0);
    EXPECT_EQ(deal.msg(), "For deal TESTDEAL CASH pool CASH1 has no servicing record to release its balance");
    CMO_PISERV_INFO serv{};
    PI_CASH_SUBACCT fr{0.25, 0.75};
    serv.cmpiserv_cash_subacct = &fr;
    pool.pi_servp = &serv;
    b.bal[1] = 55.0;
    int rc = -1;
    ASSERT_EQ(deal.trapped([&] { rc = cm_cash_calcflow_one_per(c, &pool, &b.mb, 1); }), 0) << deal.msg();
    EXPECT_EQ(rc, 0);
    EXPECT_DOUBLE_EQ(b.prin[1], 750.0);
    EXPECT_DOUBLE_EQ(b.intr[1], 250.0 + 5.0);
    EXPECT_DOUBLE_EQ(b.cf[1], 1005.0);
    EXPECT_DOUBLE_EQ(b.bal[1], 0.0);
    // Nothing to release: nothing written.
    pool.pi_curbal = 0.0;
    b.prin[1] = 3.0;
    ASSERT_EQ(deal.trapped([&] { rc = cm_cash_calcflow_one_per(c, &pool, &b.mb, 1); }), 0);
    EXPECT_EQ(rc, 2);
    EXPECT_DOUBLE_EQ(b.prin[1], 3.0);
    c->cmo_vgroupp = nullptr;
}

// Reinvestment days of a period: the deal pays on the 25th, a GNMA pool's
// cash arrives on the 20th: 25 - 20 - 1 = 4 days in a pay-rule period; in
// a quarterly deal whose next pay-rule period is two periods on, 4 + 60.
TEST(ReinvestmentDays, PeriodDaysAndRates)
{
    OneRecordDeal deal{""};
    CMO *c = deal.cmop;
    BLOCK blk{};
    blk.pb_stage.stage_pay_dd = 25;
    c->cmo_first_blkp = &blk;
    c->cmo_dealclock.dealclock_payfreq = 3;
    c->cmo_dealclock.dealclock_first_payrule_curper = 3;
    POOL_INFO pool{};
    struct Row {
        int agency, t, no_wait, days;
    } rows[] = {
        {0, 3, 0, 4},  {0, 4, 0, 64}, {0, 5, 0, 34}, {0, 4, 1, 4},
        {1, 3, 0, 28}, /* 25 - 26 + 30 - 1 */
        {19, 3, 0, 6}, {12, 3, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "agency " << r.agency << " period " << r.t);
        pool.pi_agency = r.agency;
        EXPECT_EQ(ndays_reinv_this_per(c, r.t, &pool, r.no_wait), r.days);
    }
    // The deal-wide DAYS of a bond-value reinvestment record, for GNMA only.
    c->cmo_bval_reinv_days_given = 1;
    c->cmo_bval_reinv_days = 10;
    c->cmo_bval_reinv_agency = 0;
    pool.pi_agency = 0;
    EXPECT_EQ(ndays_reinv_this_per(c, 4, &pool, 0), 70);
    pool.pi_agency = 1;
    EXPECT_EQ(ndays_reinv_this_per(c, 3, &pool, 0), 28);
    // The same days for the wait of the pool's cash.
    c->cmo_cf_reinvestment_state = 5;
    EXPECT_EQ(cm_pool_ndays_reinv_pool1(c, &pool, 1, 0), 0); // another agency: the pool's own days, none here
    pool.pi_agency = 0;
    EXPECT_EQ(cm_pool_ndays_reinv_pool1(c, &pool, 1, 0), 10);
    c->cmo_bval_reinv_agency = -1;
    pool.pi_agency = 1;
    EXPECT_EQ(cm_pool_ndays_reinv_pool1(c, &pool, 1, 0), 10);
    // Rates switch after periods 12 and 24.
    c->cmo_bval_reinv_rates[0] = 0.036, c->cmo_bval_reinv_rates[1] = 0.072, c->cmo_bval_reinv_rates[2] = 0.108;
    EXPECT_DOUBLE_EQ(bvrate_reinv_this_per(c, 12), 0.0001);
    EXPECT_DOUBLE_EQ(bvrate_reinv_this_per(c, 13), 0.0002);
    EXPECT_DOUBLE_EQ(bvrate_reinv_this_per(c, 24), 0.0002);
    EXPECT_DOUBLE_EQ(bvrate_reinv_this_per(c, 25), 0.0003);
}

// The days a pool's cash waits for the deal's pay date, when neither the
// deal's CF_REINV_NDAYS nor a deal-wide DAYS applies. The deal pays on the
// 25th, period 1 on 20200225.
// - A pool backed by a child deal, or one the host gave a pay day P: the
//   deal's pay day - P + 30 x the months from the child's matching pay date
//   W to the deal's first pay date. W is the last date on the child's day
//   before the next such date after the deal's anchor (20200225), or after
//   the child's first-pay date (20191210) when the deal names one.
// - A pool of the deal's own, with its loans' pay day Q and the day P its
//   cash arrives: (collateral day - Q, +30 below 0) + the 30/360 days from
//   the collateral pay date to the deal pay date of the update month -
//   (P - Q, +30 for FHLMC deals of kind 1, +30 below 0); 0 below 0. The
//   update month is June 2020; the collateral pays on the 25th of it, the
//   deal on the 25th of it or of the month after.
TEST(ReinvestmentDays, WaitOfChildHostAndOwnPools)
{
    OneRecordDeal deal{""};
    CMO *c = deal.cmop;
    c->cmo_cf_reinvestment_state = 2;
    c->cmo_curper_anchor_date = 20200225;
    c->cmo_deal_paydd = 25;
    c->cmo_coll_paydd = 25;
    c->cmo_latest_cdu_date = 20200601;
    OneRecordDeal child{""};
    child.cmop->cmo_curper_anchor_date = 20191120;
    child.cmop->cmo_deal_paydd = 20;
    struct Row {
        const char *what;
        bool child, host;
        int firstpay_mode, pay_day, q, deal_month_lag, fhlmc, expected;
    } rows[] = {
        {"host pay day 20: W 20200220", false, true, 0, 20, 0, 0, 0, 5},
        {"host pay day 28: W 20200128", false, true, 0, 28, 0, 0, 0, 27},
        {"host pay day 25: W the anchor", false, true, 0, 25, 0, 0, 0, 0},
        {"host pay day 20 after a first-pay date: W 20191120", false, true, 1, 20, 0, 0, 0, 95},
        {"child paying on the 20th, P 18: W 20200220", true, false, 0, 18, 0, 0, 0, 7},
        {"own pool, the deal pays a month later", false, false, 0, 20, 1, 1, 0, 30 + 24 - 19},
        {"own pool, the deal pays in the month", false, false, 0, 20, 1, 0, 0, 24 - 19},
        {"own pool of an FHLMC deal of kind 1", false, false, 0, 20, 1, 1, 1, 30 + 24 - 49},
        {"own pool paying after the collateral day", false, false, 0, 20, 28, 1, 0, 30 + 27 - 22},
        {"own pool whose cash comes late: none", false, false, 0, 26, 1, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        c->cmo_child_firstpay_mode = (unsigned char)r.firstpay_mode;
        c->cmo_child_firstpay_date = r.firstpay_mode ? 20191210 : 0;
        c->cmo_dealclock.dealclock_cdu_deal_offset = r.deal_month_lag;
        c->cmo_fhlmc_pool_kind = (unsigned char)r.fhlmc;
        POOL_INFO pool{};
        snprintf(pool.pi_pnum, sizeof pool.pi_pnum, "P1");
        pool.pi_agency = 1;
        LOANATTR la{};
        la.loanattr_pay_day = r.q;
        pool.pi_loanattrp = &la;
        if (r.child) pool.pi_cmop = child.cmop;
        int days = -1;
        ASSERT_EQ(deal.trapped([&] { days = cm_pool_ndays_reinv_pool1(c, &pool, r.pay_day, r.host ? 1 : 0); }), 0)
            << deal.msg();
        EXPECT_EQ(days, r.expected);
    }
}

} // namespace
