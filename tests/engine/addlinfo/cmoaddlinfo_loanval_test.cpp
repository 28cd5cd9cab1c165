// A pool's loan-level values (day count, rate fractions, arrearage, pool to
// collateral period, product type, reverse-mortgage record) and the deal's
// currencies, asked of the thin deal TEST1 (one pool: net rate 5.5,
// servicing fee 0.5). Records the fixture does not carry are put into the
// pool by the test and released with the deal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/symbols/cmosymbl.h"
#include "support/formula_deal.h"
#include "support/thin_open.h"

namespace {

using testsupport::ThinDealOpen;

QELM_ADDL_INFO &block(ThinDealOpen &d) { return *d.h->qelm_addl_infop; }

struct Ask {
    ThinDealOpen &d;
    int operator()(int code, int no, void *pip = nullptr, int64_t date = 0, void *ptr = nullptr, double dbl = 0,
                   int inpval_int = 0)
    {
        QELM_ADDL_INFO &b = block(d);
        b.inpval_pip = pip;
        b.inpval_date = date;
        b.inpval_int = inpval_int;
        b.inpval_dbl = dbl;
        b.inpval_str = nullptr;
        b.inpval_ptr = ptr;
        return qelm_addl_info(d.h, code, no);
    }
    std::string err() { return block(d).retval_errmsg ? block(d).retval_errmsg : "(none)"; }
};

} // namespace

// Every pool code refuses a missing pool with its own number.
TEST(AddlInfoLoanValues, PoolInputCheck)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    Ask ask{d};
    for (int code : {QELMADDLINFO_LOAN_DAYCOUNT, QELMADDLINFO_GROSS_FRACPER, QELMADDLINFO_SERV_FRACPER,
                     QELMADDLINFO_ADDL_SERV_FRACPER, QELMADDLINFO_GET_PIARR_INFO, QELMADDLINFO_SET_PIARR_INFO,
                     QELMADDLINFO_POOL_PER_TO_COLL_PER, QELMADDLINFO_LOAN_PRODUCT_TYPE, QELMADDLINFO_RML_INFO,
                     QELMADDLINFO_ASSET_PIK_INFO}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(ask(code, 0), 1);
        EXPECT_EQ(ask.err(), " requires qelm_addl_infop->inpval_pip != NULL (" + std::to_string(code) + ")");
    }
}

// Day count: a fixed method whatever the period; a VECTOR rule by period,
// its last entry past the end; stages with their own rules take over.
TEST(AddlInfoLoanValues, LoanDaycount)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.h->qelm_cmop;
    POOL_INFO *pip = c->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    Ask ask{d};

    const unsigned char saved_method = pip->pi_daycount_method;
    pip->pi_daycount_method = DAYCOUNT_ACTUAL365;
    for (int per : {1, 7, 400}) {
        EXPECT_EQ(ask(QELMADDLINFO_LOAN_DAYCOUNT, per, pip), 0) << ask.err();
        EXPECT_EQ(block(d).retval_int, DAYCOUNT_ACTUAL365);
        EXPECT_STREQ(block(d).retval_str, "ACTUAL365");
    }
    EXPECT_EQ(ask(QELMADDLINFO_LOAN_DAYCOUNT, 0, pip), 1);
    EXPECT_EQ(ask.err(), " LOAN_DAYCOUNT requires qelm_addl_infop->inpval_date or period(last parameter) != 0)");

    // VECTOR: ACTUAL360 for period 0, ACTUALACTUAL for 1, 30365 from 2 on.
    pip->pi_daycount_method = DAYCOUNT_VECTOR;
    CMO_PISERV_INFO *sp = cm_pip_servp(c, pip);
    DAYCOUNT *const saved_rule = sp->cmpiserv_daycountp;
    int methods[] = {DAYCOUNT_ACTUAL360, DAYCOUNT_ACTUALACTUAL, DAYCOUNT_30365};
    DAYCOUNT rule{};
    rule.daycount_method = DAYCOUNT_VECTOR;
    rule.daycount_nvect = 2;
    rule.daycount_vmethods = methods;
    sp->cmpiserv_daycountp = &rule;
    struct Row {
        int per, method;
        const char *name;
    } rows[] = {{1, DAYCOUNT_ACTUALACTUAL, "ACTUALACTUAL"}, {2, DAYCOUNT_30365, "30365"}, {9, DAYCOUNT_30365, "30365"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.per);
        EXPECT_EQ(ask(QELMADDLINFO_LOAN_DAYCOUNT, r.per, pip), 0) << ask.err();
        EXPECT_EQ(block(d).retval_int, r.method);
        EXPECT_STREQ(block(d).retval_str, r.name);
    }
    EXPECT_EQ(ask(QELMADDLINFO_LOAN_DAYCOUNT, 0, pip), 1);

    // A pool whose VECTOR has no rule behind it answers 30/360.
    sp->cmpiserv_daycountp = nullptr;
    EXPECT_EQ(ask(QELMADDLINFO_LOAN_DAYCOUNT, 3, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, DAYCOUNT_30360);
    EXPECT_STREQ(block(d).retval_str, "30360");

    sp->cmpiserv_daycountp = saved_rule;
    pip->pi_daycount_method = saved_method;
}

