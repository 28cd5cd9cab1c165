// COLL() on the thin deal after a run: balances now and a period back, the
// interval's flows, a sum over groups, an assignment, and the errors of bad
// quantities, groups and assignments. Pool figures:
// tests/data/thin/figures_cpr6_mode1.txt (period 3 starts with 9383195.57).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "formula/parseval_int.h"
#include "support/deal_expr.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/thin_run.h"
#include "support/formula_deal.h"
#include "support/tempdir.h"
#include "support/thin_variant.h"

namespace {

struct ThinRun : testsupport::ThinRun {
    ThinRun()
    {
        if (d.h) d.c->cmo_factor_paydate = 20200125;
    }
};

TEST(CollValues, ThinDealAfterARun)
{
    ThinRun r;
    ASSERT_TRUE(r.ok) << r.d.open_msg() << r.d.msg();
    struct Row {
        const char *expr;
        double want;
    } const rows[] = {
        {"COLL(\"CURBAL\")", 9325245.96},            // end of period 3
        {"COLL(\"CURBAL\",\"LAGMON_0\",0)", 9325245.96}, // the same with an explicit lag 0
        {"COLL(\"CURBAL\",\"LAGMON_1\")", 9383195.57},   // one period back
        {"COLL(\"CURBAL\",0,0)", 2 * 9325245.96},    // a sum over the groups listed
        {"COLL(\"PRINC\",\"LAGMON_0\")", 9741.81 + 48207.79},
        {"COLL(\"PRINC\",\"LAGMON_1\")", 9743.46 + 48507.37},
        {"COLL(\"P_SCHED\",\"LAGMON_0\")", 9741.81},
        {"COLL(\"P_PREPAY\",\"LAGMON_0\")", 48207.79},
        {"COLL(\"PREV_BAL\",\"LAGMON_0\")", 9383195.57}, // the balance a period before the lag
        {"COLL(\"PREV_BAL\",\"LAGMON_1\")", 9441446.39},
        {"COLL(\"DEFBAL\")", 0.0},
        {"COLL(\"PURE_IO\")", 0.0},
        {"COLL(\"FACTOR_PAYDATE\")", 20200125},
        {"COLL(\"PAYDATE\")", 20200425}, // the factor pay date moved on by the collateral period
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.expr);
        std::string err;
        EXPECT_NEAR(r.eval(row.expr, &err), row.want, 0.01);
        EXPECT_EQ(err, "");
    }
    // A monthly deal: the interval's principal is the period's own.
    EXPECT_NEAR(r.eval("COLL(\"PRINC\")"), r.eval("COLL(\"PRINC\",\"LAGMON_0\")"), 1e-9);
}

TEST(CollValues, AssignmentGoesToTheFirstGroupOnly)
{
    ThinRun r;
    ASSERT_TRUE(r.ok) << r.d.open_msg() << r.d.msg();
    CMO *c = r.d.c;
    EXPR e = cm_pars_expr_str(c, "1");
    EXPR_HEADER *h = expr_hdr(e);
    h->expr_flags = EXPR_FLAG_ASSIGN;
    h->expr_assign_val = 1234.5;
    double v = 0;
    double args[] = {4, 0, 0}; // COLL("INT", 0, 0) := 1234.5
    EXPECT_EQ(run_trapped(c, [&] { v = cmo_eval_userfuncs(e, 2, args, 3); }), 0) << r.d.msg();
    // Stored once, read for both groups listed.
    EXPECT_NEAR(v, 2 * 1234.5, 1e-9);
    EXPECT_NEAR(r.eval("COLL(\"INT\",\"LAGMON_0\")"), 1234.5, 1e-9);
    // A quantity that takes no assignment.
    args[0] = 6;
    EXPECT_NE(run_trapped(c, [&] { cmo_eval_userfuncs(e, 2, args, 2); }), 0);
    EXPECT_NE(r.d.msg().find("CMOSYMBL: fcn COLL(\"CURBAL\") can not be assigned"), std::string::npos) << r.d.msg();
    free_expr_unlink(e);
}

// COLL("CF") := x stores x as group 0's cash flow of the period and moves
// the deal's collected cash of the period (what group 0's cash reads) by
// the change; the cash on hand is left alone.
TEST(CollValues, CashFlowAssignmentMovesTheCollectedCash)
{
    ThinRun r;
    ASSERT_TRUE(r.ok) << r.d.open_msg() << r.d.msg();
    CMO *c = r.d.c;
    GROUP *g0 = c->cmo_vgroupp[0];
    const int p = c->cmo_collatper;
    const double old = g0->group_mb.mb_vcashflow[p];
    c->cmo_coll_cash = 500.0;
    c->cmo_collection_acct = 70.0;
    EXPR e = cm_pars_expr_str(c, "1");
    EXPR_HEADER *h = expr_hdr(e);
    h->expr_flags = EXPR_FLAG_ASSIGN;
    h->expr_assign_val = old + 250.0;
    double args[] = {5, 0}; // COLL("CF", 0) := the period's cash flow + 250
    EXPECT_EQ(run_trapped(c, [&] { cmo_eval_userfuncs(e, 2, args, 2); }), 0) << r.d.msg();
    free_expr_unlink(e);
    EXPECT_NEAR(g0->group_mb.mb_vcashflow[p], old + 250.0, 1e-9);
    EXPECT_NEAR(c->cmo_coll_cash, 750.0, 1e-9);
    EXPECT_EQ(c->cmo_collection_acct, 70.0);
}

