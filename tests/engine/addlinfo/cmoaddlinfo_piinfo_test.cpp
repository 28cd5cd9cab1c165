// Questions about one pool (code 155) on the thin deal TEST1: its one pool
// POOL1 (net rate 5.5, servicing fee 0.5, no servicing record of its own
// terms) in a US-dollar deal. Records the fixture does not carry are put
// into the pool by the test and taken out again before the deal is freed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "support/thin_open.h"

namespace {

using testsupport::ThinDealOpen;

QELM_ADDL_INFO &block(ThinDealOpen &d) { return *d.h->qelm_addl_infop; }

struct Ask {
    ThinDealOpen &d;
    int operator()(int selector, void *pip, int inpval_int = 0)
    {
        QELM_ADDL_INFO &b = block(d);
        b.inpval_pip = pip;
        b.inpval_date = 0;
        b.inpval_int = inpval_int;
        b.inpval_dbl = 0;
        b.inpval_str = nullptr;
        b.inpval_ptr = nullptr;
        return qelm_addl_info(d.h, QELMADDLINFO_GET_PI_INFO, selector);
    }
    std::string err() { return block(d).retval_errmsg ? block(d).retval_errmsg : "(none)"; }
};

struct Fixture : ::testing::Test {
    ThinDealOpen d;
    CMO *c = nullptr;
    POOL_INFO *pip = nullptr;
    void SetUp() override
    {
        ASSERT_NE(d.h, nullptr) << d.msg();
        c = d.h->qelm_cmop;
        pip = c->cmo_mpip;
        ASSERT_NE(pip, nullptr);
    }
};

using AddlInfoPoolSelectors = Fixture;

} // namespace