// Rate fractions of a 30/360 month: rate / 1200. The gross rate is the net
// rate 5.5 plus the servicing fee 0.5; a positive inpval_dbl replaces it.
TEST(AddlInfoLoanValues, RateFractions)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.h->qelm_cmop;
    POOL_INFO *pip = c->cmo_mpip;
    Ask ask{d};
    const int64_t date = 20200825;
    for (int code : {QELMADDLINFO_GROSS_FRACPER, QELMADDLINFO_SERV_FRACPER, QELMADDLINFO_ADDL_SERV_FRACPER}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(ask(code, 0, pip, 0), 1);
        EXPECT_EQ(ask.err(), " requires qelm_addl_infop->inpval_date  != 0 (" + std::to_string(code) + ")");
    }
    EXPECT_EQ(ask(QELMADDLINFO_GROSS_FRACPER, 0, pip, date), 0) << ask.err();
    EXPECT_NEAR(block(d).retval_dbl, 6.0 / 1200.0, 1e-12);
    EXPECT_EQ(ask(QELMADDLINFO_GROSS_FRACPER, 0, pip, date, nullptr, 7.2), 0) << ask.err();
    EXPECT_NEAR(block(d).retval_dbl, 7.2 / 1200.0, 1e-12);
    EXPECT_EQ(ask(QELMADDLINFO_SERV_FRACPER, 0, pip, date), 0) << ask.err();
    EXPECT_NEAR(block(d).retval_dbl, 0.5 / 1200.0, 1e-12);
    // The deal has no master-servicing or trustee fee.
    EXPECT_EQ(ask(QELMADDLINFO_ADDL_SERV_FRACPER, 0, pip, date), 0) << ask.err();
    EXPECT_NEAR(block(d).retval_dbl, 0.0, 1e-15);
}

// Arrearage: a refused set makes nothing (the following get finds no
// record); a set copies the four head figures, which the get shows.
TEST(AddlInfoLoanValues, Arrearage)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.h->qelm_cmop;
    POOL_INFO *pip = c->cmo_mpip;
    Ask ask{d};
    ASSERT_TRUE(!pip->pi_servp || !pip->pi_servp->cmpiserv_arrearagep);
    CMO_PISERV_INFO *const serv_before = pip->pi_servp;

    EXPECT_EQ(ask(QELMADDLINFO_SET_PIARR_INFO, 0, pip), 1);
    EXPECT_EQ(ask.err(), "QELMADDLINFO_SET_PIARR_INFO: NULL inpval_ptr value passed.  Should point to "
                         "PI_ARREARAGE_INFO structure");
    EXPECT_EQ(pip->pi_servp, serv_before);
    EXPECT_EQ(ask(QELMADDLINFO_GET_PIARR_INFO, 0, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_ptr, nullptr);

    PI_ARREARAGE_INFO host{12345.5, 678.25, 900.0, 117};
    EXPECT_EQ(ask(QELMADDLINFO_SET_PIARR_INFO, 0, pip, 0, &host), 0) << ask.err();
    EXPECT_EQ(ask(QELMADDLINFO_GET_PIARR_INFO, 0, pip), 0) << ask.err();
    const auto *got = static_cast<const PI_ARREARAGE_INFO *>(block(d).retval_ptr);
    ASSERT_NE(got, nullptr);
    EXPECT_NE(got, &host);
    EXPECT_EQ(got->piarr_curbal, 12345.5);
    EXPECT_EQ(got->piarr_curpmt, 678.25);
    EXPECT_EQ(got->piarr_orig_pi, 900.0);
    EXPECT_EQ(got->piarr_remterm, 117);
    EXPECT_EQ(got, pip->pi_servp->cmpiserv_arrearagep);
}