TEST(CollValues, BadInputIsRefused)
{
    ThinRun r;
    ASSERT_TRUE(r.ok) << r.d.open_msg() << r.d.msg();
    CMO *c = r.d.c;
    struct Row {
        const char *expr;
        const char *msg;
    } const rows[] = {
        {"COLL(\"NO_SUCH\")", "NO_SUCH"},
        {"COLL(\"CURBAL\",\"LAGMON_13\")", "LAGMON"},
        {"COLL(\"NEW_DEF_AMT\")", "does not use COLL(\"NEW_DEF_AMT\") - value is not available"},
        // Groups the deal does not have: no new empty group after the deal is read.
        {"COLL(\"CURBAL\",7)", "new group 7 could not be declared after parsing a deal"},
        {"COLL(\"PRINC_DUE_UNPAID\",1)", "new group 1 could not be declared after parsing a deal"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.expr);
        std::string err;
        r.eval(row.expr, &err);
        EXPECT_NE(err.find(row.msg), std::string::npos) << err;
    }
    // A quantity number past the table, as a stored call would hand it on.
    double args[] = {78};
    EXPECT_NE(run_trapped(c, [&] { cmo_eval_coll_symnames(c, 78, args, 0, 0, 0.0); }), 0);
    EXPECT_NE(r.d.msg().find("Bad COLL() argument: 78 "), std::string::npos) << r.d.msg();
    // A group number no int holds.
    double huge[] = {1e300};
    EXPECT_NE(run_trapped(c, [&] { cmo_eval_coll_symnames(c, 6, huge, 1, 0, 0.0); }), 0);
    EXPECT_NE(r.d.msg().find("can't find GROUP#"), std::string::npos) << r.d.msg();
}

// COLL("FORB_NEW_DEF_AMT") reads the group's pending forbearance of the
// current collateral period once the deal asks for it, and nothing while
// the group has no such vector; without the request it is refused.
TEST(CollValues, ForbearanceNewDefaultsOfThePeriod)
{
    ThinRun r;
    ASSERT_TRUE(r.ok) << r.d.open_msg() << r.d.msg();
    CMO *c = r.d.c;
    std::string err;
    r.eval("COLL(\"FORB_NEW_DEF_AMT\")", &err);
    EXPECT_NE(err.find("does not use COLL(\"FORB_NEW_DEF_AMT\") - value is not available"), std::string::npos) << err;
    c->cmo_coll_forb_newdef_switch = 1;
    GROUP *g0 = c->cmo_vgroupp[0];
    ASSERT_EQ(g0->group_vpend_forb, nullptr);
    err.clear();
    EXPECT_EQ(r.eval("COLL(\"FORB_NEW_DEF_AMT\")", &err), 0.0);
    EXPECT_EQ(err, "");
    const int p = c->cmo_collatper;
    ASSERT_GE(p, 1);
    std::vector<double> v((size_t)p + 2, 0.0);
    v[(size_t)p] = 321.5;
    v[(size_t)p - 1] = 7.0; /* the period before: not read */
    g0->group_vpend_forb = v.data();
    EXPECT_NEAR(r.eval("COLL(\"FORB_NEW_DEF_AMT\")", &err), 321.5, 1e-9) << err;
    EXPECT_EQ(err, "");
    g0->group_vpend_forb = nullptr;
}

