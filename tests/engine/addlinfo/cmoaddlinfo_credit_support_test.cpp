// Credit support, related tranches, balances by tranche and the group values
// of the additional-information interface on the fixture deal of
// tests/data/addl_credit (tranches A 6,000,000, B 3,000,000 and C_SUBLOAN
// 1,000,000; class JUNIOR of C_SUBLOAN and B; one pool of 10,000,000 at
// factor 1), its limited-reporting variants and the
// deal's loss flag set by the test where a request needs a deal with losses.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/addlinfo/cmoaddlinfo_credit.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/keywords/cmocollat_kw_int.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/period/cmopay_credit.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "support/addl_credit_deal.h"
#include "support/fileio.h"
#include "support/thin_variant.h"

namespace {

using testsupport::with_line;

const char kFirstLine[] = "! TEST1.CDI\n";
const char kPeriodMessage[] = "QELMADDLINFO_TR_CREDIT_SUPPORT_INFO with "
                              "QELM_ASOF_PERIOD  could be called only within "
                              "qelm_info_1period_fcn at QELMINFO_1PER_WHEN_END";

using CreditDeal = testsupport::AddlCreditDeal;

CLASS *class_named(CMO *cmop, const char *name)
{
    for (CLASS *c = cmop->cmo_first_classp; c; c = c->class_nextp)
        if (std::string(c->class_name) == name) return c;
    return nullptr;
}

std::string limited_cdi()
{
    return with_line(testsupport::addl_credit_cdi(), kFirstLine,
                     "! TEST1.CDI\nDEFINE SETTINGS CREDIT_SUPPORT_REPORTING LIMITED\n");
}
// A CDO deal: its tranches carry whole-loan tranche types.
std::string cdo_cdi()
{
    std::string t = with_line(testsupport::addl_credit_cdi(), kFirstLine, "! TEST1.CDI ASSET_BACKED_CDO\n");
    for (const char *name : {"\"A\"", "\"B\"", "\"C_SUBLOAN\""})
        t = with_line(t, std::string("! Tranche ") + name + " SEQ", std::string("! Tranche ") + name + " FIX_SEN");
    return t;
}

} // namespace

// The not-available filler and the record handed out for a limited deal as
// a whole: every integer and amount 8888888 but the basis and the fourth.
TEST(AddlInfoCreditSupport, NotAvailableFiller)
{
    CREDIT_SUPPORT r{};
    r.cs_basis = 250.0;
    r.cs_vals[1] = 7.0;
    set_cdo_credit_support_NA_values(&r);
    set_cdo_credit_support_NA_values(nullptr);
    for (const CREDIT_SUPPORT *p : {&r, &DUMMY_CDO_CREDIT_SUPPORT}) {
        EXPECT_EQ(p->cs_ints[0], 8888888);
        EXPECT_EQ(p->cs_ints[1], 8888888);
        EXPECT_EQ(p->cs_tie, 8888888);
        EXPECT_EQ(p->cs_flags, 8888888);
        EXPECT_EQ(p->cs_amount, 8888888.0);
        EXPECT_EQ(p->cs_vals[0], 8888888.0);
        for (int i = 2; i < 7; i++) EXPECT_EQ(p->cs_vals[i], 8888888.0) << i;
    }
    EXPECT_EQ(r.cs_basis, 250.0);
    EXPECT_EQ(r.cs_vals[1], 7.0);
    EXPECT_EQ(DUMMY_CDO_CREDIT_SUPPORT.cs_basis, 0.0);
    EXPECT_EQ(DUMMY_CDO_CREDIT_SUPPORT.cs_vals[1], 0.0);
}

// Code 198 for the deal as a whole, by reporting and losses.
TEST(AddlInfoCreditSupport, StatusOfTheDeal)
{
    {
        CreditDeal d;
        ASSERT_NE(d.h, nullptr) << d.msg();
        ASSERT_EQ(d.ask(QELMADDLINFO_CREDIT_SUPPORT_STATUS, -1), 0) << d.err();
        EXPECT_EQ(d.b().retval_int, 2); // no losses
        EXPECT_EQ(d.b().retval_ptr, nullptr);
        d.cmop()->cmo_has_loss_model = 1;
        ASSERT_EQ(d.ask(QELMADDLINFO_CREDIT_SUPPORT_STATUS, -1), 0) << d.err();
        EXPECT_EQ(d.b().retval_int, 0);
        EXPECT_EQ(d.b().retval_ptr, nullptr);
        EXPECT_EQ(d.ask(QELMADDLINFO_CREDIT_SUPPORT_STATUS, -1, 0, 1.5), 1);
        EXPECT_EQ(d.err(), "inpval_dbl must be 0");
    }
    for (const std::string &cdi : {limited_cdi(), cdo_cdi()}) {
        CreditDeal d(cdi);
        ASSERT_NE(d.h, nullptr) << d.msg();
        ASSERT_EQ(d.ask(QELMADDLINFO_CREDIT_SUPPORT_STATUS, -1), 0) << d.err();
        EXPECT_EQ(d.b().retval_int, 1);
        EXPECT_EQ(d.b().retval_ptr, &DUMMY_CDO_CREDIT_SUPPORT);
    }
}

// Limited reporting refuses codes 51 to 54, in the deal's own words.
TEST(AddlInfoCreditSupport, LimitedReportingRefusesTheSupportCodes)
{
    struct Row {
        std::string cdi;
        const char *want;
    } rows[] = {{limited_cdi(), "Credit support is not meaningful for CDO-type deals"},
                {cdo_cdi(), "Credit support is not meaningful for CDOs"}};
    for (const Row &r : rows) {
        CreditDeal d(r.cdi);
        ASSERT_NE(d.h, nullptr) << d.msg();
        for (int code : {QELMADDLINFO_TR_CREDIT_SUPPORT_ORIG, QELMADDLINFO_TR_CREDIT_SUPPORT_CUR,
                         QELMADDLINFO_TR_CREDIT_SUPPORT_INFO, QELMADDLINFO_TR_CREDIT_SUPPORT_FORMULA}) {
            SCOPED_TRACE(code);
            EXPECT_EQ(d.ask(code, d.trno("A"), QELM_ASOF_ISSUE), 1);
            EXPECT_EQ(d.err(), r.want);
        }
    }
}

