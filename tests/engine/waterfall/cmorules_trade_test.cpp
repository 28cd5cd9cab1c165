// Purchase instruction lists on the thin database's pool (group 0), with
// host-made records (six words, self pointer set, as qelm_make_struct
// makes them) and host-made pools: each refusal is made before anything is
// bought, so that a refused list stays whole with the host; RBC_HOLD
// releases only a pool the host made; the shares of a rule's cash follow
// the instructions' par amounts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/period/cmopay_aggun.h"
#include "engine/groups/cmofree_groups.h"
#include "engine/api/qelm.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/collatrun/cmocollat_setup.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/collatrun/cmotrade.h"
#include "engine/cfrun/cmoi_speeds.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"
#include "engine/records/cmotolerance.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/waterfall/cmorules_trade.h"
#include "support/collat_deal.h"

namespace {

using testsupport::CollatDeal;
using testsupport::kPool1Update;

const double kZeroCpr[] = {0.0, 0.0};

std::vector<double> *g_prin = nullptr;

int record_pool_cf(void *, MB *mbp, int, POOL_INFO *, int per)
{
    g_prin->push_back(mbp->mb_vprincipal[per]);
    return 0;
}

struct ListDeal : CollatDeal {
    QELM *qp = nullptr;
    std::vector<double> prin;
    std::vector<void *> records; // every record made, freed at the end unless the list took it
    ListDeal() : CollatDeal(480)
    {
        add(kPool1Update);
        qp = (QELM *)calloc(1, sizeof(QELM));
        c->cmo_assoc_qelmp = qp;
        g_prin = &prin;
        EXPECT_EQ(deal.trapped([&] {
            c->cmo_pool_mbp = cmomb_alloc_realloc(c, nullptr, 1, 0);
            cm_cluster_collat(c, 1, 1);
            cmo_ispeeds(c, CMO_SPEED_CPR, 1, kZeroCpr, nullptr);
            cmo_setup_collat_cf(c, 1);
            cmo_collat_cf(c, nullptr, 1);
        }),
                  0)
            << deal.msg();
        c->cmo_collatper = c->cmo_collat_per = 3;
        c->cmo_curdate = 20240425;
    }
    ~ListDeal()
    {
        c->cmo_assoc_qelmp = nullptr;
        free(qp);
        g_prin = nullptr;
    }
    // A record as the library makes it.
    RBC_INFO *rec(int type, POOL_INFO *pip, double amt, RBC_INFO *next = nullptr)
    {
        auto *r = (RBC_INFO *)norvasys_sizemalloc_exact(sizeof(RBC_INFO), &c->cmo_sys, nullptr);
        memset(r, 0, sizeof *r);
        r->rbc_self = r;
        r->rbc_pip_type = type;
        r->rbc_pip = pip;
        r->rbc_amt = amt;
        r->rbc_next = next;
        return r;
    }
    // A pool the host made: the thin pool's terms, marked TBA and as made internally.
    POOL_INFO *host_pool(const char *name)
    {
        POOL_INFO *pip = cm_alloc_pip(c);
        snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "%s", name);
        pip->pi_agency = 1;
        pip->pi_coupon = kPool1Update.coupon;
        pip->pi_factors[0] = 1.0;
        pip->pi_origbal = pip->pi_curbal = 1.0;
        pip->pi_servfee = pip->pi_bv_servfee = kPool1Update.servfee;
        pip->pi_remterm = pip->pi_bv_remterm = kPool1Update.remterm;
        pip->pi_origterm = kPool1Update.origterm;
        pip->pi_wala = pip->pi_wala_raw = pip->pi_wala_issue = kPool1Update.wala;
        pip->pi_pct_princ = pip->pi_pct_int = 100.0;
        cm_pi_own_internalp(c, pip)->piinternal_made_internally = 1;
        cm_pars_make_loanattrp(c, pip)->loanattr_tba = 1;
        return pip;
    }
    int run(RBC_INFO *list, int from_interface, POOL_INFO *offered, double *held, double cash, double funded = 0.0)
    {
        return deal.trapped(
            [&] { cmo_buy_collat_rbc_list(c, list, from_interface, offered, 0, held, cash, funded); });
    }
    void free_list(RBC_INFO *r)
    {
        while (r) {
            RBC_INFO *n = r->rbc_next;
            norvasys_free(r, sizeof *r, nullptr, nullptr);
            r = n;
        }
    }
    int count() const
    {
        int n = 0;
        for (const POOL_INFO *p = c->cmo_mpip; p; p = p->pi_nextp) n++;
        return n;
    }
};