// COLL("NEW_DEF_AMT") reads the defaults of the group's calculator block as
// a flow: the period's own at a lag, the payment interval's without one, a
// period with no defaults giving 0; without the deal's request it is refused.
TEST(CollValues, NewDefaultsOfThePeriod)
{
    ThinRun r;
    ASSERT_TRUE(r.ok) << r.d.open_msg() << r.d.msg();
    CMO *c = r.d.c;
    std::string err;
    ASSERT_EQ(c->cmo_coll_newdef_switch, 0);
    r.eval("COLL(\"NEW_DEF_AMT\")", &err);
    EXPECT_NE(err.find("does not use COLL(\"NEW_DEF_AMT\") - value is not available"), std::string::npos) << err;
    c->cmo_coll_newdef_switch = 1;
    MB &mb = c->cmo_vgroupp[0]->group_mb;
    double *const kept = mb.mb_vdefaultamt;
    const int p = c->cmo_collatper;
    ASSERT_GE(p, 3);
    std::vector<double> v((size_t)c->cmo_max_cf_vectsize + 21, 0.0);
    v[(size_t)p] = 1250.75;
    v[(size_t)p - 1] = 310.5; /* p - 2 defaults nothing */
    mb.mb_vdefaultamt = v.data();
    struct Row {
        const char *expr;
        double want;
    } const rows[] = {
        {"COLL(\"NEW_DEF_AMT\",\"LAGMON_0\")", 1250.75},
        {"COLL(\"NEW_DEF_AMT\",\"LAGMON_1\")", 310.5},
        {"COLL(\"NEW_DEF_AMT\",\"LAGMON_2\")", 0.0},
        {"COLL(\"NEW_DEF_AMT\")", 1250.75},           // a monthly deal's interval is its period
        {"COLL(\"NEW_DEF_AMT\",0,0)", 2 * 1250.75},   // a sum over the groups listed
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.expr);
        err.clear();
        c->cmo_coll_use_marker = 0;
        EXPECT_NEAR(r.eval(row.expr, &err), row.want, 1e-9);
        EXPECT_EQ(err, "");
        EXPECT_EQ(c->cmo_coll_use_marker, 1);
    }
    mb.mb_vdefaultamt = nullptr; // a block without the vector adds nothing
    err.clear();
    EXPECT_EQ(r.eval("COLL(\"NEW_DEF_AMT\")", &err), 0.0);
    EXPECT_EQ(err, "");
    mb.mb_vdefaultamt = kept;
    c->cmo_coll_newdef_switch = 0;
}

// From error level 10 on COLL() refuses a PNOTE group, naming it when it has
// a name; PREV_BAL gets through while deal text is read and for a group
// whose notes are all associated with tranches, no other name does until
// the period has brought such a group's flows in.
TEST(CollValues, PnoteGroupsAreRefused)
{
    ThinRun r;
    ASSERT_TRUE(r.ok) << r.d.open_msg() << r.d.msg();
    CMO *c = r.d.c;
    ASSERT_NE(c->cmo_cmoerrp, nullptr);
    GROUP *g0 = c->cmo_vgroupp[0];
    const int kept_level = c->cmo_cmoerrp->cmoerr_errchk_level;
    const int kept_assoc = g0->group_fully_associated;
    const unsigned char kept_state = c->cmo_pars_status.cmo_pars_state;
    const std::string kept_name = g0->group_name;
    int names = 0; // any list marks the group as a PNOTE group; none is read
    g0->group_pnote_names = reinterpret_cast<STRV *>(&names);
    g0->group_name[0] = '\0';
    g0->group_fully_associated = -1;
    c->cmo_pars_status.cmo_pars_state = CMO_PARS_NONE;
    const char *refused = "PNOTE group #0 is not allowed in COLL() function";
    std::string err;
    c->cmo_cmoerrp->cmoerr_errchk_level = 9;
    r.eval("COLL(\"CURBAL\")", &err);
    EXPECT_EQ(err, "");
    c->cmo_cmoerrp->cmoerr_errchk_level = 10;
    r.eval("COLL(\"CURBAL\")", &err);
    EXPECT_NE(err.find(refused), std::string::npos) << err;
    r.eval("COLL(\"PREV_BAL\")", &err);
    EXPECT_NE(err.find(refused), std::string::npos) << err;
    snprintf(g0->group_name, sizeof g0->group_name, "%s", "SENIOR");
    r.eval("COLL(\"CURBAL\")", &err);
    EXPECT_NE(err.find("PNOTE group #0(SENIOR) is not allowed in COLL() function"), std::string::npos) << err;

    // The exempt reads of PREV_BAL; a fully associated group's other names stay refused.
    g0->group_fully_associated = 999;
    r.eval("COLL(\"PREV_BAL\")", &err);
    EXPECT_EQ(err.find("is not allowed"), std::string::npos) << err;
    r.eval("COLL(\"CURBAL\")", &err);
    EXPECT_NE(err.find("is not allowed"), std::string::npos) << err;
    g0->group_fully_associated = -1;
    c->cmo_pars_status.cmo_pars_state = CMO_PARS_EXPR;
    r.eval("COLL(\"PREV_BAL\")", &err);
    EXPECT_EQ(err.find("is not allowed"), std::string::npos) << err;
    c->cmo_pars_status.cmo_pars_state = CMO_PARS_NONE;

    // Once the period has brought the PNOTE groups' flows in, a fully
    // associated group reads by any name; one not fully associated does not.
    c->cmo_pnote_cfs_updated = 1;
    for (const int assoc : {1, -1}) {
        SCOPED_TRACE(assoc);
        g0->group_fully_associated = assoc;
        r.eval("COLL(\"CURBAL\")", &err);
        EXPECT_EQ(err.find("is not allowed") == std::string::npos, assoc > 0) << err;
    }
    c->cmo_pnote_cfs_updated = 0;

    c->cmo_pars_status.cmo_pars_state = kept_state;
    g0->group_fully_associated = kept_assoc;
    snprintf(g0->group_name, sizeof g0->group_name, "%s", kept_name.c_str());
    g0->group_pnote_names = nullptr;
    c->cmo_cmoerrp->cmoerr_errchk_level = kept_level;
}