// The as-of bits of codes 53 and 198: the period bit outside the callback's
// end step first, then exactly one as-of bit, then no foreign bit.
TEST(AddlInfoCreditSupport, AsOfBitsOfTheSupportQuery)
{
    CreditDeal d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    d.cmop()->cmo_has_loss_model = 1;
    struct Row {
        int v;
        std::string want;
    } rows[] = {
        {5, "Invalid QELM_ASOF bitflag within inpval_int 5"},
        {0, "Invalid QELM_ASOF bitflag within inpval_int 0"},
        {0x21, "Invalid inpval_int value passed - 33"},
        {0x11, kPeriodMessage},
        {0x15, kPeriodMessage},
        // Accepted, then refused by the lookup: TEST1 gets no credit model,
        // so A has no group-directed records.
        {0x41, "Group-directed credit support is not meaningful for tranche \"A\" "},
    };
    for (int code : {QELMADDLINFO_TR_CREDIT_SUPPORT_INFO, QELMADDLINFO_CREDIT_SUPPORT_STATUS}) {
        for (const Row &r : rows) {
            SCOPED_TRACE(std::to_string(code) + " inpval_int " + std::to_string(r.v));
            EXPECT_EQ(d.ask(code, d.trno("A"), r.v), 1);
            EXPECT_EQ(d.err().rfind(r.want, 0), 0u) << d.err();
        }
    }
    // Inside the one-period callback's end step the period bit passes (the
    // period's figures refreshed first) and the request reaches the lookup.
    d.cmop()->cmo_in_info_1period_fcn = QELMINFO_1PER_WHEN_END;
    EXPECT_EQ(d.ask(QELMADDLINFO_TR_CREDIT_SUPPORT_INFO, d.trno("A"), 0x50), 1);
    EXPECT_EQ(d.err(), "Group-directed credit support is not meaningful for tranche \"A\" ");
    EXPECT_EQ(d.ask(QELMADDLINFO_TR_CREDIT_SUPPORT_INFO, d.trno("A"), 0x15), 1);
    EXPECT_EQ(d.err(), "Invalid QELM_ASOF bitflag within inpval_int 21");
    d.cmop()->cmo_in_info_1period_fcn = 0;
    EXPECT_EQ(d.ask(QELMADDLINFO_TR_CREDIT_SUPPORT_INFO, 99, QELM_ASOF_ISSUE), 1);
    EXPECT_EQ(d.err(), "Invalid trnum passed - 99");
}

// Code 159: the first as-of bit in the order 0x01, 0x04, 0x10; the
// fully-insured option only as of the latest update.
TEST(AddlInfoCreditSupport, UnrealizedWritedownBits)
{
    CreditDeal d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    struct Row {
        int v;
        int result;
        std::string want;
    } rows[] = {
        {0, 1,
         "Invalid inpval_int value passed - 0. "
         "QELM_ASOF_ISSUE|QELM_ASOF_PERIOD|QELM_ASOF_LATEST_CDU should be set"},
        {0x20, 1,
         "Invalid inpval_int value passed - 32. "
         "QELM_ASOF_ISSUE|QELM_ASOF_PERIOD|QELM_ASOF_LATEST_CDU should be set"},
        {0x81, 1,
         "inpval_int flag "
         "QELMADDLINFO_INPVAL_CREDIT_SUPPORT_IGNORE_FULLY_INSURED supported only "
         "for "
         "QELM_ASOF_LATEST_CDU"},
        {0x94, 0, ""}, // 0x04 comes before 0x10
        {0x84, 0, ""},
        {0x15, 0, ""}, // as of issue: 0
        {0x10, 0, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.v);
        EXPECT_EQ(d.ask(QELMADDLINFO_TR_UNREALIZED_WRITEDOWN, d.trno("B"), r.v), r.result) << d.err();
        if (r.result) {
            EXPECT_EQ(d.err(), r.want);
        } else {
            EXPECT_EQ(d.b().retval_dbl, 0.0); // no writedowns before a run
        }
    }
}