// Each refusal, made in the first pass: the list (two records, the bad one
// second) and its host pool are still the host's afterwards, and nothing
// was bought.
TEST(PurchaseList, RefusalsLeaveTheListWhole)
{
    struct Row {
        const char *what;
        int from_interface;
        int type;
        int pool; // 0 none, 1 a host pool, 2 the offered pool, 3 the deal's own pool, 4 the first record's pool
        double amt;
        bool bad_self;
        std::string msg;
        int groupno = 0; // the record's rbc_groupno
    } rows[] = {
        {"not made by the library", 0, RBC_PIP_NEW, 1, 10, true,
         "QELM_REPLACE_BUY_COLLAT_FCN should use RBC_INFO structure created by qelm_make_struct()"},
        {"no pool", 0, RBC_PIP_NEW, 0, 10, false,
         "QELM_REPLACE_BUY_COLLAT_FCN: NULL as rbc_pip in RBC_INFO not allowed for the given rbc_pip_type"},
        {"more of a pool that is not collateral", 1, RBC_PIP_FROM_COLLAT, 1, 10, false,
         "QELM_BUY_COLLAT in RBC_INFO rbc_pip should use pip from qelm_collat_list "},
        {"RBC_PIP_SAME from the buy call", 1, RBC_PIP_SAME, 2, 10, false,
         "QELM_BUY_COLLAT is not supporting RBC_PIP_SAME mode "},
        {"a second RBC_PIP_SAME", 0, RBC_PIP_SAME, 2, 10, false,
         "Must not reinvest in RBC_PIP_SAME mode more than once in an RBC_INFO list."},
        {"a new pool outside a ground group", 1, RBC_PIP_NEW, 1, 10, false,
         "QELM_BUY_COLLAT: loan HOSTNEW group 0 is not a ground group  "},
        {"the deal's pool as a new one", 0, RBC_PIP_NEW, 3, 10, false,
         "QELM_REPLACE_BUY_COLLAT_FCN in RBC_PIP_NEW mode should return pip created by qelm_make_struct() "},
        {"holding the offered pool", 0, RBC_HOLD, 2, 10, false,
         "QELM_REPLACE_BUY_COLLAT_FCN with RBC_HOLD: rbc_pip in RBC_INFO must be a pool created by "
         "qelm_make_struct(), not loan OFFERED "},
        {"holding the deal's pool", 0, RBC_HOLD, 3, 10, false,
         "QELM_REPLACE_BUY_COLLAT_FCN with RBC_HOLD: rbc_pip in RBC_INFO must be a pool created by "
         "qelm_make_struct(), not loan POOL1 "},
        {"an unknown type", 0, 7, 1, 10, false, "QELM_REPLACE_BUY_COLLAT_FCN returns RBC_INFO with incorrect rbc_pip_type 7 "},
        {"an amount that is not a number", 0, RBC_HOLD, 0, NAN, false,
         "QELM_REPLACE_BUY_COLLAT_FCN: rbc_amt in RBC_INFO is not a number"},
        // Found only when carried out, these would stop the list half done:
        // a pool linked in twice, or bought after its release; a booking
        // into a group the deal does not have.
        {"the held pool bought as well", 0, RBC_PIP_NEW, 4, 10, false,
         "QELM_REPLACE_BUY_COLLAT_FCN: loan HELD is named by more than one instruction of the RBC_INFO list"},
        {"the held pool held again", 1, RBC_HOLD, 4, 10, false,
         "QELM_BUY_COLLAT: loan HELD is named by more than one instruction of the RBC_INFO list"},
        {"a group share in a group the deal lacks", 0, RBC_RECOLLAT_GROUP, 0, 10, false, "can't find GROUP# 5 ", 5},
        {"cash held in a group the deal lacks", 1, RBC_HOLD, 0, 10, false, "can't find GROUP# 5 ", 5},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ListDeal d;
        POOL_INFO *offered = d.host_pool("OFFERED");
        POOL_INFO *held_pool = d.host_pool("HELD");
        POOL_INFO *newp = d.host_pool("HOSTNEW");
        POOL_INFO *pool = row.pool == 1   ? newp
                          : row.pool == 2 ? offered
                          : row.pool == 3 ? d.c->cmo_mpip
                          : row.pool == 4 ? held_pool
                                          : nullptr;
        // The first record is sound: a hold of a host pool, or the offered pool itself.
        RBC_INFO *bad = d.rec(row.type, pool, row.amt);
        bad->rbc_groupno = row.groupno;
        RBC_INFO *first = row.type == RBC_PIP_SAME && !row.from_interface ? d.rec(RBC_PIP_SAME, offered, 5, bad)
                                                                            : d.rec(RBC_HOLD, held_pool, 5, bad);
        if (row.bad_self) bad->rbc_self = nullptr;
        const int npools = d.count();
        double held = -1;
        ASSERT_NE(d.run(first, row.from_interface, row.from_interface ? nullptr : offered, &held, 100.0), 0);
        EXPECT_EQ(d.deal.msg(), row.msg);
        EXPECT_EQ(d.count(), npools);
        EXPECT_EQ(first->rbc_next, bad);
        EXPECT_EQ(first->rbc_self, first);
        EXPECT_EQ(d.c->cmo_buy_collat_held_flag, 0);
        d.free_list(first);
        for (POOL_INFO *p : {offered, held_pool, newp}) cm_free_pip(d.c, &p);
    }
}