// COLL("N_UNITS") and COLL("PREV_N_UNITS") read the units the loan step
// collects into the group, now, a given number of periods back (a look back
// past the first collateral period reads the current one) and at the
// previous payment-rule period (PREV_N_UNITS); without the deal's
// unit-count request both are refused.
TEST(CollValues, UnitCountsOfTheGroup)
{
    ThinRun r;
    ASSERT_TRUE(r.ok) << r.d.open_msg() << r.d.msg();
    CMO *c = r.d.c;
    GROUP *g0 = c->cmo_vgroupp[0];
    const int p = c->cmo_collatper;
    ASSERT_GE(p, 2);
    std::string err;
    ASSERT_EQ(c->cmo_coll_need_bits & 0x8000u, 0u);
    r.eval("COLL(\"N_UNITS\")", &err);
    EXPECT_NE(err.find("does not use COLL(\"N_UNITS\") - value is not available"), std::string::npos) << err;
    err.clear();
    r.eval("COLL(\"PREV_N_UNITS\")", &err);
    EXPECT_NE(err.find("does not use COLL(\"PREV_N_UNITS\") - value is not available"), std::string::npos) << err;

    c->cmo_coll_need_bits |= 0x8000u;
    ASSERT_EQ(g0->group_vfixed_fee, nullptr);
    err.clear();
    EXPECT_EQ(r.eval("COLL(\"N_UNITS\")", &err), 0.0); // no units collected yet
    EXPECT_EQ(err, "");
    std::vector<double> v((size_t)c->cmo_max_cf_vectsize + 21, 0.0);
    for (int q = 0; q <= p; q++) v[(size_t)q] = 1000.0 + q;
    g0->group_vfixed_fee = v.data();
    const double dp = p;
    const std::string far = "\"LAGMON_" + std::to_string(p) + "\"";
    struct Row {
        std::string expr;
        double want;
    } const rows[] = {
        {"COLL(\"N_UNITS\")", 1000 + dp},
        {"COLL(\"N_UNITS\",\"LAGMON_1\")", 1000 + dp - 1},
        {"COLL(\"N_UNITS\"," + far + ")", 1000 + dp}, // before period 1: the current period
        {"COLL(\"PREV_N_UNITS\")", 1000 + dp - 1},    // a monthly deal pays every period
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.expr);
        err.clear();
        c->cmo_coll_use_marker = 0;
        EXPECT_NEAR(r.eval(row.expr.c_str(), &err), row.want, 1e-9);
        EXPECT_EQ(err, "");
        EXPECT_EQ(c->cmo_coll_use_marker, 1);
    }
    g0->group_vfixed_fee = nullptr;
    c->cmo_coll_need_bits &= ~0x8000u;
}

// The delinquent-payment quantities read the group's vectors that the loan
// step fills (balance, interest, principal, interest and principal
// recovered): the balance is a point read, the rest are flows; a group
// without the vectors gives 0. Each vector holds 100 * (slot + 1) + period,
// so a wrong slot or a wrong period shows in the value.
TEST(CollValues, DelinquentPaymentsOfTheGroup)
{
    ThinRun r;
    ASSERT_TRUE(r.ok) << r.d.open_msg() << r.d.msg();
    CMO *c = r.d.c;
    GROUP *g0 = c->cmo_vgroupp[0];
    const int p = c->cmo_collatper;
    ASSERT_GE(p, 2);
    for (double *v : g0->group_vpmt_delinq) ASSERT_EQ(v, nullptr);
    std::string err;
    EXPECT_EQ(r.eval("COLL(\"PMT_DELINQ_BAL\")", &err), 0.0);
    EXPECT_EQ(r.eval("COLL(\"PMT_DELINQ_INT_REC\",\"LAGMON_0\")", &err), 0.0);
    EXPECT_EQ(err, "");

    const size_t n = (size_t)c->cmo_max_cf_vectsize + 21;
    std::vector<std::vector<double>> vs(5, std::vector<double>(n, 0.0));
    for (int k = 0; k < 5; k++) {
        for (int q = 0; q <= p; q++) vs[(size_t)k][(size_t)q] = 100.0 * (k + 1) + q;
        g0->group_vpmt_delinq[k] = vs[(size_t)k].data();
    }
    const double dp = p;
    struct Row {
        const char *expr;
        double want;
    } const rows[] = {
        {"COLL(\"PMT_DELINQ_BAL\")", 100 + dp},                     // now
        {"COLL(\"PMT_DELINQ_BAL\",\"LAGMON_1\")", 100 + dp - 1},    // a period back
        {"COLL(\"PMT_DELINQ_INT\",\"LAGMON_0\")", 200 + dp},
        {"COLL(\"PMT_DELINQ_PRINC\",\"LAGMON_0\")", 300 + dp},
        {"COLL(\"PMT_DELINQ_INT_REC\",\"LAGMON_0\")", 400 + dp},
        {"COLL(\"PMT_DELINQ_PRINC_REC\",\"LAGMON_1\")", 500 + dp - 1},
        {"COLL(\"PMT_DELINQ_PRINC\")", 300 + dp},                   // a monthly deal's interval is its period
        {"COLL(\"PMT_DELINQ_INT\",0,0)", 2 * (200 + dp)},           // a sum over the groups listed
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.expr);
        err.clear();
        c->cmo_coll_use_marker = 0;
        EXPECT_NEAR(r.eval(row.expr, &err), row.want, 1e-9);
        EXPECT_EQ(err, "");
        EXPECT_EQ(c->cmo_coll_use_marker, 1); // each reads collateral cash
    }
    for (double *&v : g0->group_vpmt_delinq) v = nullptr;
}