// Code 159 as of the latest update: the AUW the update file gives the
// tranche's block, which is where a run starts its unrealised writedown.
// The thin deal's June 2020 update with A's block (A alone, share 1)
// reporting AUW 3,217.45 or an explicit 0, or nothing; as of issue always
// 0. A run of the deal leaves the update's figure as it was. Nothing set
// the start before, so every row read 0.
TEST(AddlInfoCreditSupport, UnrealizedWritedownAsOfTheUpdateIsItsAuw)
{
    struct Row {
        const char *factor_line;
        double latest;
    } rows[] = {
        {"0.916666666666667 AUW 3217.45", 3217.45},
        {"0.916666666666667 AUW 0", 0.0},
        {"0.916666666666667", 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.factor_line);
        testsupport::ThinVariant t(
            testsupport::thin_text("cdi/test1.cdi"),
            with_line(testsupport::thin_text("cdu/2006/test1.cdu"), "0.916666666666667", r.factor_line));
        ASSERT_NE(t.h, nullptr) << t.msg();
        t.h->qelm_return_if_error = 1;
        QELM_ADDL_INFO &b = *t.h->qelm_addl_infop;
        auto ask = [&](int asof) {
            b.inpval_pip = nullptr, b.inpval_date = 0, b.inpval_int = asof, b.inpval_dbl = 0, b.inpval_ptr = nullptr;
            b.inpval_str = nullptr;
            EXPECT_EQ(qelm_addl_info(t.h, QELMADDLINFO_TR_UNREALIZED_WRITEDOWN, 1), 0)
                << (b.retval_errmsg ? b.retval_errmsg : "");
            return b.retval_dbl;
        };
        EXPECT_NEAR(ask(QELM_ASOF_LATEST_CDU), r.latest, 1e-9);
        EXPECT_EQ(ask(QELM_ASOF_ISSUE), 0.0);
        double v[2] = {0.0, 6.0};
        qelm_cashflows(t.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        EXPECT_NEAR(ask(QELM_ASOF_LATEST_CDU), r.latest, 1e-9);
    }
}

// Code 159 as of the latest update on the loss-modelling thin deal
// (tests/data/thinloss/, read from its June 2020 update: A 5,500,000 and B
// 4,000,000 on the pool). With ROOT WRITEDOWN_BAL RULES no writedown
// reaches the bonds, so their blocks measure their implied writedowns as
// of the update, which is where a run starts from: a pool factor of
// 0.94734126 leaves the pool at 9,473,412.60, 26,587.40 short of the
// bonds, B's uncovered loss; A keeps B below it. At the fixture's factor
// 0.95 the pool covers the bonds; under ROOT SUBORD the blocks take real
// writedowns and measure none. Nothing measured them before: every row
// read 0.
TEST(AddlInfoCreditSupport, ImpliedWritedownAsOfTheUpdateIsTheLossBelowTheBonds)
{
    struct Row {
        const char *root, *factor;
        double a, b;
    } rows[] = {
        {"\"ROOT\" WRITEDOWN_BAL RULES", "0.94734126", 0.0, 26587.40},
        {"\"ROOT\" WRITEDOWN_BAL RULES", "0.95", 0.0, 0.0},
        {"\"ROOT\" WRITEDOWN_BAL SUBORD", "0.94734126", 0.0, 0.0},
    };
    const std::string dir = std::string(TEST_DATA_DIR) + "/thinloss/";
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.root) + " " + r.factor);
        testsupport::ThinVariant t(
            with_line(testsupport::slurp(dir + "cdi/test1.cdi"), "\"ROOT\" WRITEDOWN_BAL SUBORD", r.root),
            with_line(testsupport::slurp(dir + "cdu/2006/test1.cdu"), "FNMA 00 5.500 0.95 ",
                      std::string("FNMA 00 5.500 ") + r.factor + " "));
        ASSERT_NE(t.h, nullptr) << t.msg();
        t.h->qelm_return_if_error = 1;
        QELM_ADDL_INFO &b = *t.h->qelm_addl_infop;
        auto ask = [&](int trno) {
            b.inpval_pip = nullptr, b.inpval_date = 0, b.inpval_int = QELM_ASOF_LATEST_CDU, b.inpval_dbl = 0;
            b.inpval_ptr = nullptr, b.inpval_str = nullptr;
            EXPECT_EQ(qelm_addl_info(t.h, QELMADDLINFO_TR_UNREALIZED_WRITEDOWN, trno), 0)
                << (b.retval_errmsg ? b.retval_errmsg : "");
            return b.retval_dbl;
        };
        EXPECT_NEAR(ask(1), r.a, 0.005);
        EXPECT_NEAR(ask(2), r.b, 0.005);
    }
}

// Code 207: 0x04 plus a non-empty subset of 0x700, nothing else; on a
// limited deal the market value of the supporting group's collateral.
TEST(AddlInfoCreditSupport, CreditBasisBits)
{
    CreditDeal d(limited_cdi());
    ASSERT_NE(d.h, nullptr) << d.msg();
    for (int bad : {0x4, 0x100, 0x105, 0x804, 0x1704}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(d.ask(QELMADDLINFO_TR_CREDIT_BASIS, d.trno("B"), bad), 1);
        EXPECT_EQ(d.err(), "Invalid inpval_int value passed - " + std::to_string(bad));
    }
    EXPECT_EQ(d.ask(QELMADDLINFO_TR_CREDIT_BASIS, d.trno("B"), 0x104, 0, d.cmop()), 1);
    EXPECT_EQ(d.err(), "inpval_ptr must be 0");
    // The pool: 10,000,000 at factor 1, no loan data: its balance.
    for (int ok : {0x104, 0x204, 0x404, 0x704}) {
        SCOPED_TRACE(ok);
        ASSERT_EQ(d.ask(QELMADDLINFO_TR_CREDIT_BASIS, d.trno("B"), ok), 0) << d.err();
        EXPECT_NEAR(d.b().retval_dbl, 10000000.0, 1e-6);
        ASSERT_NE(d.b().retval_vdbl, nullptr);
        EXPECT_NEAR(d.b().retval_vdbl[3], 10000000.0, 1e-6);
    }
}

// Code 171 needs a deal with losses; the thin deal's support basis is its
// group 0.
TEST(AddlInfoCreditSupport, SupportBasisGroups)
{
    CreditDeal d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    EXPECT_EQ(d.ask(QELMADDLINFO_SUPPORT_BASIS_GROUPS, 0), 1);
    EXPECT_EQ(d.err(), "Credit support is not meaningful for deals without losses");
    d.cmop()->cmo_has_loss_model = 1;
    ASSERT_EQ(d.ask(QELMADDLINFO_SUPPORT_BASIS_GROUPS, 0), 0) << d.err();
    ASSERT_EQ(d.b().retval_int, 1);
    EXPECT_EQ(d.b().retval_vint[0], 0);
}

