// The forbearance selectors of code 96 on the pool of the thin deal TEST1:
// the TOTAL rescales the parts, one part changes the TOTAL, and a first
// amount goes to the loan's, else the deal's, treatment.
#include <gtest/gtest.h>

#include <string>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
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