// Reverse-mortgage record: 0 finds none and makes none; another number
// makes the record with its unset markers; 1511 gives the current-values
// record, made for an existing record that lacks one.
TEST(AddlInfoLoanValues, ReverseMortgageRecord)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.h->qelm_cmop;
    POOL_INFO *pip = c->cmo_mpip;
    Ask ask{d};
    ASSERT_TRUE(!pip->pi_servp || !pip->pi_servp->cmpiserv_rmlp);
    EXPECT_EQ(ask(QELMADDLINFO_RML_INFO, 0, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_ptr, nullptr);
    EXPECT_TRUE(!pip->pi_servp || !pip->pi_servp->cmpiserv_rmlp);

    EXPECT_EQ(ask(QELMADDLINFO_RML_INFO, 1, pip), 0) << ask.err();
    PI_RML *rp = static_cast<PI_RML *>(block(d).retval_ptr);
    ASSERT_NE(rp, nullptr);
    EXPECT_EQ(rp, pip->pi_servp->cmpiserv_rmlp);
    EXPECT_EQ(rp->rml_principal_limit, -999.0);
    EXPECT_EQ(rp->rml_avail_loc, -999.0);
    EXPECT_EQ(rp->rml_growth_rate, -1.0);
    EXPECT_EQ(rp->rml_initp, nullptr);
    EXPECT_EQ(ask(QELMADDLINFO_RML_INFO, 0, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_ptr, rp);

    EXPECT_EQ(ask(QELMADDLINFO_RML_INFO, 1511, pip), 0) << ask.err();
    ASSERT_NE(rp->rml_initp, nullptr);
    EXPECT_EQ(block(d).retval_ptr, rp->rml_initp);
    PI_RML *const cur = rp->rml_initp;
    EXPECT_EQ(ask(QELMADDLINFO_RML_INFO, 1511, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_ptr, cur);
    EXPECT_EQ(ask(QELMADDLINFO_RML_INFO, 7, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_ptr, rp);
}

// Product type: a child-backed pool is refused whatever the deal, then a
// deal outside WL/HE and AGENCY_CREDIT; a WL deal with a COUNTRY_CODE is
// outside.
TEST(AddlInfoLoanValues, ProductTypeRefusals)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.h->qelm_cmop;
    POOL_INFO *pip = c->cmo_mpip;
    Ask ask{d};
    const unsigned char saved_cat = c->cmo_category, saved_key = c->cmo_assetback_type;
    char *const saved_country = c->cmo_country_code;
    const char *const saved_child = pip->pi_child_trname;
    char gbr[] = "GBR";

    struct Row {
        const char *what;
        int category, key;
        bool country, child;
        const char *msg; // nullptr: accepted
    } rows[] = {
        {"agency deal", 0, 0, false, false, "only WL and HE and AGENCY_CREDIT deals supported"},
        {"agency deal, child-backed pool", 0, 0, false, true, "not supported for structured collateral"},
        {"WL deal, child-backed pool", 2, 0, false, true, "not supported for structured collateral"},
        {"WL deal with a country code", 2, 0, true, false, "only WL and HE and AGENCY_CREDIT deals supported"},
        {"WL deal of auto loans", 2, 2, false, false, "only WL and HE and AGENCY_CREDIT deals supported"},
        {"WL deal", 2, 0, false, false, nullptr},
        {"home-equity deal", 2, 3, false, false, nullptr},
        {"AGENCY_CREDIT deal with a country code", 8, 2, true, false, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        c->cmo_category = (unsigned char)r.category;
        c->cmo_assetback_type = (unsigned char)r.key;
        c->cmo_country_code = r.country ? gbr : nullptr;
        pip->pi_child_trname = r.child ? "A" : nullptr;
        const int rc = ask(QELMADDLINFO_LOAN_PRODUCT_TYPE, 1, pip);
        if (r.msg) {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(ask.err(), r.msg);
        } else {
            EXPECT_EQ(rc, 0) << ask.err();
        }
    }
    c->cmo_category = saved_cat;
    c->cmo_assetback_type = saved_key;
    c->cmo_country_code = saved_country;
    pip->pi_child_trname = saved_child;
}

// The deal's currency (the default US dollar of a deal that names none)
// and, with 1 or 2, the one referenced currency from the shared table.
TEST(AddlInfoLoanValues, DealCurrency)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.h->qelm_cmop;
    Ask ask{d};
    ASSERT_NE(c->cmo_deal_currencyp, nullptr);
    EXPECT_EQ(ask(QELMADDLINFO_DEAL_CURRENCY, 0), 0) << ask.err();
    EXPECT_EQ(block(d).retval_ptr, c->cmo_deal_currencyp);
    EXPECT_STREQ(block(d).retval_str, "USD");
    EXPECT_EQ(block(d).retval_int, QELMADDLINFO_RETVAL_INT_NA);
    EXPECT_EQ(block(d).retval_vptr, nullptr);
    for (int which : {1, 2}) {
        SCOPED_TRACE(which);
        EXPECT_EQ(ask(QELMADDLINFO_DEAL_CURRENCY, 0, nullptr, 0, nullptr, 0, which), 0) << ask.err();
        EXPECT_STREQ(block(d).retval_str, "USD");
        ASSERT_EQ(block(d).retval_int, 1);
        ASSERT_NE(block(d).retval_vptr, nullptr);
        EXPECT_EQ(block(d).retval_vptr[0], c->cmo_deal_currencyp);
    }
    EXPECT_EQ(ask(QELMADDLINFO_DEAL_CURRENCY, 0, nullptr, 0, nullptr, 0, 3), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, QELMADDLINFO_RETVAL_INT_NA);
}

// A deal that does not shift pool flows takes a pool period's flows in the
// same collateral period.
TEST(AddlInfoLoanValues, PoolPeriodToCollateralPeriod)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.h->qelm_cmop;
    ASSERT_FALSE(c->cmo_shift_pool_cfs);
    Ask ask{d};
    for (int p : {0, 1, 17}) {
        EXPECT_EQ(ask(QELMADDLINFO_POOL_PER_TO_COLL_PER, p, c->cmo_mpip), 0) << ask.err();
        EXPECT_EQ(block(d).retval_int, p);
    }
}

// A #var number outside the table fails the symbol-variable lookup.
TEST(AddlInfoLoanValues, SymvarLookup)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.h->qelm_cmop;
    Ask ask{d};
    for (int code : {QELMADDLINFO_SYMVAR_LOANVAL, QELMADDLINFO_SYMVAR_IS_DEAL_LEVEL})
        for (int n : {-1, c->cmo_n_definevars}) {
            SCOPED_TRACE(n);
            EXPECT_EQ(ask(code, n), 1);
            EXPECT_EQ(ask.err(), "Invalid symvar num passed - " + std::to_string(n));
        }
}