// The market value by mode: defaulted loans (DEFAULT_FLAG "Y" exactly) and
// priced loans (MARKET_PRICE), SHORT positions subtracting, FOR_REF_ONLY
// ones left out; an unset balance reads as 0 and the pool keeps it unset.
TEST(AddlInfoCreditSupport, MarketValueOfAGroup)
{
    CreditDeal d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.cmop();
    POOL_INFO *pip = c->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    ASSERT_EQ(pip->pi_nextp, nullptr);
    const double saved_orig = pip->pi_origbal, saved_factor = pip->pi_factors[0];
    pip->pi_origbal = 1000000.0;
    pip->pi_factors[0] = 1.0;
    double f[4];
    // No loan data: every mode values the balance.
    for (int flags : {0, 0x100, 0x200, 0x400}) {
        SCOPED_TRACE(flags);
        EXPECT_NEAR(cm_coll_bal_market_value(c, 0, flags, f), 1000000.0, 1e-9);
        EXPECT_NEAR(f[3], 1000000.0, 1e-9);
        EXPECT_NEAR(f[2], 1000000.0, 1e-9);
        EXPECT_EQ(f[1], 0.0);
        EXPECT_EQ(f[0], flags == 0x200 ? 1000000.0 : 0.0);
    }
    cm_add_loandata(c, pip, nullptr, "MARKET_PRICE", 0, 95.0);
    cm_add_loandata(c, pip, nullptr, "DEFAULT_FLAG", 0, 0.0);
    LOANDATA *flag = cmo_find_pi_loandatap(c, pip, -1, "DEFAULT_FLAG");
    ASSERT_NE(flag, nullptr);
    flag->ld_isnum = 0;
    struct Row {
        const char *flag_text;
        int flags;
        double total, f0, f1, f2, f3;
    } rows[] = {
        // Mode 2: at market, 1,000,000 at 95.
        {"Y", 0x200, 950000.0, 1000000.0, 1000000.0, 950000.0, 1000000.0},
        // Mode 1: a defaulted loan at market; "y" is not defaulted.
        {"Y", 0x100, 950000.0, 1000000.0, 1000000.0, 950000.0, 1000000.0},
        {"y", 0x100, 1000000.0, 0.0, 0.0, 1000000.0, 1000000.0},
        {"YES", 0x100, 1000000.0, 0.0, 0.0, 1000000.0, 1000000.0},
        // Mode 4: a defaulted loan counts 0 but stays in the net balance.
        {"Y", 0x400, 0.0, 0.0, 0.0, 0.0, 1000000.0},
        // Mode 0: the balance, whatever the price.
        {"Y", 0, 1000000.0, 0.0, 0.0, 1000000.0, 1000000.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.flag_text) + " " + std::to_string(r.flags));
        flag->ld_text = r.flag_text;
        EXPECT_NEAR(cm_coll_bal_market_value(c, 0, r.flags, f), r.total, 1e-6);
        EXPECT_NEAR(f[0], r.f0, 1e-6);
        EXPECT_NEAR(f[1], r.f1, 1e-6);
        EXPECT_NEAR(f[2], r.f2, 1e-6);
        EXPECT_NEAR(f[3], r.f3, 1e-6);
    }
    // SHORT subtracts; FOR_REF_ONLY adds nothing.
    CMO_PISERV_INFO *sp = pip->pi_servp ? pip->pi_servp : cm_pool_servp(c, pip, false);
    const unsigned char saved_kind = sp->cmpiserv_ref_kind;
    sp->cmpiserv_ref_kind = 2;
    EXPECT_NEAR(cm_coll_bal_market_value(c, 0, 0x200, f), -950000.0, 1e-6);
    EXPECT_NEAR(f[3], -1000000.0, 1e-6);
    EXPECT_NEAR(cm_coll_bal_market_value(c, 0, 0, f), -1000000.0, 1e-6);
    sp->cmpiserv_ref_kind = 1;
    EXPECT_EQ(cm_coll_bal_market_value(c, 0, 0x200, f), 0.0);
    EXPECT_EQ(f[0] + f[1] + f[2] + f[3], 0.0);
    sp->cmpiserv_ref_kind = saved_kind;
    // An unset original balance: 0, and the pool keeps its mark.
    pip->pi_origbal = -1e20;
    EXPECT_EQ(cm_coll_bal_market_value(c, 0, 0, f), 0.0);
    EXPECT_EQ(pip->pi_origbal, -1e20);
    pip->pi_origbal = saved_orig;
    pip->pi_factors[0] = saved_factor;
}

// Codes 195 to 215 check their inputs, then inpval_int (or the reporting
// of 215), then losses, then the tranche; 174 and 175 check nothing first.
TEST(AddlInfoCreditRelated, CheckOrderOfTheRelatedTrancheCodes)
{
    CreditDeal d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    const char kLosses[] = "Credit support is not meaningful for deals without losses";
    struct Row {
        int code, no, v;
        double dbl;
        bool losses;
        std::string want;
    } rows[] = {
        {QELMADDLINFO_TR_SUPPORTED_TRANCHES_CHECKED, 99, 5, 1.0, false, "inpval_dbl must be 0"},
        {QELMADDLINFO_TR_SUPPORTED_TRANCHES_CHECKED, 99, 5, 0, false, "Invalid inpval_int value passed - 5"},
        {QELMADDLINFO_TR_PARI_PASSU_TRANCHES, 99, 0x40, 0, false, kLosses},
        {QELMADDLINFO_TR_SENIOR_TRANCHES, 99, 0x40, 0, true, "Invalid trnum passed - 99"},
        {QELMADDLINFO_TR_STRUCTURAL_BALANCES, 99, 0, 0, false,
         "Can only be called for deals that have "
         "CREDIT_SUPPORT_REPORTING_LIMITED"},
        {QELMADDLINFO_TR_STRUCTURAL_BALANCES, 99, 1, 0, false, "inpval_int must be 0"},
        {QELMADDLINFO_TR_SUPPORTED_TRANCHES, 99, 5, 0, false, kLosses},
        {QELMADDLINFO_TR_SUPPORTING_TRANCHES, 99, 5, 0, true, "Invalid trnum passed - 99"},
        // Accepted, then refused by the payment engine's query: the
        // group-directed view needs group-directed records, which tranche 1
        // does not have.
        {QELMADDLINFO_TR_SUPPORTED_TRANCHES, 1, 5, 0, true, "List of supported tranches not available"},
        {QELMADDLINFO_TR_SUPPORTING_TRANCHES_CHECKED, 1, 0x40, 0, true, "List of supporting tranches not available"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.code) + " " + std::to_string(r.v));
        d.cmop()->cmo_has_loss_model = r.losses ? 1 : 0;
        EXPECT_EQ(d.ask(r.code, r.no, r.v, r.dbl), 1);
        EXPECT_EQ(d.err().rfind(r.want, 0), 0u) << d.err();
    }
    // On a limited deal without losses, 215 fails on the losses.
    CreditDeal l(limited_cdi());
    ASSERT_NE(l.h, nullptr) << l.msg();
    EXPECT_EQ(l.ask(QELMADDLINFO_TR_STRUCTURAL_BALANCES, 99), 1);
    EXPECT_EQ(l.err(), kLosses);
}