// RBC_HOLD: the host's pool is released (a leak would show under the
// sanitizer) and its par counts as held; the group keeps the held and the
// funded amounts. Without a pool the hold goes to the offered pool's group.
TEST(PurchaseList, HoldReleasesOnlyTheHostsPool)
{
    ListDeal d;
    POOL_INFO *offered = d.host_pool("OFFERED");
    RBC_INFO *list = d.rec(RBC_HOLD, d.host_pool("HELD"), 300.0, d.rec(RBC_HOLD, nullptr, 100.0));
    double held = 0;
    GROUP *g0 = d.c->cmo_vgroupp[0];
    ASSERT_NE(g0, nullptr);
    const double held0 = g0->group_held_total;
    ASSERT_EQ(d.run(list, 0, offered, &held, 0.0), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(held, 400.0);
    EXPECT_EQ(d.c->cmo_buy_collat_held_flag, 1);
    EXPECT_DOUBLE_EQ(g0->group_held_total - held0, 400.0);
    cm_free_pip(d.c, &offered);
}

// Two new pools of par 3,000,000 and 1,000,000 bought with a rule's cash
// of 2,000,000: shares 1,500,000 and 500,000, which the host sees as the
// pools' purchase prices; both pools join the list named after the offered
// pool, with their own names kept in their loan attributes.
TEST(PurchaseList, CashIsSharedByParAmount)
{
    ListDeal d;
    d.c->cmo_pool_cf_fcn = (void *)record_pool_cf;
    d.qp->qelm_collat_cf_mode = QELM_COLLAT_CF_TRANSACT_POOLS;
    POOL_INFO *offered = d.host_pool("RL1");
    POOL_INFO *a = d.host_pool("A"), *b = d.host_pool("B");
    RBC_INFO *list = d.rec(RBC_PIP_NEW, a, 3000000.0, d.rec(RBC_PIP_NEW, b, 1000000.0));
    const int npools = d.count();
    double held = -1;
    ASSERT_EQ(d.run(list, 0, offered, &held, 2000000.0), 0) << d.deal.msg();
    EXPECT_EQ(held, 0.0);
    EXPECT_EQ(d.count(), npools + 2);
    ASSERT_EQ(d.prin.size(), 2u);
    EXPECT_DOUBLE_EQ(d.prin[0], -1500000.0);
    EXPECT_DOUBLE_EQ(d.prin[1], -500000.0);
    EXPECT_STREQ(a->pi_pnum, "RL1");
    ASSERT_NE(a->pi_loanattrp->loanattr_comm_name, nullptr);
    EXPECT_STREQ(a->pi_loanattrp->loanattr_comm_name, "RL1[A]");
    EXPECT_DOUBLE_EQ(a->pi_curbal, 3000000.0);
    cm_free_pip(d.c, &offered);
}

// Par amounts that add up to nothing: the first instruction takes all the cash.
TEST(PurchaseList, NothingToShareGoesToTheFirstInstruction)
{
    ListDeal d;
    d.c->cmo_pool_cf_fcn = (void *)record_pool_cf;
    d.qp->qelm_collat_cf_mode = QELM_COLLAT_CF_TRANSACT_POOLS;
    POOL_INFO *offered = d.host_pool("RL1");
    RBC_INFO *list = d.rec(RBC_PIP_NEW, d.host_pool("A"), 0.0, d.rec(RBC_PIP_NEW, d.host_pool("B"), 0.0));
    ASSERT_EQ(d.run(list, 0, offered, nullptr, 700.0), 0) << d.deal.msg();
    ASSERT_EQ(d.prin.size(), 2u);
    EXPECT_DOUBLE_EQ(d.prin[0], -700.0);
    EXPECT_DOUBLE_EQ(d.prin[1], 0.0);
    cm_free_pip(d.c, &offered);
}

// A list that fails while it is carried out (more of the deal's pool, which
// was projected whole at the run's start) stays the host's, records and all; the host can tell
// from the records what is still its own: the pool bought before the
// failure joined the collateral and the held pool was released, so their
// records no longer name them, and the host releasing what the records
// still name frees nothing twice (the sanitizer would show it).
TEST(PurchaseList, ListFailingPartWayNamesOnlyTheHostsPools)
{
    ListDeal d;
    POOL_INFO *offered = d.host_pool("RL1");
    POOL_INFO *bought = d.host_pool("A"), *kept = d.host_pool("B");
    POOL_INFO *deal_pool = d.c->cmo_mpip;
    RBC_INFO *list = d.rec(RBC_PIP_NEW, bought, 1000.0,
                           d.rec(RBC_HOLD, d.host_pool("H"), 100.0,
                                 d.rec(RBC_PIP_FROM_COLLAT, deal_pool, 500.0, d.rec(RBC_PIP_NEW, kept, 10.0))));
    const int npools = d.count();
    ASSERT_NE(d.run(list, 0, offered, nullptr, 0.0), 0);
    EXPECT_NE(d.deal.msg().find("pool POOL1 has no calculator work record"), std::string::npos) << d.deal.msg();
    EXPECT_EQ(d.count(), npools + 1);
    RBC_INFO *r = list;
    EXPECT_EQ(r->rbc_pip, nullptr);
    EXPECT_EQ((r = r->rbc_next)->rbc_pip, nullptr);
    EXPECT_EQ((r = r->rbc_next)->rbc_pip, deal_pool);
    EXPECT_EQ((r = r->rbc_next)->rbc_pip, kept);
    EXPECT_EQ(r->rbc_next, nullptr);
    cm_free_pip(d.c, &kept);
    d.free_list(list);
    cm_free_pip(d.c, &offered);
}

} // namespace