// Code 70 by the #var's declaration; a pool without loan values reads 0.
TEST(AddlInfoLoanValues, SymvarLoanValue)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.h->qelm_cmop;
    Ask ask{d};
    const int n = cm_addnew_symvar(c, "#LVTEST", 0.0);
    SYMVAR_INFO *ep = cm_symvar_entry(c, n);
    ASSERT_NE(ep, nullptr);
    ASSERT_EQ(ep->symvar_definevarp, nullptr);

    EXPECT_EQ(ask(QELMADDLINFO_SYMVAR_LOANVAL, n, c->cmo_mpip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 0);
    EXPECT_EQ(block(d).retval_dbl, QELMADDLINFO_RETVAL_DBL_NA);

    DEFINEVAR dv{};
    dv.dv_stdvar_type = -1;
    ep->symvar_definevarp = &dv;
    struct Row {
        const char *what;
        int kind, mode;
        bool pool;
        int expect_int;
        double expect_dbl;
    } rows[] = {
        {"STATIC LOANVAL with a pool", DV_KIND_STATIC, DV_MODE_LOANVAL, true, 1, 0.0},
        {"STATIC LOANVAL without a pool", DV_KIND_STATIC, DV_MODE_LOANVAL, false, 1, QELMADDLINFO_RETVAL_DBL_NA},
        {"COLLAT LOANVAL with a pool", DV_KIND_COLLAT, 7, true, 2, 0.0},
        {"COLLAT SUM", DV_KIND_COLLAT, 0, true, 0, QELMADDLINFO_RETVAL_DBL_NA},
        {"DYNAMIC", DV_KIND_DYNAMIC, 0, true, 0, QELMADDLINFO_RETVAL_DBL_NA},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        dv.dv_kind = (int8_t)r.kind;
        dv.dv_mode = (int8_t)r.mode;
        EXPECT_EQ(ask(QELMADDLINFO_SYMVAR_LOANVAL, n, r.pool ? c->cmo_mpip : nullptr, 0, nullptr, 0, -3), 0)
            << ask.err();
        EXPECT_EQ(block(d).retval_int, r.expect_int);
        EXPECT_EQ(block(d).retval_dbl, r.expect_dbl);
    }
    ep->symvar_definevarp = nullptr;
}