// The lists through the host's codes on TEST1: ROOT (SUBORD) over SENIOR
// (A) and JUNIOR (C_SUBLOAN, B). TEST1 is a pass-through deal, which gets
// no credit model: no class relation marks one class as supporting
// another, so each tranche ranks pari passu with the tranches of its own
// class (B with C_SUBLOAN, in the class's block order) and no list
// of supporting, supported or senior tranches has an entry.
TEST(AddlInfoCreditRelated, ListsOfRelatedTranchesWithoutACreditModel)
{
    CreditDeal d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    ASSERT_EQ(d.cmop()->cmo_class_relation, nullptr);
    d.cmop()->cmo_has_loss_model = 1;
    const int A = d.trno("A"), B = d.trno("B"), C = d.trno("C_SUBLOAN");
    struct Row {
        int code, no;
        std::vector<int> want;
    } rows[] = {
        {QELMADDLINFO_TR_PARI_PASSU_TRANCHES, A, {A}},
        {QELMADDLINFO_TR_PARI_PASSU_TRANCHES, B, {C, B}},
        {QELMADDLINFO_TR_SENIOR_TRANCHES, B, {}},
        {QELMADDLINFO_TR_SUPPORTED_TRANCHES, B, {}},
        {QELMADDLINFO_TR_SUPPORTING_TRANCHES, A, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.code) + " " + std::to_string(r.no));
        ASSERT_EQ(d.ask(r.code, r.no), 0) << d.err();
        EXPECT_EQ(d.vint(d.b().retval_int), r.want);
    }
}

// Code 188: the class is the host's pointer to one of the deal's classes;
// then the block or class number by inpval_int.
TEST(AddlInfoCreditRelated, IsInClass)
{
    CreditDeal d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CLASS *j = class_named(d.cmop(), "JUNIOR");
    ASSERT_NE(j, nullptr);
    CLASS foreign{};
    foreign.class_no = j->class_no;
    const int bblk = cmo_trancheno_p(d.cmop(), d.trno("B"))->t_block_list->trblk_blockno;
    const int ablk = cmo_trancheno_p(d.cmop(), d.trno("A"))->t_block_list->trblk_blockno;
    struct Row {
        void *ptr;
        int v, no, result;
        std::string want;
        int answer;
    } rows[] = {
        {nullptr, 3, 1, 1, "bad inpval_ptr", 0},
        {&foreign, 1, bblk, 1, "bad inpval_ptr", 0},
        {j, 1, 0, 1, "bad blockno 0", 0},
        {j, 1, d.cmop()->cmo_nblocks + 1, 1, "bad blockno " + std::to_string(d.cmop()->cmo_nblocks + 1), 0},
        {j, 2, 0, 1, "bad classno 0", 0},
        {j, 3, 1, 1, "bad inpval_int 3", 0},
        {j, 1, bblk, 0, "", 1},
        {j, 1, ablk, 0, "", 0},
        {j, 2, j->class_no, 0, "", 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.v) + " " + std::to_string(r.no));
        EXPECT_EQ(d.ask(QELMADDLINFO_IS_IN_CLASS, r.no, r.v, 0, r.ptr), r.result) << d.err();
        if (r.result) {
            EXPECT_EQ(d.err(), r.want);
        } else {
            EXPECT_EQ(d.b().retval_int, r.answer);
        }
    }
}

// Codes 120 and 121: one entry per tranche number; C_SUBLOAN never counts;
// the total is the sum of the entries.
TEST(AddlInfoCreditRelated, BalancesByTranche)
{
    CreditDeal d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    const int n = d.cmop()->cmo_ntranches + 1;
    const int a = d.trno("A"), b = d.trno("B"), s = d.trno("C_SUBLOAN");
    for (int code : {QELMADDLINFO_TR_ORIG_BALS, QELMADDLINFO_TR_CUR_BALS}) {
        SCOPED_TRACE(code);
        ASSERT_EQ(d.ask(code, 0), 0) << d.err();
        ASSERT_EQ(d.b().retval_int, n);
        EXPECT_EQ(d.b().retval_vint[s], 0);
        EXPECT_EQ(d.b().retval_vdbl[s], 0.0);
        EXPECT_EQ(d.b().retval_vint[a], 1);
        EXPECT_EQ(d.b().retval_vint[b], 1);
        double sum = 0;
        for (int i = 0; i < n; i++) sum += d.b().retval_vdbl[i];
        EXPECT_NEAR(d.b().retval_dbl, sum, 1e-6);
        if (code == QELMADDLINFO_TR_ORIG_BALS) {
            EXPECT_NEAR(d.b().retval_vdbl[a], 6000000.0, 1e-6);
            EXPECT_NEAR(d.b().retval_vdbl[b], 3000000.0, 1e-6);
        }
    }
}

// Code 179: a bad tranche is refused; TEST1 declares no exchange, so the
// deal's list and a tranche's are empty.
TEST(AddlInfoCreditRelated, Exchanges)
{
    CreditDeal d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    EXPECT_EQ(d.ask(QELMADDLINFO_TR_EXCHANGES, 99), 1);
    EXPECT_EQ(d.err(), "Invalid trnum passed - 99");
    for (int no : {-1, d.trno("A")}) {
        SCOPED_TRACE(no);
        ASSERT_EQ(d.ask(QELMADDLINFO_TR_EXCHANGES, no), 0) << d.err();
        EXPECT_EQ(d.b().retval_int, 0);
    }
}

// Code 225: the inputs, the period bit, the callback's end step, and no
// value outside payment-to-payment mode.
TEST(AddlInfoCreditValue, TerminationValueChecks)
{
    CreditDeal d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.cmop();
    const char kStep[] = "QELMADDLINFO_GROUP_TERMINATION_VALUE with "
                         "QELM_ASOF_PERIOD could be called only within "
                         "qelm_info_1period_fcn at QELMINFO_1PER_WHEN_END";
    const char kBit[] = "QELMADDLINFO_GROUP_TERMINATION_VALUE supports only "
                        "inpval_int = QELM_ASOF_PERIOD ";
    struct Row {
        int step, v;
        double dbl;
        int result;
        std::string want;
    } rows[] = {
        {1, 0x10, 2.0, 1, "inpval_dbl must be 0"},
        {1, 4, 0, 1, kBit},
        {0, 4, 0, 1, kBit},
        {0, 0x10, 0, 1, kStep},
        {2, 0x11, 0, 1, kStep},
        {4, 0x10, 0, 1, kStep},
        {1, 0x11, 0, 0, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.step) + " " + std::to_string(r.v));
        c->cmo_in_info_1period_fcn = r.step;
        EXPECT_EQ(d.ask(QELMADDLINFO_GROUP_TERMINATION_VALUE, 0, r.v, r.dbl), r.result);
        if (r.result) {
            EXPECT_EQ(d.err(), r.want);
        } else {
            EXPECT_EQ(d.b().retval_dbl,
                      QELMADDLINFO_RETVAL_DBL_NA); // not in payment-to-payment mode
        }
    }
    c->cmo_in_info_1period_fcn = 0;
}

