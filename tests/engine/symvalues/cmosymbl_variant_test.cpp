// The loan and collateral variants: LOANYM's kinds and errors, the loan
// coupons before and after modification, the group variants' checks, the
// additional book values, attribute codes and the initial collection account.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmobondval.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "formula/parseval_int.h"
#include "support/formula_deal.h"

namespace {

int exp_position(const char *name)
{
    for (int i = 0; lcl_fcnnames_exp[i]; i++)
        if (std::string(lcl_fcnnames_exp[i]) == name) return i;
    return -1;
}

enum { GROSSRATE = 0, NETRATE = 1, OPTINT = 2, XRS_IO_RATE = 3 };
enum { MOS_GROSS_INT = 1, UNKNOWN = 2 };

// A deal whose current loan has a net coupon of 3 and a servicing rate of
// -0.25 (gross 2.75), and before its modification a net coupon of 6 and a
// servicing rate of 0.5 (gross 6.5; net 6.5 less the loan's -0.25 = 6.75).
struct Formula {
    EXPR e;
    ~Formula() { free_expr_unlink(e); }
};

struct VariantDeal : testsupport::FormulaDeal {
    POOL_INFO loan = {};
    POOL_INFO unmod = {};
    CMO_PISERV_INFO serv = {};
    Formula f;
    explicit VariantDeal(int level = 0) : FormulaDeal("", level), f{cm_pars_expr_str(cmop, "1+2")}
    {
        loan.pi_coupon = 3;
        loan.pi_servfee = -0.25;
        unmod.pi_coupon = 6;
        unmod.pi_servfee = 0.5;
        serv.cmpiserv_unmod_pip = &unmod;
        loan.pi_servp = &serv;
        loan.pi_pct_princ = loan.pi_pct_int = 100;
        snprintf(loan.pi_pnum, sizeof loan.pi_pnum, "%s", "L-17");
        cmop->cmo_cur_pip = &loan;
    }
    ~VariantDeal() { cmop->cmo_cur_pip = nullptr; }
    double call(const char *fname, std::initializer_list<double> args)
    {
        double v[4] = {};
        int n = 0;
        for (double a : args) v[n++] = a;
        return cm_eval_loan_variant_fcn(cmop, f.e, exp_position(fname), v, n);
    }
};

TEST(LoanVariants, LoanymKindsAndErrors)
{
    VariantDeal d;
    EXPECT_EQ(d.call("LOANYM", {UNKNOWN}), 0.0);
    // a loan in static evaluation has no scheduled prepayment: 6 x 1 x 0 x rate
    EXPECT_EQ(d.call("LOANYM", {MOS_GROSS_INT, 6, 1}), 0.0);
    EXPECT_NE(d.trapped([&] { d.call("LOANYM", {9}); }), 0);
    EXPECT_NE(d.msg().find("Unknown LOANYM function - 9, 1+2"), std::string::npos) << d.msg();
    EXPECT_NE(d.trapped([&] { d.call("LOANYM", {}); }), 0);
    EXPECT_NE(d.msg().find("LOANYM function not specified"), std::string::npos) << d.msg();
}

TEST(LoanVariants, CouponsBeforeAndAfterModification)
{
    VariantDeal d;
    struct Row {
        const char *fname;
        int kind;
        double want;
    } rows[] = {
        {"LOAN_UNMODIFIED", GROSSRATE, 6.5},
        {"LOAN_UNMODIFIED", NETRATE, 6.75},
        {"LOAN_MODIFIED", GROSSRATE, 2.75},
        {"LOAN_MODIFIED", NETRATE, 3.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.fname) + " " + std::to_string(r.kind));
        EXPECT_DOUBLE_EQ(d.call(r.fname, {(double)r.kind}), r.want);
    }
    EXPECT_NE(d.trapped([&] { d.call("LOAN_MODIFIED", {7}); }), 0);
    EXPECT_NE(d.msg().find("Bad LOAN_MODIFIED() argument 7"), std::string::npos) << d.msg();
    // the optimal interest: nothing without a block projecting the loan; in
    // a projection the block's interest of the period, snapped at 5e-05
    EXPECT_EQ(d.call("LOAN_UNMODIFIED", {OPTINT}), 0.0);
    MB mb = {};
    MB_WORK w = {};
    WAD wad = {};
    double interest[] = {0, 0, 3e-05, 0};
    mb.mb_vinterest = interest;
    mb.mb_workp = &w;
    w.w_wadp = &wad;
    w.w_per = 2;
    d.cmop->cmo_pool_mbp = &mb;
    EXPECT_EQ(d.call("LOAN_MODIFIED", {OPTINT}), 0.0);
    interest[2] = 412.5;
    EXPECT_EQ(d.call("LOAN_MODIFIED", {OPTINT}), 412.5);
    d.cmop->cmo_pool_mbp = nullptr;

