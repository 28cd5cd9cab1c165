// The forbearance and lease selectors of code 96 on the pool of the thin
// deal TEST1: the TOTAL rescales the parts, one part changes the TOTAL, and
// a first amount goes to the loan's, else the deal's, treatment; the host's
// lease records installed and reset.
#include <gtest/gtest.h>

#include <string>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmopars.h"
#include "engine/loanstep/cmombs_income.h"
#include "formula/parseval.h"
#include "support/deal_trap.h"
#include "support/thin_open.h"

namespace {

using testsupport::ThinDealOpen;

class Forbearance : public ::testing::Test {
protected:
    ThinDealOpen d;
    CMO *c = nullptr;
    POOL_INFO *pip = nullptr;

    void SetUp() override
    {
        ASSERT_NE(d.h, nullptr) << d.msg();
        c = d.h->qelm_cmop;
        pip = c->cmo_mpip;
        ASSERT_NE(pip, nullptr);
        c->cmo_has_loss_model = 1;
    }
    int ask(int selector, int inpval_int, double inpval_dbl, const char *str = nullptr)
    {
        QELM_ADDL_INFO &b = *d.h->qelm_addl_infop;
        b.inpval_pip = pip;
        b.inpval_date = 0;
        b.inpval_int = inpval_int;
        b.inpval_dbl = inpval_dbl;
        b.inpval_str = const_cast<char *>(str);
        b.inpval_ptr = nullptr;
        return qelm_addl_info(d.h, QELMADDLINFO_SET_PI_INFO, selector);
    }
    std::string err() { return d.h->qelm_addl_infop->retval_errmsg ? d.h->qelm_addl_infop->retval_errmsg : "(none)"; }
    CMO_PISERV_INFO *sp()
    {
        if (!pip->pi_servp) cm_malloc_piservp(c, pip);
        return pip->pi_servp;
    }
    void put(double total, double loss, double nonpbal, double scale)
    {
        sp()->cmpiserv_forbear_total = total;
        sp()->cmpiserv_forbear_as_loss = loss;
        sp()->cmpiserv_forbear_as_nonpbal = nonpbal;
        sp()->cmpiserv_forbear_factor = scale;
    }
    // The current amounts: stored times scale.
    void expect_current(double total, double loss, double nonpbal)
    {
        const double f = sp()->cmpiserv_forbear_factor;
        EXPECT_DOUBLE_EQ(sp()->cmpiserv_forbear_total * f, total);
        EXPECT_DOUBLE_EQ(sp()->cmpiserv_forbear_as_loss * f, loss);
        EXPECT_DOUBLE_EQ(sp()->cmpiserv_forbear_as_nonpbal * f, nonpbal);
    }
};

} // namespace

TEST_F(Forbearance, AmountsAndScale)
{
    // 100/40/60 at 50: the parts keep their proportions; stored amounts stay,
    // the scale is 50/100.
    put(100, 40, 60, 1.0);
    ASSERT_EQ(ask(SET_PI_FORBEARANCE_AMT, 0, 50.0), 0) << err();
    expect_current(50, 20, 30);
    EXPECT_DOUBLE_EQ(sp()->cmpiserv_forbear_factor, 0.5);
    EXPECT_DOUBLE_EQ(sp()->cmpiserv_forbear_total, 100.0);
    // One part: AS_LOSS 20 -> 10 makes the TOTAL 40 (scale 40/100).
    ASSERT_EQ(ask(SET_PI_FORBEARANCE_AMT_BY_TREATMENT, 1, 10.0), 0) << err();
    expect_current(40, 10, 30);
    EXPECT_DOUBLE_EQ(sp()->cmpiserv_forbear_factor, 0.4);
    // A TOTAL of 0 (a negative amount counts as 0): the scale goes to 0 and
    // the stored amounts stay.
    ASSERT_EQ(ask(SET_PI_FORBEARANCE_AMT, 0, -5.0), 0) << err();
    EXPECT_DOUBLE_EQ(sp()->cmpiserv_forbear_factor, 0.0);
    EXPECT_DOUBLE_EQ(sp()->cmpiserv_forbear_total, 100.0);
    // From there a TOTAL of 80 takes the stored proportions again: the
    // stored amounts are 100/25/75 since the AS_LOSS change (40/10/30 at
    // scale 0.4), so 80/20/60.
    ASSERT_EQ(ask(SET_PI_FORBEARANCE_AMT, 0, 80.0), 0) << err();
    expect_current(80, 20, 60);
    EXPECT_DOUBLE_EQ(sp()->cmpiserv_forbear_factor, 0.8);
    // A part number out of range changes no amount.
    ASSERT_EQ(ask(SET_PI_FORBEARANCE_AMT_BY_TREATMENT, 5, 1.0), 0) << err();
    expect_current(80, 20, 60);
}