// CURBAL_PCT and CURBAL_FRAC give the balance as a fraction of the group's
// base balance, what its loans held when the deal was read: the thin deal
// read from its update file holds POOL1 at factor 0.95 of 10,000,000, so
// the base is 9,500,000 (not the original 10,000,000). A base of 0.01 or
// less, or a pure-IO group, adds nothing.
TEST(CollValues, BalanceAsAFractionOfTheBase)
{
    ThinRun r;
    ASSERT_TRUE(r.ok) << r.d.open_msg() << r.d.msg();
    CMO *c = r.d.c;
    GROUP *g0 = c->cmo_vgroupp[0];
    for (const char *e : {"COLL(\"CURBAL_PCT\")", "COLL(\"CURBAL_FRAC\",0)"})
        EXPECT_NEAR(r.eval(e), 9325245.96 / 9500000.0, 1e-9) << e; // end of period 3 over the read balance
    const double saved_orig = g0->group_orig_bal;
    const unsigned char saved_io = g0->group_interest_only;
    ASSERT_GT(saved_orig, 0.01);
    struct Row {
        double base;
        unsigned char io;
        double want;
    } const rows[] = {
        {20000000.0, 0, 9325245.96 / 20000000.0}, // end of period 3 over the base
        {0.01, 0, 0.0},
        {20000000.0, 1, 0.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.base);
        SCOPED_TRACE(row.io);
        g0->group_orig_bal = row.base;
        g0->group_interest_only = row.io;
        for (const char *e : {"COLL(\"CURBAL_PCT\")", "COLL(\"CURBAL_FRAC\",0)"}) {
            std::string err;
            EXPECT_NEAR(r.eval(e, &err), row.want, 1e-9) << e;
            EXPECT_EQ(err, "");
        }
    }
    g0->group_orig_bal = saved_orig;
    g0->group_interest_only = saved_io;
    EXPECT_NEAR(r.eval("COLL(\"CURBAL_PCT\",0,0)"), 2 * 9325245.96 / 9500000.0, 1e-9); // summed over the groups
}

// The base of CURBAL_PCT in a deal of two loan groups (tests/data/grpfacts)
// read from its update month: each loan group's base is what its loans
// held when read (original balance x factor of the update file), group 0's
// the sum of its two subgroups' bases. By hand:
//   group 1: 3,250,000 x 0.62 + 2,175,000 x 0.98 = 4,146,500
//   group 2: 2,350,000 x 0.97 + 1,225,000 x 0.96 + 1,000,000 x 0.91 = 4,365,500
//   group 0: 4,146,500 + 4,365,500 = 8,512,000
// The base read back is CURBAL / CURBAL_PCT at collateral period 3.
TEST(CollValues, CombinedGroupBaseSumsItsSubgroups)
{
    testsupport::FixtureDeal d("grpfacts", "GRPFACTS", 1, 20200630, nullptr, nullptr,
                               [](QELMMISC *m) { m->qelmmisc_accept_currency = 1; }); // the groups name their currency
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    d.c->cmo_collatper = 3;
    const auto eval = [&](const std::string &text) {
        std::string err;
        const double v = testsupport::eval_deal_expr(d, text, &err);
        EXPECT_EQ(err, "") << text;
        return v;
    };
    const struct {
        int g;
        double base;
    } rows[] = {{1, 4146500.0}, {2, 4365500.0}, {0, 8512000.0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.g);
        const std::string g = std::to_string(row.g);
        const double bal = eval("COLL(\"CURBAL\"," + g + ")");
        const double pct = eval("COLL(\"CURBAL_PCT\"," + g + ")");
        ASSERT_GT(bal, 0.0);
        ASSERT_GT(pct, 0.0);
        EXPECT_NEAR(bal / pct, row.base, 1e-4);
    }
}