// Code 75, rule by rule (declarations without formulas).
TEST(AddlInfoLoanValues, SymvarIsDealLevel)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.h->qelm_cmop;
    Ask ask{d};
    const int plain = cm_addnew_symvar(c, "#DLTEST", 0.0);
    const int odd = cm_addnew_symvar(c, "#DL!TEST", 0.0);
    const int sys = cm_addnew_symvar(c, "#_CDI_MISSING_", 0.0);
    SYMVAR_INFO *ep = cm_symvar_entry(c, plain);
    ASSERT_NE(ep, nullptr);

    EXPECT_EQ(ask(QELMADDLINFO_SYMVAR_IS_DEAL_LEVEL, plain), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 1);
    EXPECT_EQ(ask(QELMADDLINFO_SYMVAR_IS_DEAL_LEVEL, odd), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 0);
    EXPECT_EQ(ask(QELMADDLINFO_SYMVAR_IS_DEAL_LEVEL, sys), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 0);
    ep->symvar_origin = 1; // first made by a PREPAYMENT or ASSET_QUERY assignment
    EXPECT_EQ(ask(QELMADDLINFO_SYMVAR_IS_DEAL_LEVEL, plain), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 0);
    ep->symvar_origin = 0;

    DEFINEVAR dv{};
    ep->symvar_definevarp = &dv;
    struct Row {
        const char *what;
        int stdtype, stdmode, kind, mode, expect;
    } rows[] = {
        {"STATIC", -1, 0, DV_KIND_STATIC, 0, 1},
        {"COLLAT_PARAM standardized", 35, 0, DV_KIND_STATIC, 0, 0},
        {"STANDARDIZE ASSET", 3, 2, DV_KIND_STANDARDSTATIC, 0, 0},
        {"per-asset form without standardization", -1, 2, DV_KIND_STATIC, 0, 1},
        {"STATIC LOANVAL", -1, 0, DV_KIND_STATIC, DV_MODE_LOANVAL, 0},
        {"STANDARDSTATIC LOANVAL", -1, 0, DV_KIND_STANDARDSTATIC, DV_MODE_LOANVAL, 0},
        {"COLLAT LOANVAL", -1, 0, DV_KIND_COLLAT, 7, 0},
        {"COLLAT SUM", -1, 0, DV_KIND_COLLAT, 0, 1},
        {"DYNAMIC PERIOD_STICKY without a formula", -1, 0, DV_KIND_DYNAMIC, 2, 1},
        {"CONSTANT", -1, 0, DV_KIND_CONSTANT, 0, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        dv.dv_stdvar_type = r.stdtype;
        dv.dv_stdvar_mode = (int8_t)r.stdmode;
        dv.dv_kind = (int8_t)r.kind;
        dv.dv_mode = (int8_t)r.mode;
        EXPECT_EQ(ask(QELMADDLINFO_SYMVAR_IS_DEAL_LEVEL, plain), 0) << ask.err();
        EXPECT_EQ(block(d).retval_int, r.expect);
    }
    ep->symvar_definevarp = nullptr;
}