// Code 153: NO_WRITEDOWN declared settles both results; a setting derived
// from the blocks leaves the long result to the tranche's support records.
TEST(AddlInfoCreditSupport, NoWritedownIndicator)
{
    CreditDeal d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    TRANCHE *b = cmo_trancheno_p(d.cmop(), d.trno("B"));
    const unsigned char saved = b->t_no_writedown;
    b->t_no_writedown = 2;
    ASSERT_EQ(d.ask(QELMADDLINFO_TR_NO_WRITEDOWN, d.trno("B")), 0) << d.err();
    EXPECT_EQ(d.b().retval_int, 1);
    EXPECT_EQ(d.b().retval_long, 1);
    // Without balances on the handle nothing is settled.
    b->t_no_writedown = 1;
    const int n = d.trno("B");
    ASSERT_NE(d.h->qelm_vtr_origbal, nullptr);
    ASSERT_NE(d.h->qelm_vtr_curbal, nullptr);
    const double ob = d.h->qelm_vtr_origbal[n], cb = d.h->qelm_vtr_curbal[n];
    EXPECT_EQ(ob, 3000000.0);
    const double on = b->t_orig_notional_bal; // a plain tranche's accrual balance
    d.h->qelm_vtr_origbal[n] = d.h->qelm_vtr_curbal[n] = b->t_orig_notional_bal = 0;
    ASSERT_EQ(d.ask(QELMADDLINFO_TR_NO_WRITEDOWN, n), 0) << d.err();
    EXPECT_EQ(d.b().retval_int, 1);
    EXPECT_EQ(d.b().retval_long, QELMADDLINFO_RETVAL_LONG_NA);
    d.h->qelm_vtr_origbal[n] = ob;
    d.h->qelm_vtr_curbal[n] = cb;
    b->t_orig_notional_bal = on;
    b->t_no_writedown = saved;
    EXPECT_EQ(d.ask(QELMADDLINFO_TR_NO_WRITEDOWN, 99), 1);
    EXPECT_EQ(d.err(), "Invalid trnum passed - 99");
}

namespace {

// Tranche A of the fixture and its issue record, on the deal with losses.
struct SupportOfA {
    CreditDeal d;
    TRANCHE *a = nullptr;
    int no = 0;
    SupportOfA()
    {
        if (!d.h) return;
        d.cmop()->cmo_has_loss_model = 1;
        no = d.trno("A");
        a = cmo_trancheno_p(d.cmop(), no);
    }
    CREDIT_SUPPORT &issue() { return a->t_credsupp[1]; }
    BLOCK *first_block()
    {
        BLOCK_REF *e = a->t_block_list;
        return e->trblk_blkp ? e->trblk_blkp : cmo_blockno_p(d.cmop(), e->trblk_blockno);
    }
};

} // namespace

// A's issue support is given in the deal file ("CREDIT_SUPPORT" "ORIG" 5
// "BASIS" 100): 5 %, as of issue by codes 51, 53 and 198, also when A has
// no original balance; as of the latest update a tranche without a
// balance has none to support, whatever the deal file gave.
TEST(AddlInfoCreditSupport, IssueSupportGivenInTheDealFile)
{
    SupportOfA s;
    ASSERT_NE(s.d.h, nullptr) << s.d.msg();
    ASSERT_NE(s.a, nullptr);
    // The issue records as the open of a deal with class-tree support sets
    // them (TEST1 itself computes none).
    s.d.cmop()->cmo_support_enabled = 1;
    cm_set_tranche_credit_support(s.d.cmop(), QELM_ASOF_ISSUE);
    s.d.cmop()->cmo_support_enabled = 0;
    struct Row {
        int code, v;
    } rows[] = {{QELMADDLINFO_TR_CREDIT_SUPPORT_ORIG, 0},
                {QELMADDLINFO_TR_CREDIT_SUPPORT_INFO, QELM_ASOF_ISSUE},
                {QELMADDLINFO_CREDIT_SUPPORT_STATUS, QELM_ASOF_ISSUE}};
    const double saved = s.a->t_origbal;
    for (double orig : {saved, 0.0}) {
        s.a->t_origbal = orig;
        for (const Row &r : rows) {
            SCOPED_TRACE(std::to_string(r.code) + " original balance " + std::to_string(orig));
            ASSERT_EQ(s.d.ask(r.code, s.no, r.v), 0) << s.d.err();
            EXPECT_EQ(s.d.b().retval_dbl, 5.0);
            const auto *rec = static_cast<const CREDIT_SUPPORT *>(s.d.b().retval_ptr);
            ASSERT_NE(rec, nullptr);
            EXPECT_EQ(rec->cs_amount, 5.0);
            EXPECT_EQ(rec->cs_basis, 100.0);
            EXPECT_TRUE(rec->cs_flags & 8);
            if (r.code == QELMADDLINFO_CREDIT_SUPPORT_STATUS) {
                EXPECT_EQ(s.d.b().retval_int, 0);
            }
        }
    }
    s.a->t_origbal = saved;
    const double cur = s.a->t_latest_bal;
    CREDIT_SUPPORT &latest = s.a->t_credsupp[2];
    const CREDIT_SUPPORT kept = latest;
    latest.cs_amount = 5.0, latest.cs_basis = 100.0, latest.cs_flags = 8;
    s.a->t_latest_bal = 0;
    EXPECT_EQ(s.d.ask(QELMADDLINFO_TR_CREDIT_SUPPORT_CUR, s.no), 1);
    EXPECT_EQ(s.d.err(), "Tranche \"A\" has no balance to support");
    s.a->t_latest_bal = cur;
    latest = kept;
}