TEST_F(Forbearance, FirstAmountGoesToTheTreatment)
{
    struct Row {
        unsigned char loan, deal;
        double loss, nonpbal;
    } rows[] = {{0, 0, 0, 80}, {0, 1, 80, 0}, {0, 2, 0, 80}, {1, 2, 80, 0}, {2, 1, 0, 80}};
    const unsigned char saved = c->cmo_forbearance_treatment;
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.loan) + "/" + std::to_string(r.deal));
        put(0, 0, 0, 0.0);
        sp()->cmpiserv_forbear_method = r.loan;
        c->cmo_forbearance_treatment = r.deal;
        ASSERT_EQ(ask(SET_PI_FORBEARANCE_AMT, 0, 80.0), 0) << err();
        EXPECT_DOUBLE_EQ(sp()->cmpiserv_forbear_factor, 1.0);
        expect_current(80, r.loss, r.nonpbal);
    }
    c->cmo_forbearance_treatment = saved;
}

TEST_F(Forbearance, TreatmentAndRefusals)
{
    ASSERT_EQ(ask(SET_PI_FORBEARANCE_TREATMENT, 1, 0.0), 0) << err();
    EXPECT_EQ(sp()->cmpiserv_forbear_method, 1);
    EXPECT_EQ(sp()->cmpiserv_flags & PISERV_TERMS_GIVEN, PISERV_TERMS_GIVEN);
    struct Row {
        int selector, inpval_int;
        double dbl;
        const char *str;
        bool loss_model;
        std::string message;
    } rows[] = {
        {SET_PI_FORBEARANCE_TREATMENT, 3, 0.0, nullptr, true, "SET_PI_FORBEARANCE_TREATMENT: bad inpval_int"},
        {SET_PI_FORBEARANCE_TREATMENT, 1, 2.0, nullptr, true, "inpval_dbl must be 0"},
        {SET_PI_FORBEARANCE_TREATMENT, 1, 0.0, nullptr, false,
         "SET_PI_FORBEARANCE_TREATMENT can't be set on deal without loss"},
        {SET_PI_FORBEARANCE_AMT, 0, 5.0, nullptr, false, "SET_PI_FORBEARANCE_AMT can't be set on deal without loss"},
        {SET_PI_FORBEARANCE_AMT_BY_TREATMENT, 1, 5.0, nullptr, false,
         "SET_PI_FORBEARANCE_AMT can't be set on deal without loss"},
        {SET_PI_FORBEARANCE_AMT_BY_TREATMENT, 1, 5.0, "x", true, "inpval_str must be 0"},
    };
    put(100, 40, 60, 1.0);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.message);
        c->cmo_has_loss_model = r.loss_model ? 1 : 0;
        EXPECT_EQ(ask(r.selector, r.inpval_int, r.dbl, r.str), 1);
        EXPECT_EQ(err(), r.message);
        EXPECT_EQ(sp()->cmpiserv_forbear_method, 1);
        expect_current(100, 40, 60);
    }
}

namespace {

// A LEASE income of two own leases put on the thin deal's pool (a current
// lease of 10 months at 50, then a 12-month lease with a rent formula), and
// the copies of them a host was given, chained as they were handed out.
class Leases : public Forbearance {
protected:
    PI_WB wb{};
    PI_WB_INCOME in{};
    PI_WB_LEASE *own1 = nullptr, *own2 = nullptr, *h1 = nullptr, *h2 = nullptr;
    PI_WB_LEASE h3{}; // a record the host adds behind the copies
    EXPR rent = nullptr;