    d.cmop->cmo_cur_pip = nullptr;
    EXPECT_NE(d.trapped([&] { d.call("LOAN_UNMODIFIED", {NETRATE}); }), 0);
    EXPECT_NE(d.msg().find(" LOAN_UNMODIFIED() can be used only in collateral-context expressions."),
              std::string::npos)
        << d.msg();
}

TEST(LoanVariants, UnmodifiedValuesOfAnArmLoanAreRefusedAtModerate)
{
    for (int level : {1, 10}) {
        SCOPED_TRACE(level);
        VariantDeal d(level);
        PI_ARM arm = {};
        arm.arm_indexno = 2;
        d.loan.pi_armp = &arm;
        const int jump = d.trapped([&] { d.call("LOAN_UNMODIFIED", {NETRATE}); });
        if (level < 10) {
            EXPECT_EQ(jump, 0) << d.msg();
        } else {
            EXPECT_NE(jump, 0);
            EXPECT_NE(d.msg().find("LOAN_UNMODIFIED(...) can't be used on ARM loan - L-17"), std::string::npos)
                << d.msg();
        }
        arm.arm_indexno = -1; // fixed or step-up terms: allowed
        EXPECT_EQ(d.trapped([&] { d.call("LOAN_UNMODIFIED", {NETRATE}); }), 0) << d.msg();
        d.loan.pi_armp = nullptr;
    }
}

TEST(LoanVariants, GroupVariantsCheckTheirUse)
{
    VariantDeal d;
    EXPECT_NE(d.trapped([&] { d.call("COLL_UNMODIFIED", {NETRATE}); }), 0);
    EXPECT_NE(d.msg().find("COLL_UNMODIFIED(...) not allowed if not used in CDI/CDU"), std::string::npos) << d.msg();
    EXPECT_NE(d.trapped([&] { d.call("COLL_MODIFIED", {XRS_IO_RATE}); }), 0);
    EXPECT_NE(d.msg().find("Bad COLL_MODIFIED() argument 3"), std::string::npos) << d.msg();
}

} // namespace