// Code 75 over #vars with formulas. A DYNAMIC #var, or one of value form
// LOANVAL (91) or COLLAT LOANVAL (7), is searched for the loan's names:
// found gives 0 and marks the declaration 1 (uses loan-level values), not
// found marks it 2 and goes on to the rules of the value form. A DYNAMIC
// PERIOD_STICKY #var gives 0 unsearched, and other kinds are not searched
// at all. The formula is searched each time: a mark left by an earlier
// question does not decide the answer.
TEST(AddlInfoLoanValues, SymvarIsDealLevelFormulasAndTheirMark)
{
    testsupport::FormulaDeal deal;
    CMO *c = deal.cmop;
    testsupport::FormulaDeal::Parse loan = deal.parse("LOAN(\"CURBAL\") * 2;");
    ASSERT_EQ(loan.jump, 0) << deal.msg();
    testsupport::FormulaDeal::Parse plain = deal.parse("2 * 3;");
    ASSERT_EQ(plain.jump, 0) << deal.msg();
    SYMVAR_INFO *ep = cm_symvar_entry(c, deal.x_var);
    ASSERT_NE(ep, nullptr);
    DEFINEVAR dv{};
    dv.dv_stdvar_type = -1;
    ep->symvar_definevarp = &dv;
    struct Row {
        const char *what;
        int kind, mode;
        bool reads_loans;
        int mark_before, expect, mark_after;
    } rows[] = {
        {"DYNAMIC reading the loan", DV_KIND_DYNAMIC, 0, true, 0, 0, 1},
        {"DYNAMIC not reading it", DV_KIND_DYNAMIC, 0, false, 0, 1, 2},
        {"DYNAMIC STICKY reading the loan", DV_KIND_DYNAMIC, 1, true, 0, 0, 1},
        {"DYNAMIC PERIOD_STICKY: not searched", DV_KIND_DYNAMIC, 2, true, 0, 0, 0},
        {"STATIC LOANVAL not reading it", DV_KIND_STATIC, DV_MODE_LOANVAL, false, 0, 0, 2},
        {"CONSTANT LOANVAL not reading it", DV_KIND_CONSTANT, DV_MODE_LOANVAL, false, 0, 1, 2},
        {"CONSTANT LOANVAL reading the loan", DV_KIND_CONSTANT, DV_MODE_LOANVAL, true, 0, 0, 1},
        {"COLLAT LOANVAL not reading it", DV_KIND_COLLAT, 7, false, 0, 0, 2},
        {"STATIC reading the loan: not searched", DV_KIND_STATIC, 0, true, 0, 1, 0},
        {"a stale mark 2 on a formula reading the loan", DV_KIND_DYNAMIC, 0, true, 2, 0, 1},
        {"a stale mark 1 on a formula not reading it", DV_KIND_DYNAMIC, 0, false, 1, 1, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        dv.dv_kind = (int8_t)r.kind;
        dv.dv_mode = (int8_t)r.mode;
        dv.dv_formula = r.reads_loans ? loan.exprp : plain.exprp;
        dv.dv_symchk_answer = (int8_t)r.mark_before;
        QELM_ADDL_INFO info{};
        info.retval_int = -1;
        int rc = -1;
        ASSERT_EQ(deal.trapped([&] {
            rc = cm_addlinfo_loanval_codes(nullptr, c, &info, QELMADDLINFO_SYMVAR_IS_DEAL_LEVEL, deal.x_var);
        }), 0) << deal.msg();
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(info.retval_int, r.expect);
        EXPECT_EQ(dv.dv_symchk_answer, r.mark_after);
    }
    // The check's watch list is the caller's again afterwards.
    EXPECT_EQ(c->cmo_symbl_check_list, nullptr);
    ep->symvar_definevarp = nullptr;
    deal.release(plain);
    deal.release(loan);
}

// Codes 36 and 37 ask the pool for the loan period of its age at the date:
// its age at the deal's latest update (June 2020) plus the months from
// then to the date. The pool's given accrual days by loan period show
// which period was asked: 15 days in period 4, 20 in period 3, none given
// in the others (a month of 30 days).
TEST(AddlInfoLoanValues, RateFractionsTakeTheAgeAtTheDate)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.h->qelm_cmop;
    POOL_INFO *pip = c->cmo_mpip;
    ASSERT_EQ(c->cmo_latest_cdu_date, 20200601);
    Ask ask{d};
    LOANATTR la{};
    la.loanattr_accrual_mode = 1;
    la.loanattr_accrual_days[3] = 20.0;
    la.loanattr_accrual_days[4] = 15.0;
    LOANATTR *const saved_la = pip->pi_loanattrp;
    const int saved_age = pip->pi_wala_raw;
    pip->pi_loanattrp = &la;
    struct Row {
        int code, age_at_update;
        int64_t date;
        double expected;
    } rows[] = {
        {QELMADDLINFO_GROSS_FRACPER, 2, 20200825, 6.0 / 1200.0 * 15.0 / 30.0},  // age 4
        {QELMADDLINFO_GROSS_FRACPER, 2, 20200725, 6.0 / 1200.0 * 20.0 / 30.0},  // age 3
        {QELMADDLINFO_GROSS_FRACPER, 2, 20200625, 6.0 / 1200.0},                // age 2
        {QELMADDLINFO_GROSS_FRACPER, 5, 20200525, 6.0 / 1200.0 * 15.0 / 30.0},  // age 4: a month before the update
        {QELMADDLINFO_GROSS_FRACPER, 0, 20200325, 6.0 / 1200.0},                // below 0: age 0
        {QELMADDLINFO_SERV_FRACPER, 2, 20200825, 0.5 / 1200.0 * 15.0 / 30.0},   // age 4
        {QELMADDLINFO_SERV_FRACPER, 1, 20200825, 0.5 / 1200.0 * 20.0 / 30.0},   // age 3
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "code " << r.code << " age " << r.age_at_update << " date " << r.date);
        pip->pi_wala_raw = r.age_at_update;
        EXPECT_EQ(ask(r.code, 0, pip, r.date), 0) << ask.err();
        EXPECT_NEAR(block(d).retval_dbl, r.expected, 1e-15);
    }
    pip->pi_wala_raw = saved_age;
    pip->pi_loanattrp = saved_la;
}