    PI_WB_LEASE *zeroed()
    {
        return static_cast<PI_WB_LEASE *>(norvasys_sizemalloc_exact(sizeof(PI_WB_LEASE), &c->cmo_sys, nullptr));
    }
    void SetUp() override
    {
        Forbearance::SetUp();
        ASSERT_EQ(run_trapped(c, [&] { rent = cm_pars_expr_str(c, "60"); }), 0) << d.msg();
        own1 = zeroed(), own2 = zeroed();
        own1->lease_remterm = 10;
        own1->lease_curpmt = 50;
        own2->lease_origterm = 12;
        own2->lease_pmt_expr = rent;
        own1->lease_next = own2;
        in.inc_kind = 2;
        in.inc_leases = own1;
        wb.wb_incomes = &in;
        sp()->cmpiserv_wbp = &wb;
        h3.lease_origterm = 24;
        h3.lease_pmt_expr = rent;
    }
    // What GET_PI_WB_INFO_LEASE gives the host: a copy of each own record,
    // chained in order.
    void hand_out()
    {
        h1 = zeroed(), h2 = zeroed();
        *h1 = *own1, *h2 = *own2;
        h1->lease_next = h2;
        h2->lease_next = nullptr;
        own1->lease_handed_outp = h1;
        own2->lease_handed_outp = h2;
    }
    void TearDown() override
    {
        sp()->cmpiserv_wbp = nullptr;
        // The own records, their copies and the entries an install added.
        for (PI_WB_LEASE *l = in.inc_leases; l;) {
            PI_WB_LEASE *next = l->lease_next;
            if (!l->lease_added && l->lease_handed_outp) norvasys_free(l->lease_handed_outp, 0, &c->cmo_sys, nullptr);
            norvasys_free(l, 0, &c->cmo_sys, nullptr);
            l = next;
        }
        free_expr_unlink(rent);
    }
    int lease(int action, void *anchor, const char *str = nullptr)
    {
        QELM_ADDL_INFO &b = *d.h->qelm_addl_infop;
        b.inpval_pip = pip;
        b.inpval_date = 0;
        b.inpval_int = action;
        b.inpval_dbl = 0;
        b.inpval_str = const_cast<char *>(str);
        b.inpval_ptr = anchor;
        return qelm_addl_info(d.h, QELMADDLINFO_SET_PI_INFO, SET_PI_WB_INFO_LEASE);
    }
    int entries() const
    {
        int n = 0;
        for (const PI_WB_LEASE *l = in.inc_leases; l; l = l->lease_next) n++;
        return n;
    }
    // Nothing of the host's is in force.
    void expect_own_in_force()
    {
        EXPECT_EQ(cm_wb_leases_in_force(&in), own1);
        EXPECT_EQ(own1->lease_in_forcep, nullptr);
        EXPECT_EQ(own2->lease_in_forcep, nullptr);
        EXPECT_EQ(entries(), 2);
    }
};

} // namespace