// A tranche without a balance of the date has nothing to support unless
// its record was given in the deal file; codes 53 and 198 let a partly
// notional tranche through when it has a notional balance and a block in
// credit support with a balance. Code 51 knows no such exception.
TEST(AddlInfoCreditSupport, NoBalanceToSupport)
{
    SupportOfA s;
    ASSERT_NE(s.d.h, nullptr) << s.d.msg();
    ASSERT_NE(s.a, nullptr);
    BLOCK *b = s.first_block();
    ASSERT_NE(b, nullptr);
    const CREDIT_SUPPORT kept = s.issue();
    const TRANCHE ta = *s.a;
    const double borig = b->pb_origbal;
    const auto bflags = b->pb_flags;
    s.issue().cs_amount = 5.0, s.issue().cs_basis = 100.0, s.issue().cs_flags = 0; // computed, not given
    const char kNoBalance[] = "Tranche \"A\" has no balance to support";
    struct Row {
        int code;
        unsigned char notional_type;
        double notional, block_bal;
        bool excluded, ok;
    } rows[] = {
        {QELMADDLINFO_TR_CREDIT_SUPPORT_INFO, 0, 1000.0, 6000000.0, false, false},
        {QELMADDLINFO_TR_CREDIT_SUPPORT_INFO, 1, 1000.0, 6000000.0, false, true},
        {QELMADDLINFO_CREDIT_SUPPORT_STATUS, 1, 1000.0, 6000000.0, false, true},
        {QELMADDLINFO_TR_CREDIT_SUPPORT_INFO, 2, 1000.0, 6000000.0, false, false},
        {QELMADDLINFO_TR_CREDIT_SUPPORT_INFO, 1, 0.0, 6000000.0, false, false},
        {QELMADDLINFO_TR_CREDIT_SUPPORT_INFO, 1, 1000.0, 0.0, false, false},
        {QELMADDLINFO_TR_CREDIT_SUPPORT_INFO, 1, 1000.0, 6000000.0, true, false},
        {QELMADDLINFO_TR_CREDIT_SUPPORT_ORIG, 1, 1000.0, 6000000.0, false, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.code) + " notional type " + std::to_string(r.notional_type) + " notional " +
                     std::to_string(r.notional) + " block " + std::to_string(r.block_bal) +
                     (r.excluded ? " excluded" : ""));
        s.a->t_origbal = 0;
        s.a->t_notional_type = r.notional_type;
        s.a->t_orig_notional_bal = r.notional;
        b->pb_origbal = r.block_bal;
        b->pb_flags = r.excluded ? (bflags | BLOCK_FLAG_NO_CREDSUPP) : (bflags & ~BLOCK_FLAG_NO_CREDSUPP);
        const int rc = s.d.ask(r.code, s.no, QELM_ASOF_ISSUE);
        if (r.ok) {
            ASSERT_EQ(rc, 0) << s.d.err();
            EXPECT_EQ(s.d.b().retval_dbl, 5.0);
        } else {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(s.d.err(), kNoBalance);
        }
    }
    s.a->t_origbal = ta.t_origbal;
    s.a->t_notional_type = ta.t_notional_type;
    s.a->t_orig_notional_bal = ta.t_orig_notional_bal;
    b->pb_origbal = borig;
    b->pb_flags = bflags;
    s.issue() = kept;
}

// The support percentage of a record: fully insured 100 (unless the host
// asked to ignore it), amount over a basis of at least 0.0005, else by the
// over-collateralisation component against -0.0005; a zero percentage on
// no basis needs a credit covering COLLECTION PRINCIPAL with an amount.
TEST(AddlInfoCreditSupport, SupportPercentage)
{
    SupportOfA s;
    ASSERT_NE(s.d.h, nullptr) << s.d.msg();
    ASSERT_NE(s.a, nullptr);
    CMO *c = s.d.cmop();
    const int rc_no = s.d.credit_no("RC"), rf_no = s.d.credit_no("RF");
    ASSERT_GE(rc_no, 0);
    ASSERT_GE(rf_no, 0);
    ASSERT_NE(c->cmo_vcredit_balances, nullptr);
    const int rc_slot = c->cmo_vcredp[rc_no]->cred_no, rf_slot = c->cmo_vcredp[rf_no]->cred_no;
    const double rc_bal = c->cmo_vcredit_balances[rc_slot], rf_bal = c->cmo_vcredit_balances[rf_slot];
    const CREDIT_SUPPORT kept = s.issue();
    const char kZeroBasis[] = "Tranche \"A\" has 0 credit support basis amount.";
    struct Row {
        int tie;
        bool ignore_insured;
        double amount, basis, oc, rc, rf;
        double want; // the percentage, or -1 for the zero-basis failure
    } rows[] = {
        {1, false, 5.0, 100.0, 0.0, 0, 0, 100.0},
        {1, true, 5.0, 100.0, 0.0, 0, 0, 5.0},
        {1, false, 0.0, 0.0, -0.001, 0, 0, 100.0},
        {0, false, 1.0, 0.0005, -0.001, 0, 0, 200000.0},
        {0, false, 1.0, 0.0004, -0.0004, 0, 0, 100.0},
        {0, false, 1.0, 0.0004, 0.0, 0, 0, 100.0},
        {0, false, 1.0, 0.0004, -0.0005, 0, 0, -1},
        {0, false, 0.0, 0.0, -0.001, 0, 0, -1},
        {0, false, 0.0, 0.0, -0.001, 0, 250.0, -1}, // RF does not cover COLLECTION PRINCIPAL
        {0, false, 0.0, 0.0, -0.001, 250.0, 0, 0.0},
        {0, false, 0.0, 100.0, -0.001, 0, 0, 0.0}, // a basis: a plain 0 %
    };
    for (const Row &r : rows) {
        SCOPED_TRACE("tie " + std::to_string(r.tie) + (r.ignore_insured ? " ignored" : "") + " amount " +
                     std::to_string(r.amount) + " basis " + std::to_string(r.basis) + " oc " + std::to_string(r.oc) +
                     " RC " + std::to_string(r.rc) + " RF " + std::to_string(r.rf));
        CREDIT_SUPPORT &rec = s.issue();
        rec = CREDIT_SUPPORT{};
        rec.cs_tie = r.tie;
        rec.cs_amount = r.amount;
        rec.cs_basis = r.basis;
        rec.cs_vals[6] = r.oc;
        c->cmo_ignore_credsupp_fully_insured = r.ignore_insured ? 1 : 0;
        c->cmo_vcredit_balances[rc_slot] = r.rc;
        c->cmo_vcredit_balances[rf_slot] = r.rf;
        const int rc = s.d.ask(QELMADDLINFO_TR_CREDIT_SUPPORT_ORIG, s.no);
        if (r.want < 0) {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(s.d.err(), kZeroBasis);
        } else {
            ASSERT_EQ(rc, 0) << s.d.err();
            EXPECT_NEAR(s.d.b().retval_dbl, r.want, 1e-9);
            EXPECT_EQ(s.d.b().retval_ptr, &rec);
        }
    }
    c->cmo_ignore_credsupp_fully_insured = 0;
    c->cmo_vcredit_balances[rc_slot] = rc_bal;
    c->cmo_vcredit_balances[rf_slot] = rf_bal;
    s.issue() = kept;
}