namespace {

enum { BV = 0, PREV_BV = 1, BV_FACTOR = 2 };
enum { PROPERTY_TYPE = 0, OCCUPANCY = 1, DOC = 4, LIEN = 5 };

// LOAN_ADDL_BVINFO in static evaluation: an additional table's factor of
// the loan, and its book value on the balance 1000 x 0.5 = 500.
TEST(LoanVariants, AdditionalBookValues)
{
    VariantDeal d;
    d.loan.pi_origbal = 1000;
    d.loan.pi_factors[0] = 0.5;
    PI_BVADDL tables[2] = {};
    tables[0].bva_factor = 0.98;
    tables[1].bva_factor = 0.9;
    d.loan.pi_bv_addl = tables;
    d.loan.pi_n_bv_addl = 2;
    EXPECT_DOUBLE_EQ(d.call("LOAN_ADDL_BVINFO", {2, BV_FACTOR}), 0.9);
    EXPECT_DOUBLE_EQ(d.call("LOAN_ADDL_BVINFO", {1, BV}), 0.98 * 500);
    EXPECT_DOUBLE_EQ(d.call("LOAN_ADDL_BVINFO", {1, PREV_BV}), 0.98 * 500); // no period to go back from
    EXPECT_NE(d.trapped([&] { d.call("LOAN_ADDL_BVINFO", {1, 4}); }), 0);
    EXPECT_NE(d.msg().find("Bad LOAN_ADDL_BVINFO() 2nd argument 4"), std::string::npos) << d.msg();
    d.loan.pi_bv_addl = nullptr;
    d.loan.pi_n_bv_addl = 0;
    d.cmop->cmo_cur_pip = nullptr;
    EXPECT_NE(d.trapped([&] { d.call("LOAN_ADDL_BVINFO", {1, BV}); }), 0);
    EXPECT_NE(d.msg().find("LOAN_ADDL_BVINFO() can be used only in collateral-context expressions."),
              std::string::npos)
        << d.msg();
}

// LOAN_ATTR: the short codes as the collateral file gave them when the loan
// keeps its raw codes, the lien as it stands; a loan without attributes 0.
TEST(LoanVariants, AttributeCodes)
{
    VariantDeal d;
    EXPECT_EQ(d.call("LOAN_ATTR", {PROPERTY_TYPE}), 0.0);
    LOANATTR attr = {}, raw = {};
    snprintf(attr.loanattr_codes[0], sizeof attr.loanattr_codes[0], "%s", "SF");
    snprintf(attr.loanattr_codes[6], sizeof attr.loanattr_codes[6], "%s", "FULL");
    snprintf(attr.loanattr_codes[14], sizeof attr.loanattr_codes[14], "%s", "1");
    snprintf(raw.loanattr_codes[0], sizeof raw.loanattr_codes[0], "%s", "01");
    snprintf(raw.loanattr_codes[14], sizeof raw.loanattr_codes[14], "%s", "R");
    d.loan.pi_loanattrp = &attr;
    auto text = [&](int kind) {
        const char *t = cm_arg_string(d.f.e, d.call("LOAN_ATTR", {(double)kind}));
        return std::string(t ? t : "(none)");
    };
    EXPECT_EQ(text(PROPERTY_TYPE), "SF");
    EXPECT_EQ(text(DOC), "FULL");
    EXPECT_EQ(text(OCCUPANCY), "");
    attr.loanattr_rawp = &raw;
    EXPECT_EQ(text(PROPERTY_TYPE), "01");
    EXPECT_EQ(text(LIEN), "1");
    EXPECT_NE(d.trapped([&] { d.call("LOAN_ATTR", {6}); }), 0);
    EXPECT_NE(d.msg().find("Bad LOAN_ATTR() argument 6"), std::string::npos) << d.msg();
    d.loan.pi_loanattrp = nullptr;
    d.cmop->cmo_cur_pip = nullptr;
    EXPECT_NE(d.trapped([&] { d.call("LOAN_ATTR", {LIEN}); }), 0);
    EXPECT_NE(d.msg().find("LOAN_ATTR() can be used only in collateral-context expressions."), std::string::npos)
        << d.msg();
}

// INIT_COLLECTION_ACCOUNT: TOTAL, INTEREST and PRINCIPAL of group 0's
// collection account; other entries 0; a deal without group 0 refused.
TEST(LoanVariants, InitialCollectionAccount)
{
    VariantDeal d;
    EXPECT_EQ(d.call("INIT_COLLECTION_ACCOUNT", {3}), 0.0); // no entry 3: group 0 not needed
    EXPECT_NE(d.trapped([&] { d.call("INIT_COLLECTION_ACCOUNT", {0}); }), 0);
    EXPECT_NE(d.msg().find("can't find GROUP# 0"), std::string::npos) << d.msg();
    auto g = std::make_unique<GROUP>();
    g->group_lastcdu_accounts[0] = 100;
    g->group_lastcdu_accounts[1] = 60;
    g->group_lastcdu_accounts[2] = 40;
    GROUP *groups[1] = {g.get()};
    const int saved_max = d.cmop->cmo_max_groupno;
    GROUP **saved_groups = d.cmop->cmo_vgroupp;
    d.cmop->cmo_vgroupp = groups;
    d.cmop->cmo_max_groupno = 0;
    EXPECT_EQ(d.call("INIT_COLLECTION_ACCOUNT", {0}), 100.0);
    EXPECT_EQ(d.call("INIT_COLLECTION_ACCOUNT", {1}), 60.0);
    EXPECT_EQ(d.call("INIT_COLLECTION_ACCOUNT", {2.7}), 40.0); // truncated
    EXPECT_EQ(d.call("INIT_COLLECTION_ACCOUNT", {3}), 0.0);
    EXPECT_EQ(d.call("INIT_COLLECTION_ACCOUNT", {-1}), 0.0);
    d.cmop->cmo_vgroupp = saved_groups;
    d.cmop->cmo_max_groupno = saved_max;
}

} // namespace