namespace {

// PAY: BUY_COLLAT("RL1" [REINV_END_DATE ...]) of a reinvestment loan
// written without TBA, with the modifier NEGATIVE (the rule's available
// amount is spent without charging sources). Pay date 25 April 2024.
struct BuyRule : ListDeal {
    PAY_RULE_ARG arg{}, price{};
    PAY_RULE_ARG *segs[1] = {&arg};
    PAY_RULE_PART part{};
    POOL_INFO *loan = nullptr;
    BuyRule()
    {
        snprintf(arg.prap_name, sizeof arg.prap_name, "RL1");
        part.prp_kind = 20;
        part.prp_modifier = 9509; // NEGATIVE
        part.prp_nsegs = 1;
        part.prp_segs = segs;
        price.prap_code = -9991; // a number
        loan = host_pool("RL1");
        loan->pi_loanattrp->loanattr_tba = 0;
        c->cmo_vreinv_pips = (POOL_INFO **)norvasys_sizemalloc_exact(2 * sizeof(POOL_INFO *), &c->cmo_sys, nullptr);
        c->cmo_vreinv_pips[0] = loan;
        c->cmo_vreinv_pips[1] = nullptr;
        c->cmo_n_reinv_pips = 1;
        c->cmo_pool_cf_fcn = (void *)record_pool_cf;
        qp->qelm_collat_cf_mode = QELM_COLLAT_CF_TRANSACT_POOLS;
    }
    int pay(double avail)
    {
        c->cmo_rule_avail = avail;
        return deal.trapped([&] { buy_collat_pay(c, &part); });
    }
};

// The purchase window: no end date at all never buys, an end date before
// the pay date buys nothing, NONE buys.
TEST(BuyCollatRule, WindowOfThePurchase)
{
    struct Row {
        int64_t deal_end, arg_end;
        bool buys;
    } rows[] = {{0, 0, false}, {20240101, 0, false}, {20240630, 0, true}, {20240630, 20240301, false},
                {0, 99999999, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.deal_end * 100000000 + r.arg_end);
        BuyRule d;
        d.c->cmo_reinv_end_date = r.deal_end;
        d.arg.prap_date = r.arg_end;
        const int npools = d.count();
        ASSERT_EQ(d.pay(250000.0), 0) << d.deal.msg();
        EXPECT_EQ(d.count(), npools + (r.buys ? 1 : 0));
        EXPECT_EQ(d.prin.size(), r.buys ? 1u : 0u);
        EXPECT_DOUBLE_EQ(d.c->cmo_buy_collat_totals[0], r.buys ? 250000.0 : 0.0);
        EXPECT_DOUBLE_EQ(d.c->cmo_rule_avail, 250000.0); // NEGATIVE charges nothing
    }
}

// A reinvestment loan bought as it is becomes collateral with the par bought
// at the price (98: 245,000 buys 250,000 of par) and leaves the
// reinvestment list, so that the deal frees it once.
TEST(BuyCollatRule, ReinvestmentLoanBecomesCollateral)
{
    BuyRule d;
    d.c->cmo_reinv_end_date = 20240630;
    d.price.prap_number = 98.0;
    d.arg.prap_next = &d.price;
    ASSERT_EQ(d.pay(245000.0), 0) << d.deal.msg();
    ASSERT_EQ(d.prin.size(), 1u);
    EXPECT_DOUBLE_EQ(d.prin[0], -245000.0);
    EXPECT_NEAR(d.loan->pi_curbal, 250000.0, 1e-6);
    EXPECT_EQ(d.c->cmo_vreinv_pips[0], nullptr);
    bool linked = false;
    for (POOL_INFO *p = d.c->cmo_mpip; p; p = p->pi_nextp) linked |= p == d.loan;
    EXPECT_TRUE(linked);

    // The end of the run's collateral gives it back to its slot, and the
    // deal's own pools stay as they were.
    const int npools = d.c->cmo_npools;
    cm_reset_added_reinv_collat(d.c);
    EXPECT_EQ(d.c->cmo_vreinv_pips[0], d.loan);
    EXPECT_EQ(d.loan->pi_nextp, nullptr);
    linked = false;
    int own = 0;
    for (POOL_INFO *p = d.c->cmo_mpip; p; p = p->pi_nextp) linked |= p == d.loan, own++;
    EXPECT_FALSE(linked);
    EXPECT_EQ(d.c->cmo_npools, npools - 1);
    EXPECT_EQ(d.count(), own);
    EXPECT_EQ(d.c->cmo_end_init_collat_set, 0);
}

// A deal keeping default unions (kind 0): the loan bought as it is, at par
// 250,000 (245,000 at 98), joins its group's union with its balance after
// it caught up to the current period; the unions of the kinds the deal does
// not keep are left alone, and the base stays.
TEST(BuyCollatRule, BoughtPoolJoinsItsUnion)
{
    BuyRule d;
    d.c->cmo_reinv_end_date = 20240630;
    d.price.prap_number = 98.0;
    d.arg.prap_next = &d.price;
    d.c->cmo_aggun_options = 2;
    cm_build_aggunions(d.c);
    AGGUNION *u = d.c->cmo_aggunps[0];
    ASSERT_NE(u, nullptr);
    u->aggun_base_amt = 1000000.0;
    u->aggun_cur_amt = 400000.0;
    ASSERT_EQ(d.pay(245000.0), 0) << d.deal.msg();
    ASSERT_NE(d.loan->pi_mb_workp, nullptr);
    EXPECT_NEAR(u->aggun_cur_amt, 400000.0 + d.loan->pi_mb_workp->w_bal, 1e-6);
    EXPECT_GT(d.loan->pi_mb_workp->w_bal, 240000.0); // par less what it paid catching up
    EXPECT_LT(d.loan->pi_mb_workp->w_bal, 250000.0);
    EXPECT_EQ(u->aggun_base_amt, 1000000.0);
    ASSERT_NE(d.c->cmo_aggunps[1], nullptr);
    EXPECT_EQ(d.c->cmo_aggunps[1]->aggun_cur_amt, 0.0);
}

// Refusals: a price of 0, an amount that is not a number, a number in
// place of the loan's name.
TEST(BuyCollatRule, Refusals)
{
    {
        BuyRule d;
        d.c->cmo_reinv_end_date = 20240630;
        d.arg.prap_next = &d.price; // price 0
        EXPECT_NE(d.pay(1000.0), 0);
        EXPECT_EQ(d.deal.msg(), "BUY_COLLAT(\"RL1\") with price=0 is not supported");
    }
    {
        BuyRule d;
        d.c->cmo_reinv_end_date = 20240630;
        EXPECT_NE(d.pay(NAN), 0);
        EXPECT_EQ(d.deal.msg(), "pay: BUY_COLLAT: the amount to spend is not a number");
    }
    {
        BuyRule d;
        d.arg.prap_number = 5.0;
        EXPECT_NE(d.pay(1000.0), 0);
        EXPECT_EQ(d.deal.msg(), "Correct syntax: pay: BUY_COLLAT(\"LOAN_ID\"[, ( formula for price100) ]) ");
    }
}

} // namespace