// A group-directed record (kind -3) with a negative percentage looks its
// group-directed record up: one whose over-collateralisation component is
// not negative makes the percentage 0. Other kinds keep their percentage.
TEST(AddlInfoCreditSupport, GroupDirectedRecordReLookedUp)
{
    SupportOfA s;
    ASSERT_NE(s.d.h, nullptr) << s.d.msg();
    ASSERT_NE(s.a, nullptr);
    const CREDIT_SUPPORT kept = s.issue(), kept_gd = s.a->t_credsupp[4];
    const unsigned char gd_made = s.a->t_credsupp_gd_made;
    struct Row {
        int kind;
        bool gd_record;
        double gd_oc, want;
    } rows[] = {
        {-3, false, 0.0, -5.0}, // no group-directed record
        {-3, true, 0.0, 0.0},
        {-3, true, 2.0, 0.0},
        {-3, true, -1.0, -5.0},
        {0, true, 0.0, -5.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.kind) + (r.gd_record ? " with" : " without") + " group-directed oc " +
                     std::to_string(r.gd_oc));
        s.issue() = CREDIT_SUPPORT{};
        s.issue().cs_ints[0] = r.kind;
        s.issue().cs_amount = -5.0;
        s.issue().cs_basis = 100.0;
        s.a->t_credsupp_gd_made = r.gd_record ? 1 : 0;
        s.a->t_credsupp[4] = CREDIT_SUPPORT{};
        s.a->t_credsupp[4].cs_ints[0] = -3;
        s.a->t_credsupp[4].cs_vals[6] = r.gd_oc;
        ASSERT_EQ(s.d.ask(QELMADDLINFO_TR_CREDIT_SUPPORT_ORIG, s.no), 0) << s.d.err();
        EXPECT_NEAR(s.d.b().retval_dbl, r.want, 1e-9);
    }
    s.a->t_credsupp_gd_made = gd_made;
    s.a->t_credsupp[4] = kept_gd;
    s.issue() = kept;
}

// A tranche the lookup finds no record for, and gives no text: it fails as
// one whose calculated support is not available, named in full.
TEST(AddlInfoCreditSupport, NoRecordOfTheDate)
{
    CreditDeal d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    d.cmop()->cmo_has_loss_model = 1;
    TRANCHE *b = cmo_trancheno_p(d.cmop(), d.trno("B"));
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->t_credsupp_recs, nullptr);
    for (int code : {QELMADDLINFO_TR_CREDIT_SUPPORT_ORIG, QELMADDLINFO_TR_CREDIT_SUPPORT_CUR,
                     QELMADDLINFO_TR_CREDIT_SUPPORT_FORMULA}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(d.ask(code, d.trno("B")), 1);
        EXPECT_EQ(d.err(), "Calculated credit support is not available for tranche \"B\" ");
    }
}

// The formula is written into a lent buffer of 32,776 bytes with 1,000
// bytes kept free at its end. JUNIOR becomes a class of classes: JB
// (C_SUBLOAN and B) and six more of n/6 tranches with 29-character names; A's formula, with classes expanded
// into their members, names them all: about 32 bytes a tranche. 960
// (some 30,800 bytes) fit; 1,002 (some 32,100 bytes, short of the buffer
// but past its limit) fail as a buffer overflow.
TEST(AddlInfoCreditSupport, FormulaKeepsTheBuffersLastThousandBytes)
{
    for (int n : {960, 1002}) {
        SCOPED_TRACE(n);
        std::string tranches, classes;
        for (int k = 0; k < 6; k++) {
            std::string members;
            for (int i = k * n / 6; i < (k + 1) * n / 6; i++) {
                char name[40];
                std::snprintf(name, sizeof name, "JUNIOR_MEMBER_TRANCHE_NO_%04d", i);
                tranches += std::string("! Tranche \"") + name +
                            "\" SEQ\n   Block  $ 100.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n";
                members += std::string(" \"") + name + "\"";
            }
            classes += "! CLASS \"J" + std::to_string(k) + "\" =" + members + "\n";
        }
        std::string cdi = with_line(testsupport::addl_credit_cdi(), "! CLASS \"SENIOR\"",
                                    tranches + "!\n" + classes + "! CLASS \"SENIOR\"");
        cdi = with_line(cdi, kFirstLine, "! TEST1.CDI\nDEFINE SETTINGS MAX_CLASS_VECTSIZE 2000\n");
        cdi = with_line(cdi, "! CLASS \"JUNIOR\" = \"C_SUBLOAN\" \"B\"",
                        "! CLASS \"JB\" = \"C_SUBLOAN\" \"B\"\n! CLASS \"JUNIOR\" = \"JB\" \"J0\" \"J1\" \"J2\" \"J3\" \"J4\" \"J5\"");
        CreditDeal d(cdi);
        ASSERT_NE(d.h, nullptr) << d.msg();
        d.cmop()->cmo_has_loss_model = 1;
        d.cmop()->cmo_support_enabled = 1;
        cm_set_tranche_credit_support(d.cmop(), QELM_ASOF_ISSUE);
        d.cmop()->cmo_support_enabled = 0;
        const int rc = d.ask(QELMADDLINFO_TR_CREDIT_SUPPORT_FORMULA, d.trno("A"),
                             QELM_ASOF_ISSUE | QELMADDLINFO_INPVAL_FORMULA_EXPAND);
        if (n == 960) {
            ASSERT_EQ(rc, 0) << d.err();
            ASSERT_NE(d.b().retval_str, nullptr);
            const std::string f = d.b().retval_str;
            EXPECT_GT(f.size(), 32u * (size_t)n);
            EXPECT_LT(f.size(), 32776u - 1000u);
            EXPECT_NE(f.find("JUNIOR_MEMBER_TRANCHE_NO_0959"), std::string::npos) << f.substr(0, 200);
        } else {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(d.err().rfind("Buffer overflow while ", 0), 0u) << d.err();
        }
    }
}