// Code 108: a pool with PIK terms gives 1 and the deal's pay-in-kind record
// filled from them; asked again it is the same record. A pool without
// terms gives 0 and no record. (The terms are put on the opened pool: a
// deal whose pools pay in kind cannot be projected yet, so not opened.)
TEST(AddlInfoLoanValues, PayInKindTerms)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    Ask ask{d};
    POOL_INFO *pip = d.h->qelm_cmop->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    ASSERT_EQ(ask(QELMADDLINFO_ASSET_PIK_INFO, 0, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 0);
    EXPECT_EQ(block(d).retval_ptr, nullptr);

    DAYCOUNT dc{};
    dc.daycount_method = DAYCOUNT_ACTUAL360;
    PI_PIK pk{};
    pk.pik_rate = 0.0525;
    pk.pik_daycountp = &dc;
    pk.pik_start_bal = 1000.0;
    // A servicing record of the test's own when the pool has none.
    CMO_PISERV_INFO serv{};
    CMO_PISERV_INFO *const had = pip->pi_servp;
    if (!had) pip->pi_servp = &serv;
    PI_PIK *const saved = pip->pi_servp->cmpiserv_pikp;
    pip->pi_servp->cmpiserv_pikp = &pk;
    ASSERT_EQ(ask(QELMADDLINFO_ASSET_PIK_INFO, 0, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 1);
    const auto *ip = static_cast<const QELM_PIK_INFO *>(block(d).retval_ptr);
    ASSERT_NE(ip, nullptr);
    EXPECT_DOUBLE_EQ(ip->qelmpik_rate, 0.0525);
    EXPECT_EQ(ip->qelmpik_rate_expr, nullptr);
    EXPECT_EQ(ip->qelmpik_daycount_method, DAYCOUNT_ACTUAL360);
    EXPECT_EQ(ip->qelmpik_bday_method, 0);
    EXPECT_DOUBLE_EQ(ip->qelmpik_start_bal, 1000.0);
    pk.pik_rate = 0.06;
    ASSERT_EQ(ask(QELMADDLINFO_ASSET_PIK_INFO, 0, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_ptr, ip);
    EXPECT_DOUBLE_EQ(ip->qelmpik_rate, 0.06);
    pip->pi_servp->cmpiserv_pikp = saved;
    pip->pi_servp = had;
}