namespace {

// A TBA purchase builds its pool from the loan's collateral text dated from
// the purchase (a PRESET line before the loan's own line); when the
// collateral parser refuses that text (here the loan line is no valid
// collateral line) the purchase fails, and it leaves nothing behind: no
// pool in the list, the purchase period back to 0, the loan itself
// untouched.
TEST(BuyCollatRule, FailedTbaPurchaseLeavesNothingBehind)
{
    BuyRule d;
    d.c->cmo_reinv_end_date = 20240630;
    d.arg.prap_code = 1; // TBA
    d.loan->pi_loanattrp->loanattr_tba = 1;
    cm_malloc_piservp(d.c, d.loan)->cmpiserv_raw_collat = try_cpymalloc(d.c, "M 1 \"RL1\" 5.5 0.5 1 1000000 355 360 5\n");
    const int npools = d.count();
    EXPECT_NE(d.pay(100000.0), 0);
    EXPECT_NE(d.deal.msg().find("PRESET"), std::string::npos) << d.deal.msg();
    EXPECT_EQ(d.count(), npools);
    EXPECT_EQ(d.c->cmo_buy_per, 0);
    EXPECT_EQ(d.c->cmo_replace_hook_active, 0);
    EXPECT_EQ(d.prin.size(), 0u);
    EXPECT_STREQ(d.loan->pi_pnum, "RL1");
}

} // namespace