// The PIK quantities read the PIK balance vectors of the group's block: a
// group without them has no PIK balance, so the balances without PIK are
// the balances; with vectors, the PIK balance (less its defaulted part)
// comes off the performing balance, also in a deal that asks for PIK
// quantities.
TEST(CollValues, PikBalancesOfTheGroup)
{
    ThinRun r;
    ASSERT_TRUE(r.ok) << r.d.open_msg() << r.d.msg();
    CMO *c = r.d.c;
    GROUP *g0 = c->cmo_vgroupp[0];
    MB &mb = g0->group_mb;
    ASSERT_EQ(mb.mb_vpikbal, nullptr);
    ASSERT_EQ(mb.mb_vpikbal_def, nullptr);
    ASSERT_EQ(c->cmo_coll_need_bits & 0x4u, 0u);
    const double perf = r.eval("COLL(\"PERFBAL\")"), def = r.eval("COLL(\"DEFBAL\")");
    ASSERT_NEAR(perf, 9325245.96, 0.01); // end of period 3, nothing defaulted
    std::string err;
    EXPECT_EQ(r.eval("COLL(\"PERFBAL_NOPIK\")", &err), perf);
    EXPECT_EQ(r.eval("COLL(\"DEFBAL_NOPIK\")", &err), def);
    EXPECT_EQ(r.eval("COLL(\"PIKBAL\")", &err), 0.0);
    EXPECT_EQ(r.eval("COLL(\"PREV_PIKBAL\")", &err), 0.0);
    EXPECT_EQ(r.eval("COLL(\"PIKAMT\",\"LAGMON_0\")", &err), 0.0);
    EXPECT_EQ(err, "");

    const int p = c->cmo_collatper;
    const size_t n = (size_t)c->cmo_max_cf_vectsize + 21;
    std::vector<double> pik(n, 0.0), pikdef(n, 0.0);
    pik[(size_t)p] = 1000.0;
    pik[(size_t)p - 1] = 900.0;
    pikdef[(size_t)p] = 250.0;
    mb.mb_vpikbal = pik.data();
    mb.mb_vpikbal_def = pikdef.data();
    EXPECT_NEAR(r.eval("COLL(\"PIKBAL\")", &err), 1000.0, 1e-9);
    EXPECT_NEAR(r.eval("COLL(\"PREV_PIKBAL\")", &err), 900.0, 1e-9); // a monthly deal: a period back
    EXPECT_NEAR(r.eval("COLL(\"PERFBAL_NOPIK\")", &err), perf - 1000.0 + 250.0, 1e-6);
    EXPECT_NEAR(r.eval("COLL(\"DEFBAL_NOPIK\")", &err), def - 250.0, 1e-6);
    EXPECT_EQ(err, "");
    mb.mb_vpikbal = nullptr;
    mb.mb_vpikbal_def = nullptr;

    // A deal that asks for the PIK quantities reads a group whose loans
    // bring no PIK balance as having none.
    c->cmo_coll_need_bits |= 0x4u;
    for (const char *e : {"COLL(\"PIKBAL\")", "COLL(\"PIKPMT\")", "COLL(\"PIKAMT\")"}) {
        SCOPED_TRACE(e);
        err.clear();
        EXPECT_EQ(r.eval(e, &err), 0.0);
        EXPECT_EQ(err, "");
    }
    EXPECT_EQ(r.eval("COLL(\"PERFBAL_NOPIK\")", &err), perf);
    EXPECT_EQ(err, "");
    c->cmo_coll_need_bits &= ~0x4u;
}

// A deal of two groups: group 1 exists, so a group-0 quantity names the rule
// that refuses it, and a group above the highest is still refused.
TEST(CollValues, GroupArgumentsOfATwoGroupDeal)
{
    testsupport::FixtureDeal d("cduwgrp", "TEST2G");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.c->cmo_max_groupno, 2);
    for (auto [text, want] : {std::pair{"COLL(\"PRINC_DUE_UNPAID\",1)", "can only be used on group 0"},
                              std::pair{"COLL(\"CURBAL\",3)", "new group 3 could not be declared after parsing a deal"}}) {
        SCOPED_TRACE(text);
        EXPR e = nullptr;
        EXPECT_NE(run_trapped(d.c, [&] {
                      e = cm_pars_expr_str(d.c, text);
                      cm_eval_expr(d.c, e);
                  }),
                  0);
        if (e) free_expr_unlink(e);
        EXPECT_NE(d.msg().find(want), std::string::npos) << d.msg();
        EXPECT_EQ(d.c->cmo_max_groupno, 2);
    }
}