// The pool's currency is the deal's US dollar (number 840); it is not paid
// down; it is no child-deal asset, so the re-REMIC questions fail.
TEST_F(AddlInfoPoolSelectors, CurrencyAndChildDealQuestions)
{
    Ask ask{d};
    EXPECT_EQ(ask(GET_PI_CURRENCY, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_ptr, c->cmo_deal_currencyp);
    EXPECT_STREQ(block(d).retval_str, "USD");
    EXPECT_EQ(block(d).retval_int, 840);
    EXPECT_EQ(ask(GET_PI_IS_PAID_DOWN, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 0);
    EXPECT_EQ(ask(GET_PI_ASSETBACK_TYPE, pip), 1);
    EXPECT_EQ(ask.err(), "QELMADDLINFO_GET_PI_INFO: GET_PI_ASSETBACK_TYPE could be called only for re-remic POOL_INFO "
                         "with REREMIC_CATEGORY=QELMDEALCAT_WHOLE_LOAN");
    EXPECT_EQ(ask(GET_PI_REREMIC_CATEGORY, pip), 1);
    EXPECT_EQ(ask.err(), "QELMADDLINFO_GET_PI_INFO: GET_PI_REREMIC_CATEGORY could be called only for re-remic POOL_INFO ");
    EXPECT_EQ(ask(GET_PI_BBGID, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_str, nullptr);
    // A pool of the deal's own gives its own original term (360 months).
    EXPECT_EQ(ask(GET_PI_ORIGTERM, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 360);
}

// Gross rate: net plus servicing fee, the net rate alone when the fee is
// unset, nothing when the net rate is unset; the copy of the terms as read
// answers likewise, and nothing while its rates are unset.
TEST_F(AddlInfoPoolSelectors, GrossRates)
{
    Ask ask{d};
    const double net = pip->pi_coupon, fee = pip->pi_servfee;
    EXPECT_EQ(ask(GET_PI_GROSSRATE, pip), 0) << ask.err();
    EXPECT_DOUBLE_EQ(block(d).retval_dbl, 6.0);
    EXPECT_EQ(block(d).retval_str, nullptr);
    pip->pi_servfee = PI_NOT_SET_DBL;
    EXPECT_EQ(ask(GET_PI_GROSSRATE, pip), 0) << ask.err();
    EXPECT_DOUBLE_EQ(block(d).retval_dbl, 5.5);
    pip->pi_coupon = PI_NOT_SET_DBL;
    pip->pi_servfee = fee;
    EXPECT_EQ(ask(GET_PI_GROSSRATE, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_dbl, QELMADDLINFO_RETVAL_DBL_NA);
    pip->pi_coupon = net;

    // The servicing fee less the deal's additional fees (none here).
    EXPECT_EQ(ask(GET_PI_SERVFEE, pip), 0) << ask.err();
    EXPECT_DOUBLE_EQ(block(d).retval_dbl, 0.5);

    if (!pip->pi_servp || !cm_get_unmodified_pip(c, pip, 0)) {
        EXPECT_EQ(ask(GET_PI_UNMODIFIED_GROSSRATE, pip), 0) << ask.err();
        EXPECT_EQ(block(d).retval_dbl, QELMADDLINFO_RETVAL_DBL_NA);
    }
    POOL_INFO *up = cm_get_unmodified_pip(c, pip, 1);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(ask(GET_PI_UNMODIFIED_GROSSRATE, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_dbl, QELMADDLINFO_RETVAL_DBL_NA);
    up->pi_coupon = 4.0;
    up->pi_servfee = 0.25;
    EXPECT_EQ(ask(GET_PI_UNMODIFIED_GROSSRATE, pip), 0) << ask.err();
    EXPECT_DOUBLE_EQ(block(d).retval_dbl, 4.25);
}

// Special-servicing fee: 0 without a record, else its rate.
TEST_F(AddlInfoPoolSelectors, SpecialServicingFee)
{
    Ask ask{d};
    EXPECT_EQ(ask(GET_PI_SPECIAL_SERVICING_FEE_RATE, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_dbl, 0.0);
    EXPECT_EQ(block(d).retval_str, nullptr);
    CMO_PISERV_INFO *sp = cm_pip_servp(c, pip);
    INTRATE rate{};
    rate.intrate_rate = 0.3;
    sp->cmpiserv_special_servfeep = &rate;
    EXPECT_EQ(ask(GET_PI_SPECIAL_SERVICING_FEE_RATE, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_dbl, 0.3);
    sp->cmpiserv_special_servfeep = nullptr;
}

// Marks read from the pool and the deal.
TEST_F(AddlInfoPoolSelectors, Marks)
{
    Ask ask{d};
    const unsigned char saved_style = c->cmo_loanstat_style, saved_treat = c->cmo_forbearance_treatment;
    struct {
        int style, expect;
    } styles[] = {{0, 0}, {1, 1}, {2, 0}};
    for (auto r : styles) {
        c->cmo_loanstat_style = (unsigned char)r.style;
        EXPECT_EQ(ask(GET_PI_LOANSTAT_90_180, pip), 0) << ask.err();
        EXPECT_EQ(block(d).retval_int, r.expect) << r.style;
    }
    c->cmo_loanstat_style = saved_style;

    // Forbearance treatment: the deal's unless the pool sets its own.
    CMO_PISERV_INFO *sp = cm_pip_servp(c, pip);
    c->cmo_forbearance_treatment = 2;
    EXPECT_EQ(ask(GET_PI_FORBEARANCE_TREATMENT, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 2);
    sp->cmpiserv_forbear_method = 3;
    EXPECT_EQ(ask(GET_PI_FORBEARANCE_TREATMENT, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 3);
    sp->cmpiserv_forbear_method = 0;
    c->cmo_forbearance_treatment = saved_treat;

    EXPECT_EQ(ask(GET_PI_WALA_SEASONED, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 0);
    sp->cmpiserv_flags |= PISERV_SEASONED;
    EXPECT_EQ(ask(GET_PI_WALA_SEASONED, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 1);
    sp->cmpiserv_flags &= ~PISERV_SEASONED;

    // TBA term type: 0 not TBA, 1 TBA, 2 TBA with the term given as a date.
    if (!pip->pi_loanattrp) cm_pars_make_loanattrp(c, pip);
    const unsigned char saved_tba = pip->pi_loanattrp->loanattr_tba;
    pip->pi_loanattrp->loanattr_tba = 0;
    EXPECT_EQ(ask(GET_PI_TBA_TERM_TYPE, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 0);
    pip->pi_loanattrp->loanattr_tba = 1;
    EXPECT_EQ(ask(GET_PI_TBA_TERM_TYPE, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 1);
    sp->cmpiserv_flags |= PISERV_REMTERM_AS_DATE;
    EXPECT_EQ(ask(GET_PI_TBA_TERM_TYPE, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 2);
    sp->cmpiserv_flags &= ~PISERV_REMTERM_AS_DATE;
    pip->pi_loanattrp->loanattr_tba = saved_tba;
}

// SOLD_REO: balance 1000 at 50 percent derives 500; no record gives 0.
TEST_F(AddlInfoPoolSelectors, SoldReoAmount)
{
    Ask ask{d};
    void *const saved = pip->pi_loanstatp;
    pip->pi_loanstatp = nullptr;
    EXPECT_EQ(ask(GET_PI_LOANSTAT_SOLD_REO_AMT, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_dbl, 0.0);
    PI_LOANSTAT rec{};
    rec.pls_slots[7].lss_balance = 1000.0; // SOLD_REO
    rec.pls_slots[7].lss_pct = 50.0f;
    pip->pi_loanstatp = &rec;
    EXPECT_EQ(ask(GET_PI_LOANSTAT_SOLD_REO_AMT, pip), 0) << ask.err();
    EXPECT_DOUBLE_EQ(block(d).retval_dbl, 500.0);
    pip->pi_loanstatp = saved;
}

// The rate stage in force: none without stages, the only stage without a
// search, else the last stage started by the age plus inpval_int months.
TEST_F(AddlInfoPoolSelectors, CurrentArm)
{
    Ask ask{d};
    PI_ARM *const saved = pip->pi_armp;
    pip->pi_armp = nullptr;
    EXPECT_EQ(ask(GET_PI_CURRENT_ARM, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_ptr, nullptr);
    PI_ARM a{}, b{};
    a.arm_start_month = 0;
    b.arm_start_month = 5000;
    pip->pi_armp = &a;
    EXPECT_EQ(ask(GET_PI_CURRENT_ARM, pip, 9000), 0) << ask.err();
    EXPECT_EQ(block(d).retval_ptr, &a);
    a.arm_next = &b;
    EXPECT_EQ(ask(GET_PI_CURRENT_ARM, pip, 0), 0) << ask.err();
    EXPECT_EQ(block(d).retval_ptr, &a);
    EXPECT_EQ(ask(GET_PI_CURRENT_ARM, pip, 9000), 0) << ask.err();
    EXPECT_EQ(block(d).retval_ptr, &b);
    pip->pi_armp = saved;
}

// A MEGA pool of a deal that turns them into references to their deals:
// turned, or the first recorded reason, 99 without one; 0 elsewhere.
TEST_F(AddlInfoPoolSelectors, MegaConversionStatus)
{
    Ask ask{d};
    const unsigned char saved_explode = c->cmo_explode_pools, saved_full = pip->pi_full_pool;
    const auto saved_cftype = pip->pi_cftype;
    CMO_PISERV_INFO *sp = cm_pip_servp(c, pip);
    const int32_t saved_flags2 = sp->cmpiserv_flags2;
    EXPECT_EQ(ask(GET_PI_MEGA_REREMIC_STATUS, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 0);
    c->cmo_explode_pools = 1;
    pip->pi_full_pool = 1;
    struct {
        int bits, expect;
    } rows[] = {{0, 99}, {0x40, 4}, {0x20 | 0x40, 3}, {0x10 | 0x20, 2}};
    for (auto r : rows) {
        sp->cmpiserv_flags2 = (saved_flags2 & ~0x70) | r.bits;
        EXPECT_EQ(ask(GET_PI_MEGA_REREMIC_STATUS, pip), 0) << ask.err();
        EXPECT_EQ(block(d).retval_int, r.expect) << r.bits;
    }
    pip->pi_cftype = 32;
    EXPECT_EQ(ask(GET_PI_MEGA_REREMIC_STATUS, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 1);
    pip->pi_cftype = saved_cftype;
    sp->cmpiserv_flags2 = saved_flags2;
    c->cmo_explode_pools = saved_explode;
    pip->pi_full_pool = saved_full;
}

// DEFERINT: 0 and 0 without the record; with it, its CURAMT and a copy of
// SACTERM and CURAMT in the deal's record buffer.
TEST_F(AddlInfoPoolSelectors, Deferint)
{
    Ask ask{d};
    CMO_PISERV_INFO *sp = cm_pip_servp(c, pip);
    void *const saved = sp->cmpiserv_deferintp;
    sp->cmpiserv_deferintp = nullptr;
    EXPECT_EQ(ask(GET_PI_DEFERINT, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 0);
    EXPECT_EQ(block(d).retval_dbl, 0.0);
    EXPECT_EQ(block(d).retval_ptr, nullptr);
    PI_DEFERINT rec{};
    rec.deferint_kind = 2;
    rec.deferint_sacterm = 9999;
    rec.deferint_curamt = -1.0;
    sp->cmpiserv_deferintp = &rec;
    EXPECT_EQ(ask(GET_PI_DEFERINT, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 1);
    EXPECT_EQ(block(d).retval_dbl, -1.0);
    const auto *got = static_cast<const QELM_PI_DEFERINT *>(block(d).retval_ptr);
    ASSERT_NE(got, nullptr);
    EXPECT_NE(static_cast<const void *>(got), static_cast<const void *>(&rec));
    EXPECT_EQ(got->deferint_sacterm, 9999);
    EXPECT_EQ(got->deferint_curamt, -1.0);
    sp->cmpiserv_deferintp = saved;
}
