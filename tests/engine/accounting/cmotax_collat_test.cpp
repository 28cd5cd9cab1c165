// The tax run's rebuild of a child deal's collateral: the pools of the
// child's second parse (the tax deal's, as at issue) are moved forward by
// the months from the top deal's issue to its latest update, take the
// update pools' balances, step their step-up coupons forward and share out
// FORBEAR replines, and replace the child's list. The deals here are made
// by hand: a top deal issued 20200101 with its latest update 20210101
// (12 months), a child holding its update pools and a tax deal holding
// the same loans as at issue.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/accounting/cmotax_collat_int.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_link.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/load/cmodealref.h"
#include "engine/runtime/cmoerr.h"
#include "support/collat_deal.h"
#include "support/deal_record.h"
#include "support/deal_trap.h"
#include "support/qelm_misc.h"
#include "sys/commutil_mem.h"

namespace {

using testsupport::CollatDeal;
using testsupport::PoolTerms;

void rename(CMO *cmop, const char *name)
{
    norvasys_free(cmop->cmo_dealname, 0, &cmop->cmo_sys, nullptr);
    cmop->cmo_dealname = norvasys_cpymalloc(name, &cmop->cmo_sys, nullptr);
}

struct Trio {
    testsupport::OneRecordDeal top{"X"};
    CollatDeal child, tax;
    CMO *p = top.cmop;
    Trio(int64_t issue = 20200101, int64_t latest = 20210101)
    {
        rename(p, "PARENT");
        rename(child.c, "CHILD");
        rename(tax.c, "CHILD");
        p->cmo_issue_date = issue;
        p->cmo_latest_cdu_date = latest;
        child.c->cmo_parent_cmop = tax.c->cmo_parent_cmop = p;
        child.c->cmo_where_is_matriarch = tax.c->cmo_where_is_matriarch = p;
        for (CMO *c : {child.c, tax.c}) {
            // Groups 1 and 2 beside group 0 for the FORBEAR cases.
            EXPECT_EQ(top.trapped([&] {
                cm_setup_group(c, 1);
                cm_setup_group(c, 2);
            }),
                      0)
                << top.msg();
        }
    }
    ~Trio()
    {
        child.c->cmo_parent_cmop = tax.c->cmo_parent_cmop = nullptr;
        child.c->cmo_where_is_matriarch = tax.c->cmo_where_is_matriarch = nullptr;
    }
    int relist() { return top.trapped([&] { cm_tax_collat_relist(p, child.c, tax.c); }); }
    std::string msg() const { return top.msg(); }
    static std::vector<std::string> names(const CMO *c)
    {
        std::vector<std::string> v;
        for (const POOL_INFO *pip = c->cmo_mpip; pip; pip = pip->pi_nextp) v.push_back(pip->pi_pnum);
        return v;
    }
    static POOL_INFO *find(const CMO *c, const char *name)
    {
        for (POOL_INFO *pip = c->cmo_mpip; pip; pip = pip->pi_nextp)
            if (std::string(pip->pi_pnum) == name) return pip;
        return nullptr;
    }
};

constexpr PoolTerms loan(const char *name, double factor, double origbal, int remterm, int wala)
{
    return PoolTerms{name, 5.0, factor, origbal, 0.25, remterm, remterm + wala, wala};
}

using Names = std::vector<std::string>;

// d = 12 months from 20200101 to 20210101: remaining term 300 becomes 288
// and age 60 becomes 72; a remaining term of 5 stops at 0; an unset
// bond-value age (-999) stays. Entry 1 of the factors keeps the balance at
// issue (origbal x old factor); the factor and original balance are the
// update pool's; a GNMA pool takes the update's alternative factor, a FNMA
// pool keeps its own. The child's list is the brought-forward tax pools;
// the tax deal receives the update pools.
TEST(TaxCollat, PoolsMoveForwardAndTakeTheUpdateBalances)
{
    Trio t;
    POOL_INFO *a = t.tax.add(loan("L1", 1.0, 100000.0, 300, 60));
    POOL_INFO *b = t.tax.add(loan("L2", 0.5, 40000.0, 5, 355));
    a->pi_bv_wala_raw = -999;
    b->pi_agency = 0; // GNMA
    b->pi_alt_factor = 0.5;
    a->pi_alt_factor = 0.7;
    POOL_INFO *ca = t.child.add(loan("L1", 0.8, 110000.0, 288, 72));
    POOL_INFO *cb = t.child.add(loan("L2", 0.25, 41000.0, 0, 360));
    ca->pi_alt_factor = 0.81;
    cb->pi_alt_factor = 0.26;

    ASSERT_EQ(t.relist(), 0) << t.msg();
    EXPECT_EQ(Trio::names(t.child.c), (Names{"L1", "L2"}));
    EXPECT_EQ(t.child.c->cmo_mpip, a);
    EXPECT_EQ(a->pi_nextp, b);
    EXPECT_EQ(t.tax.c->cmo_mpip, ca);
    EXPECT_EQ(ca->pi_nextp, cb);

    EXPECT_EQ(a->pi_remterm, 288);
    EXPECT_EQ(a->pi_bv_remterm, 288);
    EXPECT_EQ(a->pi_wala, 72);
    EXPECT_EQ(a->pi_wala_raw, 72);
    EXPECT_EQ(a->pi_bv_wala_raw, -999);
    EXPECT_EQ(b->pi_remterm, 0);
    EXPECT_EQ(b->pi_wala_raw, 367);

    EXPECT_DOUBLE_EQ(a->pi_factors[1], 100000.0);
    EXPECT_DOUBLE_EQ(a->pi_factors[0], 0.8);
    EXPECT_DOUBLE_EQ(a->pi_origbal, 110000.0);
    EXPECT_DOUBLE_EQ(a->pi_alt_factor, 0.7); // FNMA: its own
    EXPECT_DOUBLE_EQ(b->pi_factors[1], 20000.0);
    EXPECT_DOUBLE_EQ(b->pi_factors[0], 0.25);
    EXPECT_DOUBLE_EQ(b->pi_origbal, 41000.0);
    EXPECT_DOUBLE_EQ(b->pi_alt_factor, 0.26); // GNMA: the update's
    // The child's longest remaining term follows its new pools.
    EXPECT_GE(t.child.c->cmo_max_remterm, 288);
}

// Each of the child's two longest-term fields takes its own term of the
// rebuilt pools: a pool of remaining term 120 and bond-value remaining
// term 300 at issue (108 and 288 after the 12 months) raises the longest
// remaining term to 108 only and the longest bond-value term to 288.
TEST(TaxCollat, LongestTermsEachFromTheirOwnTerm)
{
    Trio t;
    POOL_INFO *a = t.tax.add(loan("L1", 1.0, 100000.0, 120, 60));
    a->pi_bv_remterm = 300;
    t.child.add(loan("L1", 0.8, 100000.0, 108, 72));
    t.child.c->cmo_max_remterm = 1;
    t.child.c->cmo_max_alt_remterm = 1;
    ASSERT_EQ(t.relist(), 0) << t.msg();
    EXPECT_EQ(t.child.c->cmo_max_remterm, 108);
    EXPECT_EQ(t.child.c->cmo_max_alt_remterm, 288);
}

// A step-up list, the shift of 12 months taking the current age from 58
// to 70 (a - d = 58): steps at ages 58 and 61 lie in [58, 70) and are added
// to the coupon (and the 61 step's fee step to the fee); 57 is not; the
// step at 73 becomes a one-step reset after 1 - 70 + 73 = 4 months, with
// that step as reset cap and floor. A list with no step at or after 70
// adds its passed steps and the stage goes.
TEST(TaxCollat, StepUpCouponsStepForward)
{
    Trio t;
    auto stepped = [&](POOL_INFO *pip, std::vector<int> ages, std::vector<double> incr, std::vector<double> serv) {
        PI_ARM *ap = (PI_ARM *)norvasys_sizemalloc_exact(sizeof(PI_ARM), &t.tax.c->cmo_sys, nullptr);
        cm_init_armp(ap);
        ap->arm_indexno = -1;
        auto *up = (STEPUP_INFO *)norvasys_sizemalloc_exact(sizeof(STEPUP_INFO), &t.tax.c->cmo_sys, nullptr);
        const int n = (int)ages.size();
        up->stepup_nsteps = n;
        up->stepup_vmonths = (int32_t *)norvasys_sizemalloc_exact(n * sizeof(int32_t), &t.tax.c->cmo_sys, nullptr);
        up->stepup_vincr = (double *)norvasys_sizemalloc_exact(n * sizeof(double), &t.tax.c->cmo_sys, nullptr);
        up->stepup_vserv = (double *)norvasys_sizemalloc_exact(n * sizeof(double), &t.tax.c->cmo_sys, nullptr);
        for (int i = 0; i < n; i++) {
            up->stepup_vmonths[i] = ages[i];
            up->stepup_vincr[i] = incr[i];
            up->stepup_vserv[i] = serv[i];
        }
        ap->arm_stepupp = up;
        pip->pi_armp = ap;
    };
    POOL_INFO *a = t.tax.add(loan("S1", 1.0, 1000.0, 302, 58));
    POOL_INFO *b = t.tax.add(loan("S2", 1.0, 1000.0, 302, 58));
    stepped(a, {57, 58, 61, 73}, {0.5, 0.25, 0.125, 0.375}, {0.0, 0.0, 0.05, 0.0});
    stepped(b, {40, 60, 69}, {1.0, 0.5, 0.25}, {0.0, 0.0, 0.0});
    t.child.add(loan("S1", 0.9, 1000.0, 290, 70));
    t.child.add(loan("S2", 0.9, 1000.0, 290, 70));

    ASSERT_EQ(t.relist(), 0) << t.msg();
    EXPECT_DOUBLE_EQ(a->pi_coupon, 5.0 + 0.25 + 0.125);
    EXPECT_DOUBLE_EQ(a->pi_servfee, 0.25 + 0.05);
    ASSERT_NE(a->pi_armp, nullptr);
    const PI_ARM *ap = a->pi_armp;
    EXPECT_EQ(ap->arm_indexno, -1);
    EXPECT_DOUBLE_EQ(ap->arm_margin, 999.0);
    EXPECT_EQ(ap->arm_nmos_till_reset, 4);
    EXPECT_EQ(ap->arm_nmos_till_pmt_reset, 4);
    EXPECT_EQ(ap->arm_resetper, 9999);
    EXPECT_EQ(ap->arm_pmt_resetper, 9999);
    EXPECT_DOUBLE_EQ(ap->arm_life_cap, 100000.0);
    EXPECT_DOUBLE_EQ(ap->arm_reset_cap, 0.375);
    EXPECT_DOUBLE_EQ(ap->arm_reset_floor, 0.375);
    EXPECT_EQ(t.child.c->cmo_has_stepup, 1);

    EXPECT_DOUBLE_EQ(b->pi_coupon, 5.0 + 0.5 + 0.25); // 60 and 69 passed, 40 before the window
    EXPECT_EQ(b->pi_armp, nullptr);
}

// FORBEAR replines left in the update after the pairing are shared over
// the group's pools that are not backed by a child deal:
// - by the balances at issue (entry 1): 1,000 over 3,000 and 1,000 gives
//   750 and 250, so 2,700 + 750 = 3,450 (factor 1.15 of 3,000) and
//   800 + 250 = 1,050 (1.05 of 1,000);
// - with no balance at all, evenly: 600 over two pools of group 2 whose
//   original balance is 0 gives 300 each, taken as their original balance
//   at factor 1.
// A repline below 0.0005 is dropped unspread; every repline leaves the
// child's list.
TEST(TaxCollat, ForbearReplinesAreSharedOverTheirGroup)
{
    Trio t;
    const PoolTerms rows[] = {loan("G1A", 1.0, 3000.0, 300, 60), loan("G1B", 1.0, 1000.0, 300, 60),
                              loan("G2A", 0.0, 0.0, 300, 60), loan("G2B", 0.0, 0.0, 300, 60)};
    const PoolTerms cdu[] = {loan("G1A", 0.9, 3000.0, 288, 72), loan("G1B", 0.8, 1000.0, 288, 72),
                             loan("G2A", 0.0, 0.0, 288, 72), loan("G2B", 0.0, 0.0, 288, 72)};
    const int groups[] = {1, 1, 2, 2};
    for (int i = 0; i < 4; i++) {
        t.tax.add(rows[i])->pi_groupno = groups[i];
        t.child.add(cdu[i])->pi_groupno = groups[i];
    }
    t.child.add(loan("FORBEAR_1", 1.0, 1000.0, 288, 72))->pi_groupno = 1;
    t.child.add(loan("FORBEAR_2", 1.0, 600.0, 288, 72))->pi_groupno = 2;
    t.child.add(loan("FORBEAR_3", 1.0, 0.0004, 288, 72))->pi_groupno = 3; // no group 3: too small to matter

    ASSERT_EQ(t.relist(), 0) << t.msg();
    EXPECT_EQ(Trio::names(t.child.c), (Names{"G1A", "G1B", "G2A", "G2B"}));
    struct Want {
        const char *name;
        double origbal, factor;
    } const want[] = {{"G1A", 3000.0, 1.15}, {"G1B", 1000.0, 1.05}, {"G2A", 300.0, 1.0}, {"G2B", 300.0, 1.0}};
    for (const Want &w : want) {
        SCOPED_TRACE(w.name);
        const POOL_INFO *pip = Trio::find(t.child.c, w.name);
        ASSERT_NE(pip, nullptr);
        EXPECT_NEAR(pip->pi_origbal, w.origbal, 1e-9);
        EXPECT_NEAR(pip->pi_factors[0], w.factor, 1e-12);
    }
    EXPECT_EQ(Trio::names(t.tax.c),
              (Names{"G1A", "G1B", "G2A", "G2B", "FORBEAR_1", "FORBEAR_2", "FORBEAR_3"}));
}

// The faults of the pairing, each with its message, and where the pools
// are left: a count mismatch is raised with the child's list whole (the
// tax pools and the extra update pool), the other faults before anything
// is relinked (the child keeps its update pools).
TEST(TaxCollat, PairingFaults)
{
    struct Row {
        const char *label;
        std::vector<const char *> tax, cdu;
        int64_t latest;
        const char *msg;
        Names child_after;
    };
    const Row rows[] = {
        {"one more update pool", {"L1"}, {"L1", "L2"}, 20210101,
         "Number of pools in CDP does not match CDU of deal CHILD which backs PARENT", {"L1", "L2"}},
        {"one more tax pool", {"L1", "L2"}, {"L1"}, 20210101,
         "Number of pools in CDP does not match CDU of deal CHILD which backs PARENT", {"L1"}},
        {"ids differ", {"L1", "L2"}, {"L1", "L3"}, 20210101,
         "FIX_TAX_COLLAT: tax loan #(L2) from deal(CHILD) does not match cdu loan #(L3)", {"L1", "L3"}},
        {"FORBEAR without pools of its group", {"L1"}, {"L1", "FORBEAR_9"}, 20210101,
         "Child deal CHILD group 2 has FORBEAR repline in CDU, but no collat in CDP", {"L1", "FORBEAR_9"}},
        {"latest update before issue", {"L1"}, {"L1"}, 20191201,
         "FIX_TAX_COLLAT: You settled before the deal was issued", {"L1"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.label);
        Trio t(20200101, r.latest);
        for (const char *n : r.tax) t.tax.add(loan(n, 1.0, 1000.0, 300, 60));
        for (const char *n : r.cdu) {
            POOL_INFO *pip = t.child.add(loan(n, 0.9, 1000.0, 288, 72));
            if (std::string(n).rfind("FORBEAR_", 0) == 0) pip->pi_groupno = 2;
        }
        EXPECT_NE(t.relist(), 0);
        EXPECT_EQ(t.msg(), r.msg);
        EXPECT_EQ(Trio::names(t.child.c), r.child_after);
    }
}

// A tax pool backed by a child deal of its own stays out of the pairing's
// checks: its update partner is kept as it is, even under another id.
TEST(TaxCollat, ChildBackedTaxPoolKeepsTheUpdatePool)
{
    Trio t;
    POOL_INFO *own = t.tax.add(loan("SUBDEAL", 1.0, 5000.0, 300, 60));
    own->pi_cmop = (CMO *)(void *)own->pi_pnum; // the placeholder link
    t.tax.add(loan("L1", 1.0, 1000.0, 300, 60));
    POOL_INFO *kept = t.child.add(loan("SUBDEAL2", 0.5, 5000.0, 288, 72));
    t.child.add(loan("L1", 0.9, 1000.0, 288, 72));

    ASSERT_EQ(t.relist(), 0) << t.msg();
    EXPECT_EQ(t.child.c->cmo_mpip, kept);
    EXPECT_EQ(kept->pi_remterm, 288);
    EXPECT_DOUBLE_EQ(kept->pi_factors[0], 0.5);
    EXPECT_EQ(Trio::names(t.child.c), (Names{"SUBDEAL2", "L1"}));
    EXPECT_EQ(Trio::names(t.tax.c), (Names{"SUBDEAL", "L1"}));
    own->pi_cmop = nullptr;
}

// The rebuild's gates: a child whose collateral the update did not replace
// (no real collateral, no host list), or whose partial files reach its
// latest update, is left alone, whatever the parent's cluster mode; a
// child that needs it under a seasoned weighted-average mode stops.
TEST(TaxCollat, GatesOfTheRebuild)
{
    struct Row {
        const char *label;
        unsigned char real, has_cdu, replaced;
        int64_t cdp_until;
        int mode;
        const char *msg; // "" left alone
    } const rows[] = {
        {"base file collateral", 0, 1, 0, 0, 3, ""},
        {"real collateral, no update", 1, 0, 0, 0, 7, ""},
        {"partial files reach the latest update", 1, 1, 0, 20210101, 3, ""},
        {"real collateral from the update, mode 3", 1, 1, 0, 0, 3,
         "CM_FIX_TAX_COLLAT: Can't run in SEASONED_WAVG mode for TAX"},
        {"host list, mode 7", 0, 0, 1, 20210201, 7, "CM_FIX_TAX_COLLAT: Can't run in SEASONED_WAVG mode for TAX"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.label);
        Trio t;
        POOL_INFO *pip = t.child.add(loan("L1", 0.9, 1000.0, 288, 72));
        CMO *c = t.child.c;
        c->cmo_real_collat = r.real;
        c->cmo_has_cdu = r.has_cdu;
        c->cmo_collat_replaced = r.replaced;
        c->cmo_cdp_until_date = r.cdp_until;
        c->cmo_latest_cdu_date = 20210101;
        t.p->cmo_deal_mode = r.mode;
        const int rc = t.top.trapped([&] { cm_fix_tax_collat(t.p, c, pip); });
        if (*r.msg) {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(t.msg(), r.msg);
        } else {
            EXPECT_EQ(rc, 0) << t.msg();
        }
        EXPECT_EQ(c->cmo_mpip, pip);
        EXPECT_EQ(pip->pi_remterm, 288);
    }
}

// tests/data/taxcollat: TAXRES1 holds half of tranche A of TEST2, a twin
// of the thin deal whose collateral is read loan by loan (REAL_COLLAT):
// its base file has POOL1 (6,000,000) and POOL2 (4,000,000) at issue,
// its June 2020 update their factors 0.95 and 0.90 and a FORBEAR repline
// of 100,000. Opened for June 2020, the child's pools are the update's;
// the tax rebuild parses the child again as at TAXRES1's issue (20200101),
// brings the base file's pools forward by the 5 months to TAXRES1's latest
// update (20200601) and shares the repline out by the balances at issue
// (60,000 and 40,000). The expected pools are the output of
// tests/data/taxcollat/expected_pools.py.
// TAXRES1 opened for June 2020 through the interface, and its child.
struct TaxRes {
    QELMMISC misc{};
    QELM *h = nullptr;
    CMO *top = nullptr, *child = nullptr;
    TaxRes()
    {
        const std::string dirs =
            std::string(TEST_DATA_DIR) + "/taxcollat/cdi " + TEST_DATA_DIR + "/taxcollat/cdu";
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        h = qelm_deal(&misc, dirs.c_str(), "TAXRES1", 1, 20200630, 0, 0, nullptr, nullptr);
        if (!h) return;
        h->qelm_return_if_error = 1;
        top = h->qelm_cmop;
        child = top->cmo_dealrefp ? top->cmo_dealrefp->dr_child : nullptr;
    }
    ~TaxRes()
    {
        qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
    std::string open_msg() const { return misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : ""; }
};

TEST(TaxCollat, ChildOfAResecuritisationRebuiltAtIssue)
{
    TaxRes t;
    ASSERT_NE(t.child, nullptr) << t.open_msg();
    CMO *top = t.top, *child = t.child;
    ASSERT_TRUE(child->cmo_real_collat && child->cmo_has_cdu);
    EXPECT_EQ(top->cmo_issue_date, 20200101);
    EXPECT_EQ(top->cmo_latest_cdu_date, 20200601);
    EXPECT_DOUBLE_EQ(Trio::find(child, "POOL2")->pi_factors[0], 0.90); // the update's
    EXPECT_NE(Trio::find(child, "FORBEAR_1"), nullptr);
    const POOL_INFO *old1 = Trio::find(child, "POOL1");

    const int rc = run_trapped(top, [&] { cm_fix_tax_collat(top, child, top->cmo_mpip); });
    ASSERT_EQ(rc, 0) << cm_cmoerrp(top)->cmoerr_msgbuf;
    EXPECT_EQ(Trio::names(child), (Names{"POOL1", "POOL2"}));
    EXPECT_NE(Trio::find(child, "POOL1"), old1); // the second parse's pool
    struct Want {
        const char *name;
        int remterm, wala;
        double factor, entry1, origbal;
    } const want[] = {
        {"POOL1", 355, 5, 0.96, 6000000.0, 6000000.0},
        {"POOL2", 355, 5, 0.91, 4000000.0, 4000000.0},
    };
    for (const Want &w : want) {
        SCOPED_TRACE(w.name);
        const POOL_INFO *pip = Trio::find(child, w.name);
        ASSERT_NE(pip, nullptr);
        EXPECT_EQ(pip->pi_remterm, w.remterm);
        EXPECT_EQ(pip->pi_wala_raw, w.wala);
        EXPECT_NEAR(pip->pi_factors[0], w.factor, 1e-12);
        EXPECT_DOUBLE_EQ(pip->pi_factors[1], w.entry1);
        EXPECT_DOUBLE_EQ(pip->pi_origbal, w.origbal);
        EXPECT_EQ(pip->pi_qelmp, (void *)child->cmo_assoc_qelmp);
    }
    // The parent's dates are its own again.
    EXPECT_EQ(top->cmo_latest_cdu_date, 20200601);
    EXPECT_EQ(top->cmo_at_issue, 0);
}

// A second parse that fails (the child's base file is not there) raises
// through the parent and leaves the parent's settings and the child's
// pools as they were.
TEST(TaxCollat, FailedSecondParseLeavesTheParentAsItWas)
{
    TaxRes t;
    ASSERT_NE(t.child, nullptr) << t.open_msg();
    CMO *top = t.top, *child = t.child;
    const int mode = top->cmo_deal_mode;
    const int64_t settle = top->cmo_settle_date, base = top->cmo_base_cdu_date;
    const unsigned char backed = top->cmo_has_child_backed_collat;
    const POOL_INFO *first = child->cmo_mpip;
    char *name = child->cmo_dealname;
    char missing[] = "NOSUCH";
    child->cmo_dealname = missing;
    const int rc = run_trapped(top, [&] { cm_fix_tax_collat(top, child, top->cmo_mpip); });
    child->cmo_dealname = name;
    EXPECT_NE(rc, 0);
    EXPECT_EQ(top->cmo_deal_mode, mode);
    EXPECT_EQ(top->cmo_settle_date, settle);
    EXPECT_EQ(top->cmo_base_cdu_date, base);
    EXPECT_EQ(top->cmo_latest_cdu_date, 20200601);
    EXPECT_EQ(top->cmo_at_issue, 0);
    EXPECT_EQ(top->cmo_has_child_backed_collat, backed);
    EXPECT_EQ(child->cmo_mpip, first);
    EXPECT_EQ(Trio::names(child), (Names{"POOL1", "POOL2", "FORBEAR_1"}));
}

} // namespace