// Which quantities take a LAGMON argument, and the switches they set.
TEST(CollParseFlags, LagAllowedByQuantity)
{
    const int with_lag[] = {0,  1,  3,  4,  5,  6,  7,  8,  9,  13, 14, 15, 16, 21, 22, 23, 25, 26, 27, 39, 40,
                            46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 60, 61, 62, 63, 64, 65, 66, 67, 72, 73,
                            74, 75, 76};
    testsupport::FormulaDeal d("", 0);
    for (int k = -1; k <= 79; k++) {
        SCOPED_TRACE(k);
        bool want = false;
        for (int w : with_lag) want = want || w == k;
        int out = -1;
        cm_setup_parsing_flags_coll(d.cmop, k, &out);
        EXPECT_EQ(out, want ? 1 : 0);
    }
    EXPECT_EQ(d.cmop->cmo_coll_need_bits,
              0x4u | 0x100u | 0x400u | 0x800u | 0x1000u | 0x2000u | 0x4000u | 0x8000u | 0x10000u);
    EXPECT_EQ(d.cmop->cmo_coll_newdef_switch, 1);
    EXPECT_EQ(d.cmop->cmo_coll_forb_newdef_switch, 1);
    EXPECT_EQ(d.cmop->cmo_coll_def_accum_switch, 1);
    EXPECT_EQ(d.cmop->cmo_coll_liq_accum_switch, 1);
}

} // namespace