namespace {

// A TBA purchase of 100,000 at par in collateral period 3 reads the loan's
// collateral text dated from the purchase (its PRESET line and the loan
// line make one pool, whose dating clause reads the new pool's own terms):
// the pool "RL1[2404]" joins the list as a loan prefunded for the 3
// periods up to the purchase, its calculator caught up to period 3 with
// nothing amortised yet, and the host sees the purchase as principal
// -100,000.
TEST(BuyCollatRule, TbaPurchaseReadsTheLoansDatedText)
{
    BuyRule d;
    // The collateral parser reads its keywords from the deal's full environment.
    cmo_free_cmoenvp(d.c, &d.c->cmo_cmoenvp);
    d.c->cmo_cmoenvp = cmo_alloc_cmoenvp(d.c, nullptr, 0);
    d.c->cmo_cmoenvp->cmoenv_refcount = 1;
    cm_init_cmosymbl(d.c); // the dating clause asks LOAN("REMTERM") and LOAN("FREQ")
    cm_set_tolerance_defaults(d.c); // as the loading driver does
    d.c->cmo_reinv_end_date = 20240630;
    d.arg.prap_code = 1; // TBA
    d.loan->pi_loanattrp->loanattr_tba = 1;
    cm_malloc_piservp(d.c, d.loan)->cmpiserv_raw_collat =
        try_cpymalloc(d.c, "M RL1 FNMA 00 5.5 1 1000000 0.5 0.5 355 355 360\n");
    const int npools = d.count();
    ASSERT_EQ(d.pay(100000.0), 0) << d.deal.msg();
    ASSERT_EQ(d.count(), npools + 1);
    const POOL_INFO *pip = d.c->cmo_mpip;
    while (pip->pi_nextp) pip = pip->pi_nextp;
    EXPECT_STREQ(pip->pi_pnum, "RL1[2404]");
    EXPECT_EQ(pip->pi_gtpm_type, 4);
    ASSERT_NE(pip->pi_servp, nullptr);
    EXPECT_EQ(pip->pi_servp->cmpiserv_prefund_nmos, 3);
    EXPECT_NEAR(pip->pi_origbal * pip->pi_factors[0], 100000.0, 1e-6);
    ASSERT_NE(pip->pi_mb_workp, nullptr);
    EXPECT_EQ(pip->pi_mb_workp->w_per, 3);
    EXPECT_NEAR(pip->pi_mb_workp->w_bal, 100000.0, 1e-6);
    ASSERT_EQ(d.prin.size(), 1u);
    EXPECT_DOUBLE_EQ(d.prin[0], -100000.0);
    EXPECT_EQ(d.c->cmo_vreinv_pips[0], d.loan);
    EXPECT_EQ(d.c->cmo_buy_per, 0);
}

} // namespace