TEST_F(Leases, RefusedRequestsSwitchNothing)
{
    const std::string damaged = "QELMADDLINFO_SET_PI_INFO: SET_PI_WB_INFO_LEASE input LEASE list damaged";
    // Before the host was given the records no income matches.
    EXPECT_EQ(lease(0, own1), 1);
    EXPECT_EQ(err(), "QELMADDLINFO_SET_PI_INFO: SET_PI_WB_INFO_LEASE can't find matching LEASE anchor in inpval_ptr");
    EXPECT_EQ(lease(0, nullptr), 1);
    EXPECT_EQ(err(), "QELMADDLINFO_SET_PI_INFO: SET_PI_WB_INFO_LEASE can't find matching LEASE anchor in inpval_ptr");
    hand_out();
    EXPECT_EQ(lease(2, h1), 1);
    EXPECT_EQ(err(), "QELMADDLINFO_SET_PI_INFO: SET_PI_WB_INFO_LEASE inpval_int must be 0 or 1");
    EXPECT_EQ(lease(0, h1, "x"), 1);
    EXPECT_EQ(err(), "inpval_str must be 0");

    // A chain out of order, one that skips a copy, one that ends early, one
    // that loops: refused, and no record of the host's is in force, also
    // where the chain starts right.
    struct Row {
        const char *what;
        PI_WB_LEASE *after_h1, *after_h2;
    } rows[] = {
        {"h1 h3", &h3, nullptr},
        {"h1", nullptr, nullptr},
        {"h1 h2 h1 ...", h2, h1},
        {"h1 h2 h2 ...", h2, h2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        h1->lease_next = r.after_h1;
        h2->lease_next = r.after_h2;
        EXPECT_EQ(lease(0, h1), 1);
        EXPECT_EQ(err(), damaged);
        expect_own_in_force();
    }
    // A complete chain whose added lease has no PMTCALC fails the lease
    // check: still nothing in force, no entry added.
    h1->lease_next = h2;
    h2->lease_next = &h3;
    h3.lease_pmt_expr = nullptr;
    EXPECT_EQ(lease(0, h1), 1);
    EXPECT_NE(err().find("next lease missing PMTCALC"), std::string::npos) << err();
    expect_own_in_force();
    // Not a WB asset.
    sp()->cmpiserv_wbp = nullptr;
    EXPECT_EQ(lease(0, h1), 1);
    EXPECT_EQ(err(), "QELMADDLINFO_SET_PI_INFO: SET_PI_WB_INFO_LEASE can only be called on WB asset");
    sp()->cmpiserv_wbp = &wb;
}

// Install with one added record, then reset: the host's records are in
// force in their order (the run starts at the first), the added entry
// carries its mark; a reset puts the own leases back, restores the copies
// the host was given and drops the added entry. Neither counts as a change
// of the collateral list.
TEST_F(Leases, InstallWithAnAddedRecordThenReset)
{
    hand_out();
    h2->lease_next = &h3;
    h1->lease_curpmt = 75; // the host's edit
    c->cmo_collat_list_modified = 0;
    ASSERT_EQ(lease(0, h1), 0) << err();
    EXPECT_EQ(c->cmo_collat_list_modified, 0);
    EXPECT_EQ(cm_wb_leases_in_force(&in), h1);
    EXPECT_EQ(own1->lease_in_forcep, h1);
    EXPECT_EQ(own2->lease_in_forcep, h2);
    ASSERT_EQ(entries(), 3);
    const PI_WB_LEASE *added = own2->lease_next;
    EXPECT_EQ(added->lease_added, 1);
    EXPECT_EQ(added->lease_handed_outp, &h3);
    EXPECT_EQ(added->lease_in_forcep, &h3);
    cm_income_asset_init(c, pip);
    EXPECT_EQ(in.inc_cur_lease, h1);
    EXPECT_DOUBLE_EQ(h1->lease_pmt, 75.0);
    // The same chain again: in place already.
    ASSERT_EQ(lease(0, h1), 0) << err();
    EXPECT_EQ(entries(), 3);

    ASSERT_EQ(lease(1, h1), 0) << err();
    EXPECT_EQ(c->cmo_collat_list_modified, 0);
    expect_own_in_force();
    cm_income_asset_init(c, pip);
    EXPECT_EQ(in.inc_cur_lease, own1);
    EXPECT_DOUBLE_EQ(own1->lease_pmt, 50.0);
    // The copies hold the own records again, next fields included.
    EXPECT_DOUBLE_EQ(h1->lease_curpmt, 50.0);
    EXPECT_EQ(h1->lease_next, own2);
    EXPECT_EQ(h2->lease_next, nullptr);
    EXPECT_EQ(h2->lease_pmt_expr, rent);
    EXPECT_EQ(h1->lease_handed_outp, nullptr);
    EXPECT_EQ(own1->lease_handed_outp, h1);
}