namespace {

double six_cpr_smm(QELM *, void *, int, int, int) { return 1.0 - std::pow(0.94, 1.0 / 12.0); }

// A deal whose formulas read the group quantities of PIK, writedowns,
// forbearance, advancing and coupon-cap shortfalls (the thin deal with a
// DEFINE reading each, so that the deal asks the groups to keep them) runs
// month by month, and each reads what the group's block brings: its loans
// carry no PIK balance, writedown, forbearance, advance or capped coupon,
// so nothing. The deal owes no principal due and buys no collateral, so
// its principal due and asset reinvestment amounts are nothing too.
TEST(CollValues, GroupBlockQuantitiesOfADealThatAsksForThem)
{
    const char *const names[] = {"PIKBAL",   "PIKAMT",     "PIKPMT",           "PREV_PIKBAL",
                                 "UNREALIZED_WRITEDOWN_ACCUM", "IMPLIED_WRITEDOWN", "FORB_AMT", "FORB_RECOV",
                                 "FORB_ACCUM", "UNADVANCED_INTLOSS", "ADVANCED_PRINC", "COUPONCAPSHORT",
                                 "REPAY_COUPONCAPSHORT"};
    std::string sum;
    for (const char *n : names) sum += std::string(sum.empty() ? "" : " + ") + "COLL(\"" + n + "\")";
    const std::string src = std::string(TEST_DATA_DIR) + "/thin/";
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "cdi");
    std::filesystem::create_directories(dir / "cdu");
    dir.write("cdi/test1.cdi", testsupport::with_line(testsupport::slurp(src + "cdi/test1.cdi"), "! ISSUER: TEST TRUST",
                                                      "DEFINE DYNAMIC #GRPQ = " + sum + "\n! ISSUER: TEST TRUST"));
    testsupport::FixtureDeal d(dir.path(), "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    // The DEFINE asked for the PIK, forbearance, advancing and coupon-cap vectors.
    const uint32_t asked = 0x4u | 0x800u | 0x1000u | 0x2000u | 0x4000u;
    EXPECT_EQ(d.c->cmo_coll_need_bits & asked, asked);
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr_smm, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    for (int m = 1; m <= 3; m++) {
        SCOPED_TRACE("month " + std::to_string(m));
        qelm_pay_1period(d.h, m, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        for (const char *n : names) {
            SCOPED_TRACE(n);
            EXPECT_EQ(qelm_pay_1period_info(d.h, (std::string("COLL(\"") + n + "\")").c_str()), 0.0);
            ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        }
        EXPECT_EQ(qelm_pay_1period_info(d.h, "#GRPQ"), 0.0);
    }
    for (const char *n : {"PRINC_DUE_CURPAID", "PRINC_DUE_UNPAID", "ASSET_REINV"}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(qelm_pay_1period_info(d.h, (std::string("COLL(\"") + n + "\")").c_str()), 0.0);
        EXPECT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    }
}

// The deal's principal due (tests/data/princdue/): the expense PRINCDUE
// falls due at 0.45 % a year of the collateral balance and is paid from
// the excess interest of 0.5 % a year that the bonds leave. At issue it is
// paid in full each month; with 2,345.67 left unpaid before the first
// month (the EXPENSE record's UNPAID_AMT, as an update file carries it) the
// excess interest pays the carried amount down until month 6 and the due
// in full from then on. Month by month, COLL("PRINC_DUE_CURPAID") is what
// the rule paid and COLL("PRINC_DUE_UNPAID") what stays owed, against
// tests/data/princdue/expected_figures.py (figures_cpr6.txt and, with
// --unpaid 2345.67, figures_unpaid_cpr6.txt).
TEST(CollValues, PrincipalDueOfTheDeal)
{
    const struct Row {
        const char *what;
        const char *unpaid; // inserted into the EXPENSE record, or nullptr
        const char *figures;
    } rows[] = {
        {"at issue", nullptr, "figures_cpr6.txt"},
        {"2,345.67 unpaid before the first month", "UNPAID_AMT 2345.67 ", "figures_unpaid_cpr6.txt"},
    };
    const std::string src = std::string(TEST_DATA_DIR) + "/princdue/";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::string cdi = testsupport::slurp(src + "cdi/test1.cdi");
        if (row.unpaid) cdi = testsupport::with_line(cdi, "NO_BUILD_TRANCHE =", std::string("NO_BUILD_TRANCHE ") + row.unpaid + "=");
        testsupport::TempDir dir;
        std::filesystem::create_directories(dir / "cdi");
        std::filesystem::create_directories(dir / "cdu");
        dir.write("cdi/test1.cdi", cdi);
        testsupport::FixtureDeal d(dir.path(), "TEST1", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr_smm, nullptr, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        std::ifstream in(src + row.figures);
        ASSERT_TRUE(in.good()) << row.figures;
        std::string line;
        int rows_read = 0;
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            std::string tag;
            int k = 0;
            double q, due, cash, paid, unpaid;
            if (!(ls >> tag >> k >> q >> due >> cash >> paid >> unpaid) || tag != "due") continue;
            SCOPED_TRACE("month " + std::to_string(k));
            qelm_pay_1period(d.h, k, nullptr, nullptr, nullptr, nullptr);
            ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
            EXPECT_NEAR(qelm_pay_1period_info(d.h, "COLL(\"PRINC_DUE_CURPAID\")"), paid, 1e-6);
            EXPECT_NEAR(qelm_pay_1period_info(d.h, "COLL(\"PRINC_DUE_UNPAID\")"), unpaid, 1e-6);
            EXPECT_NEAR(qelm_pay_1period_info(d.h, "COLL(\"PRINC_DUE_UNPAID\") + COLL(\"PRINC_DUE_CURPAID\")"),
                        paid + unpaid, 1e-6);
            ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
            rows_read++;
        }
        EXPECT_EQ(rows_read, 12);
    }
}

// The deal's asset reinvestment amount: what it spent on collateral in the
// month. The thin deal that reinvests (tests/data/thinreinv/) buys a new
// pool of RL1 with each month's principal collections up to its
// REINV_END_DATE 20200725 (month 6) and nothing after, paid month by month;
// the par bought is the "bought" line of its expected_figures.py. Without
// prepayments (--cpr 0, figures_cpr0.txt) it is the scheduled principal of
// POOL1 and of the pools bought before; at 6 CPR (figures_cpr6.txt) each
// bought pool prepays at the host's SMM from its first month, as POOL1
// does, so from month 2 on the purchase holds the earlier purchases'
// prepayments too (month 2: 61,393.06; a bought pool that prepaid at the
// SMM taken as a CPR would give 61,104.25).
double no_prepayments(QELM *, void *, int, int, int) { return 0.0; }

TEST(CollValues, AssetReinvestmentIsWhatTheMonthBought)
{
    const struct Row {
        const char *figures;
        double (*speed)(QELM *, void *, int, int, int);
    } rows[] = {{"figures_cpr0.txt", no_prepayments}, {"figures_cpr6.txt", six_cpr_smm}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.figures);
        std::vector<double> par;
        {
            std::ifstream in(std::string(TEST_DATA_DIR) + "/thinreinv/" + row.figures);
            std::string line;
            while (std::getline(in, line)) {
                std::istringstream ls(line);
                std::string tag, name;
                int k = 0;
                double amount = 0;
                if (ls >> tag >> name >> k >> amount && tag == "bought") par.push_back(amount);
            }
        }
        ASSERT_EQ(par.size(), 6u);
        testsupport::FixtureDeal d("thinreinv", "TEST1", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        qelm_set_pmt_to_pmt_mode(d.h, 0, row.speed, nullptr, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        for (int m = 1; m <= 8; m++) {
            SCOPED_TRACE("month " + std::to_string(m));
            qelm_pay_1period(d.h, m, nullptr, nullptr, nullptr, nullptr);
            ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
            EXPECT_NEAR(qelm_pay_1period_info(d.h, "COLL(\"ASSET_REINV\")"), m <= 6 ? par[(size_t)m - 1] : 0.0, 1e-6);
            ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        }
    }
}

} // namespace
