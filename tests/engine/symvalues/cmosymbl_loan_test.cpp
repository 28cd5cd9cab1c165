// LOAN(), POOL() and ASSET(): the loan-name table, the evaluator's frame
// (no current loan, refused numbers, the loan's own month), the per-period
// names with their near-zero snapping, contributed-amount factor and
// initial survival factor, and the prepayment and default rates of a run.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <cstdlib>
#include <set>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/runtime/cmo.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/loanstep/cmombs_arrears.h"
#include "engine/loanstep/cmombs_rmtg.h"
#include "engine/lang/cmopars.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/symbols/cmosymbl_loan.h"
#include "formula/parseval_int.h"
#include "support/formula_deal.h"

namespace {

constexpr int kFcnLoan = 1; // LOAN is exp function 1

// A deal with one current loan: 100,000 original balance at factor 0.8,
// age 40, with a servicing record; static evaluation unless run() is called.
struct LoanDeal : testsupport::FormulaDeal {
    POOL_INFO loan = {};
    CMO_PISERV_INFO serv = {};
    MB mb = {};
    MB_WORK w = {};
    WAD wad = {};
    explicit LoanDeal(int level = 12) : FormulaDeal("", level)
    {
        loan.pi_origbal = 100000;
        loan.pi_factors[0] = 0.8;
        loan.pi_wala_raw = 40;
        loan.pi_pct_princ = loan.pi_pct_int = 100;
        serv.cmpiserv_init_surv_factor = 1.0;
        loan.pi_servp = &serv;
        cmop->cmo_cur_pip = &loan;
        mb.mb_workp = &w;
        w.w_wadp = &wad;
    }
    ~LoanDeal() { cmop->cmo_cur_pip = nullptr, cmop->cmo_pool_mbp = nullptr; }
    void run(int per)
    {
        w.w_per = (int16_t)per;
        cmop->cmo_pool_mbp = &mb;
    }
    double val(const char *name, int contributed = 0)
    {
        return cmo_eval_pool_symnames(cmop, nullptr, kFcnLoan, contributed, cm_pool_symno(name), nullptr, 0);
    }
    double num(int sym) { return cmo_eval_pool_symnames(cmop, nullptr, kFcnLoan, 0, sym, nullptr, 0); }
    // A name with arguments (keyword arguments arrive as their codes).
    double with(const char *name, std::vector<double> args, int contributed = 0)
    {
        return cmo_eval_pool_symnames(cmop, nullptr, kFcnLoan, contributed, cm_pool_symno(name), args.data(),
                                      (int)args.size());
    }
};

TEST(LoanNames, TableAndScheduledAmortisationKinds)
{
    std::set<std::string> seen;
    for (int i = 0; i < CMO_N_POOL_SYMNAMES; i++) {
        ASSERT_NE(cmo_pool_symnames[i], nullptr) << i;
        EXPECT_TRUE(seen.insert(cmo_pool_symnames[i]).second) << "twice: " << cmo_pool_symnames[i];
    }
    EXPECT_EQ(cmo_pool_symnames[CMO_N_POOL_SYMNAMES], nullptr);
    const struct {
        int no;
        const char *name;
    } fixed[] = {{0, "simple_start"}, {1, "ORIGBAL"}, {4, "CURBAL"}, {21, "SCHAM_CURPMT"}, {42, "BANKRUPT_NET_LOSS"},
                 {57, "PREV_N_UNITS"}, {58, "simple_end"}, {59, "AGE"}, {180, "INDEXSUBNAME"},
                 {181, "AMORT_LEVEL_PRINC"}, {182, "FORB_RESOLVED"}, {183, "FORB_RECOV_FROM_CURPER"},
                 {184, "CURRENCY_FRAC"}};
    for (const auto &f : fixed) {
        EXPECT_STREQ(cmo_pool_symnames[f.no], f.name);
        EXPECT_STREQ(cm_pool_symname(nullptr, f.no), f.name);
    }
    EXPECT_STREQ(cm_pool_symname(nullptr, 185), "");
    EXPECT_STREQ(cm_pool_symname(nullptr, -1), "");

    const std::set<std::string> scham = {"SCHAM_CURBAL", "SCHAM_PREVBAL", "SCHAM_PREP_AMT", "SCHAM_SCHEDP",
                                         "SCHAM_CURPMT", "SURV_FACTOR",   "PREV_SURV_FACTOR", "GROSSINT",
                                         "SCHAM_GROSSINT"};
    for (int i = 0; i < CMO_N_POOL_SYMNAMES; i++)
        EXPECT_EQ(cm_loansym_scham_type(i), scham.count(cmo_pool_symnames[i]) ? 1 : 0) << cmo_pool_symnames[i];
    EXPECT_EQ(cm_loansym_scham_type(1001), 0);
}

TEST(LoanValues, OutsideACollateralContextAndRefusedNumbers)
{
    LoanDeal d;
    d.cmop->cmo_cur_pip = nullptr;
    EXPECT_NE(d.trapped([&] { d.val("CURBAL"); }), 0);
    EXPECT_NE(d.msg().find("LOAN(\"CURBAL\") can be used only in collateral-context expressions."), std::string::npos)
        << d.msg();
    d.set_level(-1);
    double v = -1;
    EXPECT_EQ(d.trapped([&] { v = d.val("CURBAL"); }), 0);
    EXPECT_EQ(v, 0.0);

    d.cmop->cmo_cur_pip = &d.loan;
    d.set_level(0);
    for (int sym : {58, 185, 1000, 1002}) {
        SCOPED_TRACE(sym);
        EXPECT_NE(d.trapped([&] { d.num(sym); }), 0);
        EXPECT_NE(d.msg().find("Bad LOAN()/POOL() argument " + std::to_string(sym)), std::string::npos) << d.msg();
    }
    // the per-period evaluator: the end marker reads 1, the start marker is refused
    EXPECT_EQ(cmo_eval_simple_pool_symnames(d.cmop, 58, 0, &d.loan, nullptr), 1.0);
    EXPECT_NE(d.trapped([&] { cmo_eval_simple_pool_symnames(d.cmop, 0, 0, &d.loan, nullptr); }), 0);
    EXPECT_NE(d.msg().find("Bad LOAN()/POOL() argument 0"), std::string::npos) << d.msg();
    d.set_level(-1);
    EXPECT_EQ(d.trapped([&] { v = d.num(185); }), 0);
    EXPECT_EQ(v, 0.0);
    // an extra argument of a per-period name is ignored
    const double x = 7;
    EXPECT_EQ(cmo_eval_pool_symnames(d.cmop, nullptr, kFcnLoan, 0, LS_CURBAL, &x, 1), 80000.0);
}

TEST(LoanValues, CurrentMonthOfTheLoan)
{
    LoanDeal d;
    d.cmop->cmo_collat_deal_age = 3;
    d.loan.pi_entry_age = -999;
    EXPECT_EQ(d.num(LS_CURMONTH), 43.0) << "age 40 moved on by the collateral's 3 months";
    EXPECT_EQ(d.loan.pi_entry_age, 0) << "the entry age, unset, is stored as 0";
    d.loan.pi_entry_age = 5;
    EXPECT_EQ(d.num(LS_CURMONTH), 40.0) << "no move when the loan entered later";
    d.run(6);
    d.w.w_entry_age = 1;
    EXPECT_EQ(d.num(LS_CURMONTH), 48.0) << "age + period + (3 - 1)";
    d.loan.pi_cmop = (CMO *)(void *)d.loan.pi_pnum; // a re-REMIC marker asset
    EXPECT_EQ(d.num(LS_CURMONTH), 46.0) << "age + period only";
    d.loan.pi_cmop = nullptr;
}

TEST(LoanValues, StaticPerPeriodValues)
{
    LoanDeal d;
    d.loan.pi_curpmt = 650;
    PI_LOANSTAT ls = {};
    ls.pls_slots[4].lss_balance = 1000; // FC
    ls.pls_slots[5].lss_balance = 250;  // REO
    d.loan.pi_loanstatp = &ls;
    const struct {
        const char *name;
        double expected;
    } rows[] = {
        {"ORIGBAL", 100000}, {"CURBAL", 80000}, {"PREVBAL", 80000}, {"SCHAM_CURBAL", 80000},
        {"SCHAM_SCHEDP", 0}, {"CURPMT", 650},    {"DEFBAL", 1250},   {"INT", 0}, // a run-only name
        {"BANKRUPT_NET_LOSS", 0}, {"PERFBAL", 78750}, {"SURV_FACTOR", 1}, {"PREV_SURV_FACTOR", 1},
        {"CPR", 0}, {"SMM", 0}, {"CDR", 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_DOUBLE_EQ(d.val(r.name), r.expected);
    }
    d.loan.pi_loanstatp = nullptr;

    // Unset terms are stored: original balance 0, factor 1.
    d.loan.pi_origbal = -1e20;
    EXPECT_EQ(d.val("ORIGBAL"), 0.0);
    EXPECT_EQ(d.loan.pi_origbal, 0.0);
    d.loan.pi_origbal = 5000;
    d.loan.pi_factors[0] = -1e20;
    EXPECT_EQ(d.val("CURBAL"), 5000.0);
    EXPECT_EQ(d.loan.pi_factors[0], 1.0);

    // The initial survival factor: 0.8 on 80,000 gives 100,000; exactly 0 gives 0.
    d.loan.pi_origbal = 100000;
    d.loan.pi_factors[0] = 0.8;
    d.serv.cmpiserv_init_surv_factor = 0.8;
    EXPECT_DOUBLE_EQ(d.val("SCHAM_CURBAL"), 100000.0);
    EXPECT_DOUBLE_EQ(d.val("SCHAM_PREVBAL"), 100000.0);
    EXPECT_DOUBLE_EQ(d.val("SURV_FACTOR"), 0.8) << "times the initial factor";
    d.loan.pi_curpmt = 800;
    EXPECT_DOUBLE_EQ(d.val("SCHAM_CURPMT"), 1000.0);
    d.serv.cmpiserv_init_surv_factor = 0.0;
    EXPECT_EQ(d.val("SCHAM_CURBAL"), 0.0);
    EXPECT_EQ(d.val("CURBAL"), 80000.0) << "other names keep their value";
}

TEST(LoanValues, NearZeroSnappingAndContributedAmounts)
{
    LoanDeal d;
    d.loan.pi_origbal = 1;
    const struct {
        double curbal, curpmt, tol, curbal_out, curpmt_out;
    } rows[] = {
        {0.0004, -0.00004, 0, 0, 0},              // inside both bounds
        {0.0005, -0.00005, 0, 0.0005, -0.00005},  // on the bound: kept
        {0.009, 0.009, 0.01, 0, 0},               // a positive tolerance replaces both
        {0.011, -0.02, 0.01, 0.011, -0.02},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.curbal) + " tol " + std::to_string(r.tol));
        d.loan.pi_factors[0] = r.curbal;
        d.loan.pi_curpmt = r.curpmt;
        d.cmop->cmo_near_zero_tol = r.tol;
        EXPECT_DOUBLE_EQ(d.val("CURBAL"), r.curbal_out);
        EXPECT_DOUBLE_EQ(d.val("CURPMT"), r.curpmt_out);
    }
    d.cmop->cmo_near_zero_tol = 0;
    d.loan.pi_curpmt = NAN;
    EXPECT_TRUE(std::isnan(d.val("CURPMT"))) << "NaN is left as it is";

    // CONTRIBUTED_AMT: PO percentage, sign of the position and swap rate.
    d.loan.pi_origbal = 100000;
    d.loan.pi_factors[0] = 0.8;
    d.loan.pi_pct_princ = 50;
    EXPECT_DOUBLE_EQ(d.val("CURBAL", 1), 40000.0);
    EXPECT_DOUBLE_EQ(d.val("ORIGBAL", 1), 50000.0);
    d.cmop->cmo_has_special_swap_positions = 1;
    d.serv.cmpiserv_ref_kind = 2; // SHORT
    EXPECT_DOUBLE_EQ(d.val("CURBAL", 1), -40000.0);
    int currency = 0;
    d.serv.cmpiserv_currency = &currency;
    d.serv.cmpiserv_swap_rate = 1.25;
    EXPECT_DOUBLE_EQ(d.val("CURBAL", 1), -50000.0);
    d.serv.cmpiserv_ref_kind = 1; // FOR_REF_ONLY
    EXPECT_DOUBLE_EQ(d.val("CURBAL", 1), 0.0);
    EXPECT_DOUBLE_EQ(d.val("CURBAL", 0), 80000.0);
    d.loan.pi_curpmt = 650;
    d.serv.cmpiserv_ref_kind = 2;
    EXPECT_DOUBLE_EQ(d.val("CURPMT", 1), 650.0) << "CURPMT takes no contributed-amount factor";
    d.cmop->cmo_has_special_swap_positions = 0;
}

TEST(LoanValues, ReRemicGuardsAtLevelTen)
{
    for (int level : {9, 10}) {
        SCOPED_TRACE(level);
        LoanDeal d(level);
        d.loan.pi_cmop = (CMO *)(void *)d.loan.pi_pnum;
        double v = -1;
        const int jump = d.trapped([&] { v = d.val("SCHAM_CURBAL"); });
        if (level == 9) {
            EXPECT_EQ(jump, 0);
            EXPECT_EQ(v, 80000.0);
        } else {
            EXPECT_NE(jump, 0);
            EXPECT_NE(d.msg().find(", LOAN(\"SCHAM_CURBAL\") in DEFINE COLLAT is not valid for re-remic collateral "),
                      std::string::npos)
                << d.msg();
        }
        EXPECT_EQ(d.trapped([&] { v = d.val("CURBAL"); }), 0) << "CURBAL has no such guard";
        d.loan.pi_cmop = nullptr;
        // in a run, while a "pay: SELL_COLLAT" rule evaluates
        d.run(1);
        double interest[] = {0, 12.5};
        d.mb.mb_vinterest = interest;
        d.cmop->cmo_sell_collat_eval = 1;
        const int sell = d.trapped([&] { v = d.val("INT"); });
        if (level == 9) {
            EXPECT_EQ(sell, 0);
            EXPECT_EQ(v, 12.5);
        } else {
            EXPECT_NE(sell, 0);
            EXPECT_NE(d.msg().find(", LOAN(\"INT\") is not supported in expression for \"pay: SELL_COLLAT\" "),
                      std::string::npos)
                << d.msg();
        }
        d.cmop->cmo_sell_collat_eval = 0;
        d.cmop->cmo_pool_mbp = nullptr;
    }
}

TEST(LoanValues, RunValuesAndRates)
{
    LoanDeal d;
    d.run(3);
    double interest[] = {0, 0, 0, 412.5, 0};
    double cashflow[] = {0, 0, 0, 1500, 0};
    double serv[] = {0, 0, 0, 20, 0};
    d.mb.mb_vinterest = interest;
    d.mb.mb_vcashflow = cashflow;
    d.mb.mb_vservfeeamt = serv;
    d.wad.wad_bal = 60000;
    d.wad.wad_sched_prin = 100;
    d.wad.wad_prepay = 600.00004;
    d.w.w_grossrate_frac = 0.005;
    d.w.w_smm = 0.01;
    d.w.w_def_speed = 0.002;
    d.loan.pi_pct_princ = 50;
    const struct {
        const char *name;
        int contributed;
        double expected;
    } rows[] = {
        // s = 0.01: 100 (1 - 0.99^12) = 11.36151..., over 0.06 = 189.3585...
        {"SMM", 0, 1.0}, {"CPR", 0, 11.361512828387077}, {"PSA", 0, 189.35854713978463},
        // m = 0.002: 100 (1 - 0.998^12) = 2.37382...; SDR 12 x 100 m
        {"MDR", 0, 0.2}, {"CDR", 0, 2.373775210528495}, {"SDR", 0, 2.4},
        {"INT", 0, 412.5}, {"INT", 1, 412.5},      // without the PO percentage
        {"CF", 0, 1500},   {"GROSS_CF", 0, 1520},
        {"CURPMT", 0, 400}, // 60,000 x 0.005 + 100
        {"PREP_AMT", 1, 300.00002}, {"PRINC_SCHED", 1, 50},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.name) + (r.contributed ? " contributed" : ""));
        EXPECT_NEAR(d.val(r.name, r.contributed), r.expected, 1e-9);
    }
    // PSA within the first 30 months of the loan: times 30 / m
    d.loan.pi_wala_raw = 12; // month 15
    EXPECT_NEAR(d.val("PSA"), 2 * 189.35854713978463, 1e-9);
    d.loan.pi_wala_raw = -3; // month 0
    EXPECT_NEAR(d.val("PSA"), 30 * 189.35854713978463, 1e-9);
    d.w.w_smm = 1.0;
    EXPECT_EQ(d.val("CPR"), 100.0) << "a full prepayment";
    // A run with a host script in progress reads the loan's record.
    d.cmop->cmo_script_eval = 1;
    EXPECT_EQ(d.val("INT"), 0.0);
    EXPECT_EQ(d.val("CURBAL"), 80000.0);
    d.cmop->cmo_script_eval = 0;
    // the delinquent-payment amounts the period collects: 0 while no
    // delinquent-payment assumption is in force for the loan, whatever the
    // per-loan record still holds (the amounts of a run under an assumption:
    // StudentLoanFixture in tests/engine/loanstep/)
    d.wad.wad_delinq_liq_int = 12.5;
    d.wad.wad_delinq_liq_prin = 80;
    EXPECT_EQ(d.val("PMT_DELINQ_INT_REC"), 0.0);
    EXPECT_EQ(d.val("PMT_DELINQ_PRINC_REC"), 0.0);
    // a pseudo pool without the writedown vector has no unrealised writedown
    d.cmop->cmo_wl_marker = 1;
    d.loan.pi_category = 13;
    double v = -1;
    EXPECT_EQ(d.trapped([&] { v = d.val("UNREALIZED_WRITEDOWN_ACCUM"); }), 0) << d.msg();
    EXPECT_EQ(v, 0.0);
    d.loan.pi_category = 0;
    d.cmop->cmo_wl_marker = 0;
}

// The PIK amounts and the unrealised writedowns of a run: the block's
// vectors at the calculator's period, for the loans that carry them.
TEST(LoanValues, PikAmountsAndUnrealisedWritedownsOfARun)
{
    LoanDeal d;
    d.run(2);
    double pikbal[] = {0, 5000, 5200.0004, 0}, pikpmt[] = {0, 0, 40, 0}, pikamt[] = {0, 0, 200.00004, 0};
    double wd[] = {0, 0, 0.00001, 0};
    d.loan.pi_pct_princ = 50;
    const struct {
        const char *name;
        int contributed;
        double expected;
    } rows[] = {
        // balances snap below 0.0005, flows below 0.00005
        {"PIKBAL", 0, 0}, {"PREV_PIKBAL", 0, 5000}, {"PREV_PIKBAL", 1, 2500}, {"PIKPMT", 0, 40},
        {"PIKPMT", 1, 40}, // without the PO percentage
        {"PIKAMT", 0, 200.00004},
        // no snapping, the full contributed factor
        {"UNREALIZED_WRITEDOWN_ACCUM", 0, 0.00001}, {"UNREALIZED_WRITEDOWN_ACCUM", 1, 0.000005},
    };
    pikbal[2] = 0.0004;
    d.mb.mb_vpikbal = pikbal;
    d.mb.mb_vpikpmt = pikpmt;
    d.mb.mb_vpikamt = pikamt;
    d.mb.mb_vunrealized_writedownaccum = wd;
    // a pseudo pool carries both
    d.loan.pi_category = 13;
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.name) + (r.contributed ? " contributed" : ""));
        double v = -1;
        ASSERT_EQ(d.trapped([&] { v = d.val(r.name, r.contributed); }), 0) << d.msg();
        EXPECT_NEAR(v, r.expected, 1e-12);
    }
    // the servicing record's PIK mark and its no-writedown mark
    d.loan.pi_category = 0;
    pikbal[2] = 5200;
    EXPECT_EQ(d.val("PIKBAL"), 0.0) << "not a PIK loan";
    EXPECT_EQ(d.val("UNREALIZED_WRITEDOWN_ACCUM"), 0.0) << "an ordinary loan";
    d.serv.cmpiserv_flags = PISERV_PIK | PISERV_WRITEDOWN;
    EXPECT_EQ(d.val("PIKBAL"), 5200.0);
    EXPECT_EQ(d.val("UNREALIZED_WRITEDOWN_ACCUM"), 0.00001);
    d.serv.cmpiserv_flags = 0;
    d.loan.pi_agency = 93; // a swap asset accumulates writedowns too
    EXPECT_EQ(d.val("UNREALIZED_WRITEDOWN_ACCUM"), 0.00001);
    d.loan.pi_agency = 0;
    // absent vectors, the first period, and static evaluation give 0
    d.loan.pi_category = 13;
    d.mb.mb_vpikbal = d.mb.mb_vpikamt = nullptr;
    d.mb.mb_vunrealized_writedownaccum = nullptr;
    EXPECT_EQ(d.val("PIKBAL"), 0.0);
    EXPECT_EQ(d.val("PREV_PIKBAL"), 0.0);
    EXPECT_EQ(d.val("PIKAMT"), 0.0);
    EXPECT_EQ(d.val("UNREALIZED_WRITEDOWN_ACCUM"), 0.0);
    d.mb.mb_vpikbal = pikbal;
    d.run(0);
    EXPECT_EQ(d.val("PREV_PIKBAL"), 0.0);
    d.w.w_wadp = nullptr;
    d.run(2);
    EXPECT_EQ(d.val("PIKBAL"), 0.0);
    EXPECT_EQ(d.val("PIKPMT"), 0.0);
}

// Advancing amounts and the balloon-extension fee of a run: the block's
// optional vectors the host asks for (advanced principal, unadvanced
// interest loss) in an asset-backed deal, and the work record's fee.
TEST(LoanValues, AdvancingAndBalloonExtensionFeeOfARun)
{
    LoanDeal d;
    d.run(2);
    d.loan.pi_pct_princ = 50;
    double adv[] = {0, 0, 321, 0}, lost[] = {0, 0, 0.00004, 0};
    d.w.w_fee_amt = 150;
    EXPECT_EQ(d.val("BLNEXTFEE"), 150.0);
    EXPECT_EQ(d.val("BLNEXTFEE", 1), 150.0) << "no contributed-amount factor";
    d.w.w_fee_amt = 0.00004;
    EXPECT_EQ(d.val("BLNEXTFEE"), 0.0) << "flow snap";
    d.cmop->cmo_wl_marker = 1;
    EXPECT_EQ(d.val("ADVANCED_PRINC"), 0.0) << "the host asked for no vector";
    d.mb.mb_vaddl[1] = adv;
    d.mb.mb_vaddl[2] = lost;
    EXPECT_EQ(d.val("ADVANCED_PRINC"), 321.0);
    EXPECT_EQ(d.val("ADVANCED_PRINC", 1), 321.0) << "without the PO percentage";
    lost[2] = 0.00006;
    EXPECT_NEAR(d.val("UNADVANCED_INTLOSS"), 0.00006, 1e-15);
    lost[2] = 0.00004;
    EXPECT_EQ(d.val("UNADVANCED_INTLOSS"), 0.0) << "flow snap";
    d.cmop->cmo_wl_marker = 0;
    EXPECT_EQ(d.val("ADVANCED_PRINC"), 0.0) << "a whole-loan deal";
    d.cmop->cmo_pool_mbp = nullptr;
    EXPECT_EQ(d.val("ADVANCED_PRINC"), 0.0) << "static";
    EXPECT_EQ(d.val("BLNEXTFEE"), 0.0) << "static";
}

// Forbearance of a run. The loan forbears AS_LOSS: 1,000 forborne of which
// 600 is the AS_LOSS part, 200 and 100 of them liquidated and waiting for
// recovery. The per-loan record holds the period's bookkeeping by cause
// (MATURED 0, PREPAID 1, LIQUIDATED 2, unused 3, PAIDOFF 4): resolved and
// recovered for the whole forborne balance, then for the AS_LOSS part.
TEST(LoanValues, ForbearanceOfARun)
{
    LoanDeal d;
    d.run(2);
    d.cmop->cmo_wl_marker = 1;
    d.loan.pi_pct_princ = 50;
    d.w.w_forb_mode = 1;
    d.w.w_forb_has_a = 1;
    d.w.w_forb_bal = 1000, d.w.w_forb_liq = 200;
    d.w.w_forb_a = 600, d.w.w_forb_liq_a = 100;
    d.w.w_forb_b = 80, d.w.w_forb_liq_b = 20; // not kept: the part is off
    d.wad.wad_forb_bal = 1100, d.wad.wad_forb_a = 650;
    d.wad.wad_forb_recov = 75;
    const double books[4][5] = {{10, 20, 30, 99, 40}, {1, 2, 3, 99, 4}, {5, 6, 7, 99, 8}, {0.5, 0.6, 0.7, 99, 0.8}};
    memcpy(d.wad.wad_forb_buckets, books, sizeof books);
    double amt[] = {0, 0, 250, 0}, recov[] = {0, 0, 9, 0}, accum[] = {0, 900, 1200, 0};
    d.mb.mb_vaddl[6] = amt;
    d.mb.mb_vaddl[7] = recov;
    d.mb.mb_vaddl[8] = accum;
    const double all = -1, total = 0, as_loss = 1, as_nonpbal = 2, paidoff = 4;
    const struct {
        const char *name;
        std::vector<double> args;
        double expected;
    } rows[] = {
        // without arguments: the block's vectors
        {"FORB_AMT", {}, 250}, {"FORB_RECOV", {}, 9}, {"FORB_ACCUM", {}, 1200}, {"PREV_FORB_ACCUM", {}, 1100},
        // the amount counts under TOTAL and under the method in force only
        {"FORB_AMT", {total}, 250}, {"FORB_AMT", {as_loss}, 250}, {"FORB_AMT", {as_nonpbal}, 0},
        {"FORB_AMT", {7}, 0},
        // recovered: one entry, or 1 + 2 + 3 + 4 of all four types
        {"FORB_RECOV", {total, paidoff}, 4}, {"FORB_RECOV", {total}, 10}, {"FORB_RECOV", {total, all}, 10},
        {"FORB_RECOV", {as_loss}, 2.6}, {"FORB_RECOV", {total, 3}, 0}, {"FORB_RECOV", {total, 5}, 0},
        {"FORB_RECOV", {as_nonpbal}, 0},
        // resolved: 10 + 20 + 30 + 40
        {"FORB_RESOLVED", {}, 100}, {"FORB_RESOLVED", {as_loss, 2}, 7},
        {"FORB_ACCUM", {total}, 1200}, {"FORB_ACCUM", {as_loss}, 700}, {"FORB_ACCUM", {as_nonpbal}, 0},
        {"PREV_FORB_ACCUM", {total}, 1100}, {"PREV_FORB_ACCUM", {as_loss}, 650},
        {"FORB_RECOV_FROM_CURPER", {}, 75}, {"FORB_RECOV_FROM_CURPER", {as_loss}, 75},
        {"FORB_RECOV_FROM_CURPER", {as_nonpbal}, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.name) + " with " + std::to_string(r.args.size()) + " arguments, first " +
                     (r.args.empty() ? "-" : std::to_string(r.args[0])));
        double v = -1;
        ASSERT_EQ(d.trapped([&] { v = d.with(r.name, r.args); }), 0) << d.msg();
        EXPECT_NEAR(v, r.expected, 1e-9);
    }
    EXPECT_EQ(d.with("FORB_AMT", {total}, 1), 250.0) << "contributed: without the PO percentage";
    EXPECT_EQ(d.with("FORB_ACCUM", {}, 1), 1200.0);
    // the AS_NONPBAL part kept too: its recoveries are TOTAL less AS_LOSS
    d.w.w_forb_has_b = 1;
    EXPECT_NEAR(d.with("FORB_RECOV", {as_nonpbal}), 10 - 2.6, 1e-9);
    EXPECT_NEAR(d.with("FORB_RECOV", {as_nonpbal, 1}), 2 - 0.6, 1e-9);
    EXPECT_NEAR(d.with("FORB_ACCUM", {as_nonpbal}), 100, 1e-9);
    // a closing-schedule case reads the accumulation of the period before
    d.cmop->cmo_closing_sched_case_12 = 1;
    EXPECT_EQ(d.val("PREV_FORB_ACCUM"), 900.0);
    d.cmop->cmo_closing_sched_case_12 = 0;
    // without forbearance in force nothing is recovered or resolved
    d.w.w_forb_mode = 0;
    EXPECT_EQ(d.with("FORB_RECOV", {total, paidoff}), 0.0);
    EXPECT_EQ(d.with("FORB_RESOLVED", {}), 0.0);
    EXPECT_EQ(d.with("FORB_ACCUM", {total}), 0.0);
    d.w.w_forb_mode = 1;
    // the vector is checked before the SELL_COLLAT guard
    d.cmop->cmo_sell_collat_eval = 1;
    d.mb.mb_vaddl[6] = nullptr;
    EXPECT_EQ(d.trapped([&] { d.val("FORB_AMT"); }), 0) << d.msg();
    EXPECT_EQ(d.trapped([&] { d.with("FORB_AMT", {total}); }), 0) << d.msg();
    EXPECT_NE(d.trapped([&] { d.with("FORB_ACCUM", {total}); }), 0);
    EXPECT_NE(d.msg().find(", LOAN(\"FORB_ACCUM\") is not supported in expression for \"pay: SELL_COLLAT\" "),
              std::string::npos)
        << d.msg();
    d.cmop->cmo_sell_collat_eval = 0;
    // only an asset-backed deal, only in a run
    d.cmop->cmo_wl_marker = 0;
    EXPECT_EQ(d.with("FORB_ACCUM", {total}), 0.0);
    EXPECT_EQ(d.val("FORB_ACCUM"), 0.0);
    d.cmop->cmo_wl_marker = 1;
    d.cmop->cmo_pool_mbp = nullptr;
    EXPECT_EQ(d.with("FORB_ACCUM", {total}), 0.0);
    EXPECT_EQ(d.val("PREV_FORB_ACCUM"), 0.0);
}

// The balances, scheduled amortisation, survival factors and credit events
// of a run: the work record's state of the period, the per-loan record's
// state at the period start, and the block's vectors at the period.
TEST(LoanValues, RunBalancesAndCreditEvents)
{
    LoanDeal d;
    d.run(2);
    double liq[] = {0, 0, 100.00003, 0}, rec[] = {0, 0, 100, 0}, accum[] = {0, 500, 350, 0};
    double servamt[] = {0, 0, 12.5, 0}, unpaid[] = {0, 0, 7, 0};
    d.mb.mb_vlossprincipal = liq;
    d.mb.mb_vrecovprincipal = rec;
    d.mb.mb_vdeferint_bal = accum;
    d.mb.mb_vservfeeamt = servamt;
    d.mb.mb_vaccrued_unpaid = unpaid;
    d.w.w_bal = 70000;        // performing balance now
    d.w.w_def_pipeline = 3000; // defaulted, waiting for liquidation
    d.w.w_delinq_bal = 1000;
    d.w.w_bal_mult = 0.9;
    d.w.w_grossrate_frac = 0.005;
    d.wad.wad_bal = 72000; // at the period start
    d.wad.wad_pipeline = 2500;
    d.wad.wad_bal_mult = 0.9;
    d.wad.wad_sched_prin = 1800;
    d.wad.wad_prepay = 900;
    d.serv.cmpiserv_n_units = 4;
    d.serv.cmpiserv_init_surv_factor = 0.8;
    d.loan.pi_pct_princ = 50;
    d.cmop->cmo_wl_marker = 1; // an asset-backed deal
    d.loan.pi_bv_factor = 0.97;
    const struct {
        const char *name;
        int contributed;
        double expected;
    } rows[] = {
        {"CURBAL", 0, 74000}, {"CURBAL", 1, 37000}, {"PREVBAL", 0, 74500}, {"DEFBAL", 0, 4000},
        {"PERFBAL", 0, 70000}, {"PREV_DEFBAL", 0, 2500}, {"PREV_PERFBAL", 0, 72000},
        // (72,000 - 1,800) / 0.9 = 78,000, over INIT_SURV 0.8
        {"SCHAM_CURBAL", 0, 97500}, {"SCHAM_PREVBAL", 0, 100000}, {"SCHAM_SCHEDP", 0, 2500},
        {"SCHAM_PREP_AMT", 0, 1250},
        // (72,000 x 0.005 + 1,800) / 0.9 / 0.8
        {"SCHAM_CURPMT", 0, 3000},
        {"SURV_FACTOR", 0, 0.72}, {"PREV_SURV_FACTOR", 0, 0.72}, {"N_UNITS", 0, 3.6}, {"PREV_N_UNITS", 0, 3.6},
        // liquidation 100.00003 less recovery 100 snaps to 0
        {"LIQUIDATE", 0, 100.00003}, {"RECOVER", 0, 100}, {"NET_LOSS", 0, 0},
        // the accumulated shortfall fell from 500 to 350: an ordinary loan
        // reports no current shortfall or payback
        {"INTSHORT_ACCUM", 0, 350}, {"INTSHORT_CURRENT", 0, 0}, {"INTSHORT_PAYBACK", 0, 0},
        // the servicing amount's contributed amount carries no strip percentage
        {"SERVAMT", 1, 12.5}, {"ACCRUED_UNPAID_INT", 0, 7},
        // book value at the factor 0.97 of the loan's default table
        {"BV", 0, 71780}, {"PREV_BV", 0, 72265}, {"PRINC_BV", 0, 485}, {"BV", 1, 35890}, {"BV_FACTOR", 0, 0.97},
        {"PIKBAL", 0, 0}, {"FORB_ACCUM", 0, 0}, {"BLNEXTFEE", 0, 0}, {"ADDL_PMT", 0, 0}, {"IMPLIED_WRITEDOWN", 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.name) + (r.contributed ? " contributed" : ""));
        double v = -1;
        ASSERT_EQ(d.trapped([&] { v = d.val(r.name, r.contributed); }), 0) << d.msg();
        EXPECT_NEAR(v, r.expected, 1e-9);
    }
    // a re-REMIC asset reports the shortfall's moves (A[p - 1] = 500, A[p] = 350)
    d.loan.pi_cmop = (CMO *)(void *)d.loan.pi_pnum;
    EXPECT_NEAR(d.val("INTSHORT_CURRENT"), 0.0, 1e-9);
    EXPECT_NEAR(d.val("INTSHORT_PAYBACK"), 150.0, 1e-9);
    d.loan.pi_cmop = nullptr;
    // a non-performing loan's whole balance is defaulted
    d.w.w_nonperf = 1;
    EXPECT_NEAR(d.val("DEFBAL"), 74000, 1e-9);
    EXPECT_NEAR(d.val("PREV_DEFBAL"), 74500, 1e-9);
    d.w.w_nonperf = 0;
    // a whole-loan deal has no credit events of its own
    d.cmop->cmo_wl_marker = 0;
    EXPECT_EQ(d.val("LIQUIDATE"), 0.0);
    EXPECT_EQ(d.val("INTSHORT_ACCUM"), 0.0);
    // the previous survival factor of a paid-off loan is 0
    d.wad.wad_bal = 0.0004;
    EXPECT_EQ(d.val("PREV_SURV_FACTOR"), 0.0);
    EXPECT_EQ(d.val("PREV_N_UNITS"), 0.0);
    // the deal's block outside a projection (no per-loan record): static values
    d.w.w_wadp = nullptr;
    EXPECT_EQ(d.val("CURBAL"), 80000.0);
    EXPECT_EQ(d.val("LIQUIDATE"), 0.0);
    EXPECT_NEAR(d.val("BV"), 77600.0, 1e-9) << "0.97 x the loan's own balance";
    // a factor vector by deal period: the entry of the run's period, bounded
    std::vector<double> factors(1237, 0.9);
    factors[1236] = 0.5;
    d.loan.pi_vbondvals = factors.data();
    d.cmop->cmo_first_curper = 5000;
    EXPECT_EQ(d.val("BV_FACTOR"), 0.5) << "past the vector: its last entry";
    d.loan.pi_vbondvals = nullptr;
}

// The optimal interest: the block's vector, its override, or the interest
// less the prepayment penalty; LOAN_MODIFIED(OPTINT) reads the same.
TEST(LoanValues, OptimalInterestOfARun)
{
    LoanDeal d;
    d.run(1);
    double interest[] = {0, 500, 0}, penalty[] = {0, 40, 0}, opt[] = {0, 470, 0}, opt_um[] = {0, 480, 0};
    d.mb.mb_vinterest = interest;
    d.mb.mb_vprepaypenalty = penalty;
    EXPECT_NEAR(d.val("OPTINT"), 460, 1e-9);
    d.mb.mb_voptimalinterest = opt;
    EXPECT_NEAR(d.val("OPTINT"), 470, 1e-9);
    d.mb.mb_voptimalinterest_um = opt_um;
    EXPECT_NEAR(d.val("OPTINT"), 470, 1e-9) << "the override only with USE_UNMODIFIED_COUPON_FOR_OPTINT";
    d.cmop->cmo_use_unmodified_coupon_for_optint = 1;
    EXPECT_NEAR(d.val("OPTINT"), 480, 1e-9);
    EXPECT_NEAR(cmsymbl_loan_optint(d.cmop, &d.mb, &d.w, 1, 0), 470, 1e-9);
    EXPECT_NEAR(cmsymbl_loan_optint(d.cmop, &d.mb, &d.w, 1, 1), 480, 1e-9);
}

// A plain loan (no child deal, no host-served asset, not bought in a run)
// is neither a re-securitised tranche nor a reinvestment loan; its NOI,
// with no commercial data to read, is the reader's level-1 message.
TEST(LoanValues, PlainLoanFlagsAndMissingCommercialData)
{
    LoanDeal d;
    for (const char *name : {"IS_REREMIC", "IS_REINV"}) {
        SCOPED_TRACE(name);
        double v = -1;
        EXPECT_EQ(d.trapped([&] { v = d.val(name); }), 0) << d.msg();
        EXPECT_EQ(v, 0.0);
    }
    EXPECT_NE(d.trapped([&] { d.val("NOI"); }), 0);
    EXPECT_NE(d.msg().find("Can't find NOI because loan  has no commercial operating info"), std::string::npos)
        << d.msg();
    // The penalty names are built: outside a projection YM is 0.
    double ym = -1;
    EXPECT_EQ(d.trapped([&] { ym = d.val("YM"); }), 0) << d.msg();
    EXPECT_EQ(ym, 0.0);
}

} // namespace

namespace {

TEST(LoanValues, ThroughTheFunctionCallback)
{
    LoanDeal d(0);
    d.loan.pi_pct_princ = 50;
    EXPR e = cm_pars_expr_str(d.cmop, "1");
    ASSERT_TRUE(e);
    const int start = d.cmop->cmo_fcn_start[CMO_FAMILY_EXP];
    int pos_pool = -1, pos_asset = -1;
    for (int i = 0; lcl_fcnnames_exp[i]; i++) {
        if (std::string(lcl_fcnnames_exp[i]) == "POOL") pos_pool = i;
        if (std::string(lcl_fcnnames_exp[i]) == "ASSET") pos_asset = i;
    }
    double plain[] = {4};
    double contributed[] = {9635, 4};
    EXPECT_EQ(cmo_eval_userfuncs(e, start + 1, plain, 1), 80000.0);
    EXPECT_EQ(cmo_eval_userfuncs(e, start + pos_pool, contributed, 2), 40000.0);
    EXPECT_EQ(cmo_eval_userfuncs(e, start + pos_asset, plain, 1), 80000.0);
    double bad[] = {NAN};
    EXPECT_NE(d.trapped([&] { cmo_eval_userfuncs(e, start + 1, bad, 1); }), 0);
    EXPECT_NE(d.msg().find("Bad LOAN()/POOL() argument 2147483647"), std::string::npos) << d.msg();
    d.cmop->cmo_cur_pip = nullptr;
    EXPECT_NE(d.trapped([&] { cmo_eval_userfuncs(e, start + pos_asset, plain, 1); }), 0);
    EXPECT_NE(d.msg().find("ASSET(\"CURBAL\") can be used only in collateral-context expressions."), std::string::npos)
        << d.msg();
    free_expr_unlink(e);
}

} // namespace

namespace {

TEST(LoanValues, StripsAndBandFractions)
{
    LoanDeal d;
    auto frac = [&](int k) {
        const double band = k;
        return cmo_eval_pool_symnames(d.cmop, nullptr, kFcnLoan, 0, LS_XRS_FRAC, &band, 1);
    };
    d.loan.pi_pct_princ = 60;
    d.loan.pi_pct_int = 40;
    EXPECT_EQ(d.val("PO_PCT"), 60.0);
    EXPECT_EQ(d.val("IO_PCT"), 40.0);
    EXPECT_EQ(d.val("CURRENCY_FRAC"), 1.0) << "no currency conversion";
    // no fractions: 0, 0, 1, 0
    EXPECT_EQ(frac(1), 0.0);
    EXPECT_EQ(d.val("XRS_PO_FRAC"), 0.0);
    EXPECT_EQ(d.val("AMB_FRAC"), 1.0);
    EXPECT_EQ(d.val("XRS_IO_FRAC"), 0.0);
    double bands[11] = {0.2, 0.5, 0.3};
    d.loan.pi_xrs_frac = bands;
    for (bool run : {false, true}) {
        SCOPED_TRACE(run ? "run" : "static");
        if (run) {
            d.run(2);
            d.mb.mb_xrs_frac = bands;
        }
        EXPECT_EQ(frac(1), 0.2);
        EXPECT_EQ(frac(3), 0.3);
        EXPECT_EQ(frac(10), 0.0);
        EXPECT_EQ(d.val("XRS_PO_FRAC"), 0.2);
        EXPECT_EQ(d.val("AMB_FRAC"), 0.5);
        EXPECT_EQ(d.val("XRS_IO_FRAC"), 0.3);
    }
    for (int k : {0, 11}) {
        EXPECT_NE(d.trapped([&] { frac(k); }), 0) << k;
        EXPECT_NE(d.msg().find("XRS ordinal out of range"), std::string::npos) << d.msg();
    }
    double other[11] = {0.2, 0.5, 0.3};
    d.mb.mb_xrs_frac = other;
    EXPECT_NE(d.trapped([&] { frac(1); }), 0);
    EXPECT_NE(d.msg().find("INTERNAL ERROR: Improperly initialized xrs_vfrac"), std::string::npos) << d.msg();
    d.mb.mb_xrs_frac = nullptr;
    d.loan.pi_xrs_frac = nullptr;
}

} // namespace

namespace {

TEST(LoanValues, PaymentCalendar)
{
    LoanDeal d(1);
    EXPR e = cm_pars_expr_str(d.cmop, "1");
    ASSERT_TRUE(e);
    auto text = [&](int sym) {
        return std::string(parseval_num2qword(e, cmo_eval_pool_symnames(d.cmop, e, kFcnLoan, 0, sym, nullptr, 0)));
    };
    // A quarterly loan: FREQ 4 stores 3 months between payments; 90 days.
    d.serv.cmpiserv_pmts_per_year = 4;
    d.serv.cmpiserv_flags2 = 0x80 | 0x2;
    EXPECT_EQ(d.val("ACCRUAL_DAYS"), 30.0) << "months between payments not derived yet";
    EXPECT_EQ(d.val("FREQ"), 4.0);
    EXPECT_EQ(d.serv.cmpiserv_freq_mos, 3);
    EXPECT_EQ(d.serv.cmpiserv_flags2, 0x2) << "the placeholder bit is cleared";
    EXPECT_EQ(d.val("ACCRUAL_DAYS"), 90.0);
    d.serv.cmpiserv_pmts_per_year = 0;
    d.serv.cmpiserv_freq_mos = 0;
    EXPECT_EQ(d.val("FREQ"), 0.0) << "no division by 0 payments a year";
    EXPECT_EQ(d.serv.cmpiserv_freq_mos, 0);

    // A day-count table by loan month, its last entry serving later months.
    int methods[] = {1, 1, 0}; // ACTUAL360, ACTUAL360, 30360
    DAYCOUNT dc = {};
    dc.daycount_method = 7;
    dc.daycount_nvect = 2;
    dc.daycount_vmethods = methods;
    d.serv.cmpiserv_daycountp = &dc;
    const struct {
        int age;
        const char *name;
    } rows[] = {{1, "ACTUAL360"}, {0, "ACTUAL360"}, {2, "30360"}, {50, "30360"}, {-1, "30360"}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.age);
        d.loan.pi_wala_raw = r.age;
        EXPECT_EQ(text(LS_DAYCOUNT), r.name);
    }
    dc.daycount_method = 2;
    EXPECT_EQ(text(LS_DAYCOUNT), "ACTUAL365");
    d.serv.cmpiserv_daycountp = nullptr;
    EXPECT_EQ(text(LS_DAYCOUNT), "30360") << "no day-count record";

    // In a run: the calculator's accrual days, or 30 after the guarded error.
    d.run(2);
    double days[] = {0, 31, 28, 31};
    d.mb.mb_vaccrual = days;
    EXPECT_EQ(d.val("ACCRUAL_DAYS"), 28.0);
    d.mb.mb_vaccrual = nullptr;
    EXPECT_NE(d.trapped([&] { d.val("ACCRUAL_DAYS"); }), 0);
    EXPECT_NE(d.msg().find("CMOSYMBL: Internal error for ACCRUAL_DAYS:  vdays_accrued = NULL"), std::string::npos)
        << d.msg();
    d.set_level(0);
    EXPECT_EQ(d.val("ACCRUAL_DAYS"), 30.0);
    free_expr_unlink(e);
}

} // namespace

namespace {

TEST(LoanValues, GrossInterestFromTheLoanTerms)
{
    LoanDeal d(0);
    d.loan.pi_coupon = 5.5; // net
    d.loan.pi_servfee = 0.5;
    d.serv.cmpiserv_init_surv_factor = 0.8;
    // (5.5 + 0.5) / 1200 of the balance: 100,000 scheduled, 80,000 actual
    EXPECT_NEAR(d.val("SCHAM_GROSSINT"), 500.0, 1e-9);
    EXPECT_NEAR(d.val("GROSSINT"), 500.0, 1e-9);
    EXPECT_NEAR(d.val("UNSCHAM_GROSSINT"), 400.0, 1e-9);
    d.loan.pi_pct_int = 50;
    d.loan.pi_pct_princ = 0;
    EXPECT_NEAR(d.val("UNSCHAM_GROSSINT", 1), 200.0, 1e-9) << "contributed: the interest percentage";
    // GROSSINT of a recent deal is refused at level 12
    d.set_level(12);
    EXPECT_NE(d.trapped([&] { d.val("GROSSINT"); }), 0);
    EXPECT_NE(d.msg().find("GROSSINT is deprecated.  Use SCHAM_GROSSINT or UNSCHAM_GROSSINT."), std::string::npos)
        << d.msg();
    d.set_vintage(testsupport::kOldDeal);
    EXPECT_NEAR(d.val("GROSSINT"), 500.0, 1e-9) << "an old deal keeps it";
}

} // namespace

namespace {

// A loan name's value with arguments, and a text value's word.
struct TermDeal : LoanDeal {
    EXPR e = cm_pars_expr_str(cmop, "1");
    ~TermDeal() { free_expr_unlink(e); }
    double args(const char *name, std::vector<double> a)
    {
        return cmo_eval_pool_symnames(cmop, e, kFcnLoan, 0, cm_pool_symno(name), a.data(), (int)a.size());
    }
    std::string text(const char *name)
    {
        const char *w = parseval_num2qword(e, cmo_eval_pool_symnames(cmop, e, kFcnLoan, 0, cm_pool_symno(name),
                                                                     nullptr, 0));
        return w ? w : "(none)";
    }
};

TEST(LoanTerms, AgeAndTermsStaticAndInARun)
{
    TermDeal d;
    d.loan.pi_wala_raw = 24;
    d.loan.pi_remterm = 360;
    d.loan.pi_balloon = 120;
    d.loan.pi_origterm = PI_NOT_SET_INT;
    EXPECT_EQ(d.val("AGE"), 24.0);
    EXPECT_EQ(d.val("REMTERM"), 360.0);
    EXPECT_EQ(d.val("ORIGTERM"), 0.0);
    EXPECT_EQ(d.loan.pi_origterm, 0) << "an unset term is stored as 0";
    d.run(12);
    EXPECT_EQ(d.val("AGE"), 36.0);
    EXPECT_EQ(d.val("REMTERM"), 348.0);
    EXPECT_EQ(d.val("MATURTERM"), 84.0); // 120 - 12 - 24
    EXPECT_EQ(d.val("BALLOON"), 120.0);
    d.loan.pi_balloon = 0;
    EXPECT_EQ(d.val("MATURTERM"), 348.0); // no balloon: the remaining term
    // a re-REMIC marker asset keeps its own term while the host serves no
    // asset (a child tranche's maturity: cmosymbl_loan_child_test.cpp)
    d.loan.pi_cmop = (CMO *)(void *)d.loan.pi_pnum;
    EXPECT_EQ(d.val("REMTERM"), 348.0);
    // nor when the tree has host-served assets but the host serves not this one
    d.cmop->cmo_tree_has_ovrd_assets = 1;
    EXPECT_EQ(d.val("REMTERM"), 348.0);
    d.cmop->cmo_tree_has_ovrd_assets = 0;
    d.loan.pi_cmop = nullptr;
}

TEST(LoanTerms, AccretionFactorStateAndFlags)
{
    TermDeal d;
    d.serv.cmpiserv_accreted_factor = 0.8;
    d.serv.cmpiserv_accreted_remterm = 10;
    const struct {
        int per;
        double want;
    } acc[] = {{0, 0.8}, {5, 0.9}, {10, 1.0}, {11, 1.0}}; // 0.8 + p (0.2) / 10 before month 10
    for (const auto &r : acc) {
        SCOPED_TRACE(r.per);
        d.run(r.per);
        EXPECT_NEAR(d.val("ACCRETED_FACTOR"), r.want, 1e-15);
    }
    d.cmop->cmo_pool_mbp = nullptr;
    snprintf(d.loan.pi_state, sizeof d.loan.pi_state, "CA");
    const double ca = ('C' - 'A') * 26 + ('A' - 'A'), ny = ('N' - 'A') * 26 + ('Y' - 'A');
    EXPECT_EQ(d.args("STATE", {ny, ca}), 1.0);
    EXPECT_EQ(d.args("STATE", {ny}), 0.0);
    EXPECT_EQ(d.args("STATE", {}), 0.0);
    EXPECT_EQ(d.text("CDU_LOANSTAT"), "00"); // no status table
    d.loan.pi_agency = 2;
    snprintf(d.loan.pi_type, sizeof d.loan.pi_type, "GOLD");
    EXPECT_EQ(d.val("IS_FREDDIE_GOLD"), 0.0);
    snprintf(d.loan.pi_type, sizeof d.loan.pi_type, "GO");
    EXPECT_EQ(d.val("IS_FREDDIE_GOLD"), 1.0);
    EXPECT_EQ(d.text("POOLTYPE"), "GO");
    EXPECT_EQ(d.text("PHASE"), ""); // the deal declares no phases
    EXPECT_EQ(d.val("NO_WRITEDOWN"), 0.0);
    d.loan.pi_category = 13; // a pseudo asset is never written down
    EXPECT_EQ(d.val("NO_WRITEDOWN"), 1.0);
    d.loan.pi_category = 0;
    // MIXED amortisation: the code at the loan's age decides, by magnitude
    double codes[] = {10000, 20000, -35000};
    d.serv.cmpiserv_amort_mix = codes;
    d.serv.cmpiserv_amort_mix_n = 3;
    d.loan.pi_amort_type = 13;
    d.loan.pi_wala_raw = 2;
    EXPECT_EQ(d.val("AMORT_LEVEL_PRINC"), 1.0);
    d.loan.pi_wala_raw = 1;
    EXPECT_EQ(d.val("AMORT_LEVEL_PRINC"), 0.0);
    d.loan.pi_wala_raw = 7; // beyond the vector: its last code
    EXPECT_EQ(d.val("AMORT_LEVEL_PRINC"), 1.0);
    d.loan.pi_amort_type = 6; // LEVEL_PRINC, still within 12 months without amortisation
    d.loan.pi_noamort_mos = 12;
    EXPECT_EQ(d.val("AMORT_LEVEL_PRINC"), 0.0);
    d.loan.pi_noamort_mos = 0;
    EXPECT_EQ(d.val("AMORT_LEVEL_PRINC"), 1.0);
    d.serv.cmpiserv_amort_mix = nullptr;
}

TEST(LoanTerms, FixedAndAdjustableRateTerms)
{
    TermDeal d;
    d.loan.pi_coupon = 5.5; // net
    d.loan.pi_servfee = 0.5;
    // a fixed-rate loan: no ARM record
    EXPECT_EQ(d.val("NEXT_INT_RESET"), 999.0);
    EXPECT_EQ(d.val("RESET_CAP"), 0.0);
    EXPECT_EQ(d.val("INDEX_MULT"), 0.0);
    EXPECT_EQ(d.val("NETMARGIN"), 0.0);
    EXPECT_EQ(d.text("COUPON_TYPE"), "FIX");
    EXPECT_NEAR(d.val("SERVRATE"), 0.5, 1e-12);
    // an ARM loan without caps: unset caps are stored as 99999
    PI_ARM arm = {};
    arm.arm_indexno = 3;
    arm.arm_margin = 2.25;
    arm.arm_reset_cap = arm.arm_life_cap = arm.arm_reset_floor = arm.arm_life_floor = PI_NOT_SET_DBL;
    arm.arm_index_mult = 0;
    arm.arm_nmos_till_reset = PI_NOT_SET_INT;
    arm.arm_origrate = 4.75;
    d.loan.pi_armp = &arm;
    EXPECT_EQ(d.text("COUPON_TYPE"), "ARM");
    EXPECT_NEAR(d.val("RESET_CAP"), 99999.5, 1e-9);
    EXPECT_EQ(arm.arm_reset_cap, 99999.0);
    EXPECT_NEAR(d.val("LIFE_FLOOR"), 0.5, 1e-12);
    EXPECT_EQ(arm.arm_life_floor, 0.0);
    EXPECT_EQ(d.val("INDEX_MULT"), 1.0);
    EXPECT_EQ(d.val("NETMARGIN"), 2.25);
    EXPECT_EQ(d.val("ORIG_GROSSRATE"), 4.75);
    EXPECT_EQ(d.val("NEXT_INT_RESET"), 0.0);
    EXPECT_EQ(arm.arm_nmos_till_reset, 0);
    EXPECT_EQ(d.val("INT_RESET1"), 1.0);
    // a step-up loan (index number -1) has no adjustable terms
    arm.arm_indexno = -1;
    EXPECT_EQ(d.val("NEXT_INT_RESET"), 999.0);
    EXPECT_EQ(d.val("RESET_CAP"), 0.0);
    d.loan.pi_armp = nullptr;
}

} // namespace

namespace {

TEST(LoanStudent, TermsOfALoanNotBeingProjected)
{
    TermDeal d;
    PI_STL stl = {};
    stl.pistl_status = STL_IN_IBR;
    stl.pistl_nmon_to_repay = 24;
    stl.pistl_margin[STL_IN_IBR] = 2.5;
    stl.pistl_indextype[STL_IN_IBR] = 100000; // beyond every index
    stl.pistl_guar_pct1 = 97;
    stl.pistl_guar_pct2 = 98;
    d.serv.cmpiserv_stlp = &stl;
    auto call = [&](std::vector<double> a) { return cm_eval_loan_student(d.cmop, d.e, 13, a.data(), (int)a.size()); };
    auto word = [&](double v) { const char *w = parseval_num2qword(d.e, v); return std::string(w ? w : "(none)"); };
    EXPECT_EQ(word(call({0})), "IN_IBR");
    EXPECT_EQ(call({1}), 24.0);  // NMON_TO_REPAY: the repayment start month
    EXPECT_EQ(call({16}), 0.0);  // NMON_SINCE_REPAY: not negative
    EXPECT_EQ(call({5}), 2.5);   // MARGIN of the current status
    EXPECT_EQ(word(call({4})), "NA");
    EXPECT_EQ(call({14}), 97.0); // GUAR_PCT is GUAR_PRNPCT
    EXPECT_EQ(call({25}), 97.0);
    EXPECT_EQ(call({24}), 98.0);
    EXPECT_EQ(call({26}), 0.0);  // DESCR without a description: 0, not an empty text
    EXPECT_EQ(call({30, STL_REPAY}), 1.0);  // IN_STATUS REPAY counts IN_IBR
    EXPECT_EQ(call({30, 99}), 0.0);         // REPAY_EXCLUDE_IBR does not
    stl.pistl_status = STL_REPAY;
    EXPECT_EQ(call({30, 99}), 1.0);
    EXPECT_NE(d.trapped([&] { call({34}); }), 0);
    EXPECT_NE(d.msg().find("Bad LOAN_STUDENT() argument 34"), std::string::npos) << d.msg();
    d.serv.cmpiserv_stlp = nullptr;
    EXPECT_NE(d.trapped([&] { call({0}); }), 0);
    EXPECT_NE(d.msg().find(" LOAN_STUDENT() can be used only in student loan type collateral."), std::string::npos);
    // a deal parsed with placeholder collateral reads 0 for a loan of another kind
    d.cmop->cmo_topdeal_only_mark = 1;
    double v = -1;
    EXPECT_EQ(d.trapped([&] { v = call({33}); }), 0) << d.msg();
    EXPECT_EQ(v, 0.0);
    d.cmop->cmo_topdeal_only_mark = 0;
    d.cmop->cmo_cur_pip = nullptr;
    EXPECT_NE(d.trapped([&] { call({0}); }), 0);
    EXPECT_NE(d.msg().find(" LOAN_STUDENT() can be used only in collateral-context expressions."), std::string::npos);
}

// A student loan in period 30 of a run, whose terms start repaying at
// month 24 and whose work state is IN_IBR: the calculator's balance of
// 10,000 with 500 in the liquidation pipeline (10,200 and 400 at the
// period start), 300 of deferred interest of which the period added 40.
TEST(LoanStudent, ValuesOfAProjectedPeriod)
{
    TermDeal d;
    PI_STL stl = {};
    stl.pistl_status = STL_REPAY;
    stl.pistl_nmon_to_repay = 24;
    stl.pistl_nmon_to_reset = 9;
    stl.pistl_margin[STL_IN_IBR] = 2.5;
    stl.pistl_margin[STL_REPAY] = 1.5;
    stl.pistl_units = 4;
    STL_STCHG to_deferral = {nullptr, STL_DEFERRAL, 40};
    stl.pistl_wstl.wstl_changes = &to_deferral;
    STL_STATE &st = stl.stl_state;
    st.stl_status = STL_IN_IBR;
    st.stl_isp_pmt = 11, st.stl_sap_pmt = 12, st.stl_sap_accrued = 13, st.stl_isp_accrued = 14;
    st.stl_isp_new = 15, st.stl_sap_new = 16, st.stl_cons_fee_amt = 17, st.stl_repay_fee_amt = 18;
    st.stl_extra_amt = 19, st.stl_units_amt = 2.5, st.stl_sap_to_next_pay = 2;
    d.serv.cmpiserv_stlp = &stl;
    d.w.w_bal = 10000, d.w.w_def_pipeline = 500;
    d.wad.wad_bal = 10200, d.wad.wad_pipeline = 400;
    d.w.w_defint_bal = 300, d.w.w_defint_per = 40;
    d.w.w_rate_reset_cnt = 5;
    d.run(30);
    auto call = [&](std::vector<double> a) { return cm_eval_loan_student(d.cmop, d.e, 13, a.data(), (int)a.size()); };
    auto word = [&](double v) { const char *w = parseval_num2qword(d.e, v); return std::string(w ? w : "(none)"); };
    const struct {
        int sym;
        double expected;
    } rows[] = {
        {1, 0},                // NMON_TO_REPAY: 24 - 30, not negative
        {16, 6},               // NMON_SINCE_REPAY: 30 - 24
        {2, 5},                // NMON_TO_RESET: the calculator's count
        {5, 2.5},              // MARGIN of the state's status
        {7, 11}, {12, 12}, {13, 13}, {21, 14}, {22, 15}, {23, 16}, {29, 17}, {31, 18}, {32, 19},
        {33, 2.5},             // N_UNITS: the state's surviving units
        {11, 2},               // SAP_TO_NEXT_PAY: the state's
        {15, 300},             // ACCRUEDINT
        {17, 260},             // PREV_ACCRUEDINT: 300 - 40
        {18, 40},              // NEW_ACCRUEDINT
        {19, 10800},           // CURBAL_PLUS_ACCRUED: 10,000 + 500 + 300
        {20, 10860},           // PREVBAL_PLUS_ACCRUED: 10,200 + 400 + 260
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.sym);
        double v = -1;
        ASSERT_EQ(d.trapped([&] { v = call({(double)r.sym}); }), 0) << d.msg();
        EXPECT_DOUBLE_EQ(v, r.expected);
    }
    EXPECT_EQ(word(call({0})), "IN_IBR");
    // IN_STATUS: the current status, or the one in force at a month
    EXPECT_EQ(call({30, STL_REPAY}), 1.0);           // IN_IBR counts as REPAY
    EXPECT_EQ(call({30, STL_DEFERRAL}), 0.0);
    EXPECT_EQ(call({30, STL_DEFERRAL, 45}), 1.0);    // the change at month 40 is in force
    EXPECT_EQ(call({30, STL_DEFERRAL, 35}), 0.0);    // no change yet: the current status
    EXPECT_EQ(call({30, STL_REPAY, 35}), 1.0);
    // a status cohort's block reads the cohort's own state
    STL_COHORT cohort = {};
    cohort.stlc_state.stl_isp_pmt = 7;
    cohort.stlc_state.stl_status = STL_FORBEARANCE;
    cohort.stlc_mbp = &d.mb;
    st.stl_cohortp[1] = &cohort;
    EXPECT_EQ(call({7}), 7.0);
    EXPECT_EQ(word(call({0})), "FORBEARANCE");
    st.stl_cohortp[1] = nullptr;
    // before the first period the state has no status yet: the terms'
    d.run(0);
    EXPECT_EQ(word(call({0})), "REPAY");
    EXPECT_EQ(call({5}), 1.5);
    d.cmop->cmo_pool_mbp = nullptr;
    EXPECT_EQ(call({7}), 0.0);   // outside the run: no subsidy paid
    EXPECT_EQ(call({33}), 4.0);  // the terms' units
    d.serv.cmpiserv_stlp = nullptr;
}

// Reverse-mortgage terms: a scheduled payment of 700 for 120 months after
// an initial period of 12 months that pays 500 with a line of 40,000; MIP
// at 0.5 %, a claim amount of 300,000, a principal limit of 180,000 and a
// line of 60,000.
// The names of LOAN_RMTG by position.
const char *const kRmlNames[] = {"MIP_RATE",        "MIP_AMT",       "SCHED_PMT", "SCHED_PMT_TERM",
                                 "MAX_CLAIM_AMT",   "SERV_AMT",      "FHA_PUT",   "PRINCIPAL_LIMIT",
                                 "AVAILABLE_LOC",   "DRAW_AMT",      "INIT_PER_LEN"};

struct RmlDeal : TermDeal {
    PI_RML init = {}, rml = {};
    RML_RUN run_rec = {};
    RmlDeal()
    {
        init.rml_sched_pmt = 500, init.rml_avail_loc = 40000;
        rml.rml_type = 1, rml.rml_init_per_len = 12, rml.rml_sched_pmt_term = 120, rml.rml_sched_pmt = 700;
        rml.rml_mi_rate = 0.5, rml.rml_max_claim = 300000, rml.rml_principal_limit = 180000;
        rml.rml_avail_loc = 60000, rml.rml_initp = &init;
        serv.cmpiserv_rmlp = &rml;
        run_rec.rml_pirml = &rml;
    }
    ~RmlDeal() { serv.cmpiserv_rmlp = nullptr; }
    double rmtg(const char *name, int init_flag = 0)
    {
        int k = -1;
        for (int i = 0; i < (int)std::size(kRmlNames); i++)
            if (std::string(kRmlNames[i]) == name) k = i;
        double v = -1;
        EXPECT_EQ(trapped([&] { v = cmo_eval_loan_rml_symnames(cmop, e, init_flag, k); }), 0) << name << msg();
        return v;
    }
};

TEST(LoanRmtg, TermsOfALoanHeldAtHalfItsPrincipal)
{
    RmlDeal d;
    d.loan.pi_pct_princ = 50;
    const struct {
        const char *name;
        int init;
        double expected;
    } rows[] = {
        {"MIP_RATE", 0, 0.5},          // a rate: not scaled
        {"MIP_AMT", 0, 0},             // amounts of a projection: none before it
        {"SCHED_PMT", 0, 350},
        {"SCHED_PMT", 1, 250},         // the initial period's payment
        {"SCHED_PMT_TERM", 0, 120},    // a term: not scaled
        {"MAX_CLAIM_AMT", 0, 150000},
        {"SERV_AMT", 0, 0},
        {"FHA_PUT", 0, 0},
        {"PRINCIPAL_LIMIT", 0, 90000},
        {"AVAILABLE_LOC", 0, 30000},
        {"AVAILABLE_LOC", 1, 20000},   // the initial period's line
        {"DRAW_AMT", 0, 0},
        {"INIT_PER_LEN", 0, 12},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.name) + (r.init ? " INIT" : ""));
        EXPECT_EQ(d.rmtg(r.name, r.init), r.expected);
    }
    // the whole principal: unscaled; INIT without initial terms reads the loan's
    d.loan.pi_pct_princ = 100;
    d.rml.rml_initp = nullptr;
    EXPECT_EQ(d.rmtg("PRINCIPAL_LIMIT"), 180000.0);
    EXPECT_EQ(d.rmtg("SCHED_PMT", 1), 700.0);
    EXPECT_EQ(d.rmtg("AVAILABLE_LOC", 1), 60000.0);
}

// The amounts the loan step keeps for the period, with the run scaling the
// loan's cash flows to a principal fraction of 0.5.
TEST(LoanRmtg, AmountsOfAProjectedPeriod)
{
    RmlDeal d;
    d.loan.pi_pct_princ = 80; // not read in a run
    RML_RUN &r = d.run_rec;
    r.rml_mip_amt = 120, r.rml_sched_pmt_amt = 650, r.rml_max_claim_amt = 290000, r.rml_serv_amt = 30;
    r.rml_fha_put_amt = 5000, r.rml_principal_limit_amt = 170000, r.rml_available_loc_amt = 55000;
    r.rml_avail_init = -1, r.rml_draw_amt = 2000;
    d.wad.wad_rmlp = &r;
    d.w.w_scale_cf = 1, d.w.w_prin_frac = 0.5;
    d.run(4);
    const struct {
        const char *name;
        int init;
        double expected;
    } rows[] = {
        {"MIP_RATE", 0, 0.5},        {"MIP_AMT", 0, 60},          {"SCHED_PMT", 0, 325},
        {"SCHED_PMT", 1, 325},       {"SCHED_PMT_TERM", 0, 120},  {"MAX_CLAIM_AMT", 0, 145000},
        {"SERV_AMT", 0, 15},         {"FHA_PUT", 0, 2500},        {"PRINCIPAL_LIMIT", 0, 85000},
        {"AVAILABLE_LOC", 0, 27500},
        {"AVAILABLE_LOC", 1, 27500}, // an unlimited (negative) initial line: the line itself
        {"DRAW_AMT", 0, 1000},       {"INIT_PER_LEN", 0, 12},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.name) + (row.init ? " INIT" : ""));
        EXPECT_EQ(d.rmtg(row.name, row.init), row.expected);
    }
    r.rml_avail_init = 10000;
    EXPECT_EQ(d.rmtg("AVAILABLE_LOC", 1), 5000.0);
    r.rml_avail_init = 0;                            // used up: 0, not the line
    EXPECT_EQ(d.rmtg("AVAILABLE_LOC", 1), 0.0);
    d.w.w_scale_cf = 0;                              // the run does not scale the loan
    EXPECT_EQ(d.rmtg("DRAW_AMT"), 2000.0);
    d.wad.wad_rmlp = nullptr;
}

TEST(LoanRmtg, RefusalsAndTheFunctionCallback)
{
    RmlDeal d;
    double v = -1;
    EXPECT_NE(d.trapped([&] { v = cmo_eval_loan_rml_symnames(d.cmop, d.e, 0, 11); }), 0);
    EXPECT_NE(d.msg().find("Bad LOAN_RMTG() argument 11"), std::string::npos) << d.msg();
    // the formula binds INIT and the name; the callback hands both on
    d.loan.pi_pct_princ = 50;
    for (const auto &[text, expected] : {std::pair<const char *, double>{"LOAN_RMTG(INIT, \"AVAILABLE_LOC\")", 20000},
                                         {"LOAN_RMTG(\"AVAILABLE_LOC\")", 30000},
                                         {"LOAN_RMTG(\"MIP_RATE\")", 0.5}}) {
        SCOPED_TRACE(text);
        testsupport::FormulaDeal::Parse p = d.parse(text);
        ASSERT_EQ(p.jump, 0) << d.msg();
        EXPECT_EQ(d.trapped([&] { v = cm_eval_expr(d.cmop, p.exprp); }), 0) << d.msg();
        EXPECT_EQ(v, expected);
        d.release(p);
    }
    // a loan of another kind, and no current loan
    d.serv.cmpiserv_rmlp = nullptr;
    EXPECT_NE(d.trapped([&] { cmo_eval_loan_rml_symnames(d.cmop, d.e, 0, 0); }), 0);
    EXPECT_NE(d.msg().find(" LOAN_RMTG() can be used only in reverse mortgage loan type collateral."),
              std::string::npos) << d.msg();
    d.cmop->cmo_topdeal_only_mark = 1;
    for (const char *name : kRmlNames) EXPECT_EQ(d.rmtg(name), 0.0);
    d.cmop->cmo_topdeal_only_mark = 0;
    d.serv.cmpiserv_rmlp = &d.rml;
    d.cmop->cmo_cur_pip = nullptr;
    EXPECT_NE(d.trapped([&] { cmo_eval_loan_rml_symnames(d.cmop, d.e, 0, 0); }), 0);
    EXPECT_NE(d.msg().find(" LOAN_RMTG() can be used only in collateral-context expressions."), std::string::npos)
        << d.msg();
}

TEST(LoanArrearage, StaticBalanceAndRefusals)
{
    TermDeal d;
    auto call = [&](double sym) { return cm_eval_loan_arrearage(d.cmop, 14, &sym, 1); };
    EXPECT_EQ(call(0), 0.0); // no arrearage record
    PI_ARREARAGE arr = {};
    arr.arrear_curbal = 90;
    d.serv.cmpiserv_arrearagep = &arr;
    EXPECT_EQ(call(0), 90.0);
    EXPECT_EQ(call(1), 90.0);
    EXPECT_EQ(call(6), 0.0);
    EXPECT_NE(d.trapped([&] { call(7); }), 0);
    EXPECT_NE(d.msg().find("Bad LOAN_ARREARAGE() argument 7"), std::string::npos) << d.msg();
    d.serv.cmpiserv_arrearagep = nullptr;
}

// The arrearage of a projected period: 800 left after the period paid 50,
// prepaid 30 and released 40 of defaulted units, of which 25 was
// recovered; 105 collected in all, 920 = 800 + 50 + 30 + 40 at the start.
TEST(LoanArrearage, AmountsOfAProjectedPeriod)
{
    TermDeal d;
    auto call = [&](double sym) { return cm_eval_loan_arrearage(d.cmop, 14, &sym, 1); };
    PI_ARREARAGE decl = {};
    decl.arrear_curbal = 90;
    d.serv.cmpiserv_arrearagep = &decl;
    ARREARAGE run = {};
    run.arr_total_bal = 800;
    run.arr_cash = 50;
    run.arr_prepaid_amt = 30;
    run.arr_released_amt = 40;
    run.arr_recovery = 25;
    run.arr_total_cash = 50 + 30 + 25;
    d.wad.wad_arrearsp = &run;
    d.run(3);
    const double expected[] = {800, 920, 50, 30, 40, 25, 105}; // CURBAL .. TOT_PMT
    for (int sym = 0; sym <= 6; sym++) {
        SCOPED_TRACE(sym);
        double v = -1;
        ASSERT_EQ(d.trapped([&] { v = call(sym); }), 0) << d.msg();
        EXPECT_EQ(v, expected[sym]);
    }
    // a block that projects no loan (no per-loan record): the declaration
    d.w.w_wadp = nullptr;
    EXPECT_EQ(call(1), 90.0);
    EXPECT_EQ(call(2), 0.0);
    d.w.w_wadp = &d.wad;
    // a projected loan whose record its first step has not started yet:
    // the declared balance, nothing paid
    d.wad.wad_arrearsp = nullptr;
    const double before[] = {90, 90, 0, 0, 0, 0, 0};
    for (int sym = 0; sym <= 6; sym++) {
        SCOPED_TRACE(sym);
        double v = -1;
        ASSERT_EQ(d.trapped([&] { v = call(sym); }), 0) << d.msg();
        EXPECT_EQ(v, before[sym]);
    }
    d.serv.cmpiserv_arrearagep = nullptr;
}

} // namespace

namespace {

TEST(LoanTerms, TopDealNamesOfATopDealLoanAndOfAChildLoan)
{
    TermDeal d;
    // a loan of the top deal itself backs no top-deal loans
    EXPECT_EQ(d.val("TOPDEAL_I"), 0.0);
    EXPECT_EQ(d.args("TOPDEAL_GROUPNO", {2}), 0.0);
    EXPECT_EQ(d.args("IN_TOPDEAL_GROUPNO_LIST", {0, 1}), 0.0);
    // a child deal's loan asks the interface which top-deal loans it backs:
    // a loan that names no deal handle backs none
    auto *q = static_cast<QELM *>(calloc(1, sizeof(QELM)));
    q->qelm_magic = QELM_MAGIC;
    q->qelm_cmop = d.cmop;
    qelm_setup_qelm_defaults(q, d.cmop);
    q->qelm_return_if_error = 1;
    QELM *saved_q = d.cmop->cmo_assoc_qelmp;
    CMO *saved_parent = d.cmop->cmo_parent_cmop;
    d.cmop->cmo_assoc_qelmp = q;
    d.cmop->cmo_parent_cmop = d.cmop;
    d.loan.pi_qelmp = nullptr;
    double v = -1.0;
    EXPECT_EQ(d.trapped([&] { v = d.val("TOPDEAL_I"); }), 0) << d.msg();
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(d.trapped([&] { v = d.args("TOPDEAL_GROUPNO", {2}); }), 0) << d.msg();
    EXPECT_EQ(v, 0.0);
    d.cmop->cmo_assoc_qelmp = saved_q;
    d.cmop->cmo_parent_cmop = saved_parent;
    free(q);
}

} // namespace

namespace {

TEST(LoanTerms, IndexNamesMarginsAndStages)
{
    TermDeal d; // error-checking level 12
    d.loan.pi_coupon = 5.5;
    d.loan.pi_servfee = 0.25;
    EXPECT_EQ(d.text("INDEXNAME"), "NA"); // no ARM record
    PI_ARM first = {}, second = {};
    first.arm_indexno = ARM_INDEX_NOT_SET;
    first.arm_next = &second;
    second.arm_start_month = 60;
    second.arm_indexno = 0;
    snprintf(second.arm_index_subname, sizeof second.arm_index_subname, "SUB1");
    d.loan.pi_armp = &first;
    d.loan.pi_wala_raw = 10;
    EXPECT_EQ(d.text("INDEXNAME"), "NA");
    EXPECT_EQ(first.arm_indexno, ARM_INDEX_DUMMY) << "no index given is stored as -999";
    EXPECT_EQ(d.val("NEXTARM_MO"), 0.0);
    EXPECT_EQ(d.args("NEXTARM_MO", {1}), 60.0);
    EXPECT_EQ(d.args("NEXTARM_MO", {2}), 0.0);
    d.loan.pi_wala_raw = 61; // the second record is in force
    const CMOENV *envp = cm_cmoenvp(d.cmop);
    ASSERT_NE(envp->cmoenv_index_names, nullptr);
    EXPECT_EQ(d.text("INDEXNAME"), envp->cmoenv_index_names[0]);
    EXPECT_EQ(d.text("INDEXSUBNAME"), "SUB1");
    second.arm_margin = 2.0;
    EXPECT_NEAR(d.val("GROSSMARGIN"), 2.25, 1e-12); // net margin + servicing fee
    // a step-up record: the margin is refused at level 12, 0 below it
    second.arm_indexno = -1;
    second.arm_indexval[0] = 3.1;
    EXPECT_NE(d.trapped([&] { d.val("GROSSMARGIN"); }), 0);
    EXPECT_NE(d.msg().find("Step up loans have invalid margin values but loan"), std::string::npos) << d.msg();
    d.set_level(10);
    EXPECT_EQ(d.val("GROSSMARGIN"), 0.0);
    EXPECT_EQ(d.val("INDEXVAL"), 3.1) << "an index number of -1 keeps the record's index value";
    EXPECT_NEAR(d.val("ARM_PREMOD_NETRATE"), 5.5, 1e-12); // static: NETRATE
    // in a projection the index values and the teaser mark are the
    // calculator's, and an unmodified loan's coupon is its premodification one
    d.run(1);
    d.w.w_arm_index = 4.25;
    d.w.w_arm_prev_index = 4.0;
    d.w.w_arm_first_flag = 1;
    second.arm_indexno = 3;
    EXPECT_EQ(d.val("INDEXVAL"), 4.25);
    EXPECT_EQ(d.val("PREV_INDEXVAL"), 4.0);
    EXPECT_EQ(d.val("TEASER"), 1.0);
    EXPECT_EQ(d.val("ARM_PREMOD_NETRATE"), d.val("NETRATE"));
    // a margin left to the loan's margin formula is evaluated once and kept
    d.w.w_wadp = nullptr;
    d.serv.cmpiserv_expr_netmargin = cm_pars_expr_str(d.cmop, "1.5");
    ASSERT_TRUE(d.serv.cmpiserv_expr_netmargin);
    second.arm_margin = -1e20;
    EXPECT_NEAR(d.val("NETMARGIN"), 1.5, 1e-12);
    EXPECT_EQ(second.arm_margin, 1.5);
    free_expr_unlink(d.serv.cmpiserv_expr_netmargin);
    d.serv.cmpiserv_expr_netmargin = nullptr;
    d.loan.pi_armp = nullptr;
}

} // namespace

namespace {

// The loan's pay date in the calculator's period: the collateral pay date
// of the period on the loan's payment day, in the month before when that
// day comes after the collateral's (pay dates on the 25th here).
TEST(LoanValues, PayDateOfThePeriod)
{
    LoanDeal d;
    d.cmop->cmo_latest_coll_paydate = 20200125;
    d.cmop->cmo_coll_day = 25;
    EXPECT_EQ(d.val("PAYDATE"), 20200101.0) << "static: period 0, payment day 1 without attributes";
    LOANATTR la = {};
    la.loanattr_pay_day = 10;
    d.loan.pi_loanattrp = &la;
    d.run(3);
    EXPECT_EQ(d.val("PAYDATE"), 20200410.0);
    la.loanattr_pay_day = 28;
    EXPECT_EQ(d.val("PAYDATE"), 20200328.0);
    la.loanattr_pay_day = 0; // counts as 1
    EXPECT_EQ(d.val("PAYDATE"), 20200401.0);
    d.loan.pi_loanattrp = nullptr;
}

// Bad arguments of a run's LOAN() calls, with the message of each.
TEST(LoanValues, BadArgumentsInARun)
{
    TermDeal d;
    d.run(2);
    double xrs[10] = {0.2, 0.5, 0.3};
    d.loan.pi_xrs_frac = xrs;
    const int xrs_frac = cm_pool_symno("XRS_FRAC"), indexname = cm_pool_symno("INDEXNAME");
    const struct {
        int sym;
        std::vector<double> args;
        bool loan;
        const char *msg;
    } rows[] = {
        {xrs_frac, {0}, true, "XRS ordinal out of range"},
        {xrs_frac, {11}, true, "XRS ordinal out of range"},
        {LS_SIMPLE_END, {}, true, "Bad LOAN()/POOL() argument 58"},
        {CMO_N_POOL_SYMNAMES, {}, true, "Bad LOAN()/POOL() argument 185"},
        {-1, {}, true, "Bad LOAN()/POOL() argument -1"},
        {indexname, {9632, 99}, true, "CMOSYMBL: bad argument expression# 99"},
        {LS_CURBAL, {}, false, "LOAN(\"CURBAL\") can be used only in collateral-context expressions."},
        {cm_pool_symno("CPR"), {}, false, "LOAN(\"CPR\") can be used only in collateral-context expressions."},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.msg);
        d.cmop->cmo_cur_pip = r.loan ? &d.loan : nullptr;
        std::vector<double> a = r.args;
        EXPECT_NE(d.trapped([&] {
            cmo_eval_pool_symnames(d.cmop, d.e, kFcnLoan, 0, r.sym, a.data(), (int)a.size());
        }),
                  0);
        EXPECT_NE(d.msg().find(r.msg), std::string::npos) << d.msg();
    }
    d.cmop->cmo_cur_pip = &d.loan;
    EXPECT_EQ(d.args("XRS_FRAC", {3}), 0.3);
    d.loan.pi_xrs_frac = nullptr;
}

} // namespace

namespace {

// A closing-schedule case of a loan-level deal: DAYCOUNT and ACCRUAL_DAYS
// read the deal's own collateral entry of the loan (same identifier), and
// a run's accrual days come from the first-accrual terms (mode 3: the
// days of period p, 1e-20 at p 0; mode 1 by loan month) or else from the
// loan's own day count between pay dates (ACTUAL360 over the month before
// 2020-03-25: 29 days), not from the calculator's vector.
TEST(LoanValues, CalendarOfAClosingScheduleCase)
{
    TermDeal d;
    POOL_INFO own = {};
    CMO_PISERV_INFO own_serv = {};
    snprintf(d.loan.pi_pnum, sizeof d.loan.pi_pnum, "L1");
    snprintf(own.pi_pnum, sizeof own.pi_pnum, "L1");
    own.pi_servp = &own_serv;
    DAYCOUNT act365 = {}, act360 = {};
    act365.daycount_method = 2;
    act360.daycount_method = 1;
    own_serv.cmpiserv_daycountp = &act365;
    d.serv.cmpiserv_daycountp = &act360;
    POOL_INFO *saved_list = d.cmop->cmo_mpip;
    d.cmop->cmo_mpip = &own;
    EXPECT_EQ(d.text("DAYCOUNT"), "ACTUAL360") << "not a closing-schedule case: the loan's own";
    d.cmop->cmo_closing_sched_case_12 = 1;
    d.cmop->cmo_real_collat = 1;
    EXPECT_EQ(d.text("DAYCOUNT"), "ACTUAL365") << "the deal's own entry";
    snprintf(own.pi_pnum, sizeof own.pi_pnum, "L2");
    EXPECT_EQ(d.text("DAYCOUNT"), "ACTUAL360") << "no entry of that identifier";
    snprintf(own.pi_pnum, sizeof own.pi_pnum, "L1");
    own_serv.cmpiserv_freq_mos = 3;
    EXPECT_EQ(d.val("ACCRUAL_DAYS"), 90.0) << "static: the entry's quarterly terms";
    own_serv.cmpiserv_freq_mos = 0;

    d.run(1);
    double vdays[] = {0, 99, 99};
    d.mb.mb_vaccrual = vdays;
    LOANATTR la = {};
    la.loanattr_accrual_mode = 3;
    la.loanattr_accrual_days[1] = 31;
    own.pi_loanattrp = &la;
    EXPECT_EQ(d.val("ACCRUAL_DAYS"), 31.0);
    d.run(0);
    EXPECT_EQ(d.val("ACCRUAL_DAYS"), 1e-20);
    la.loanattr_accrual_mode = 1; // by loan month: the loan is 2 months old in period 0
    own.pi_wala_raw = 2;
    la.loanattr_accrual_days[2] = 27;
    EXPECT_EQ(d.val("ACCRUAL_DAYS"), 27.0);
    // past the first-accrual terms: the own entry's day count between pay dates
    la.loanattr_accrual_mode = 0;
    la.loanattr_pay_day = 25;
    d.cmop->cmo_curdate = 20200325;
    d.cmop->cmo_coll_day = 25;
    d.cmop->cmo_latest_coll_paydate = 20200125;
    own_serv.cmpiserv_daycountp = &act360;
    EXPECT_EQ(d.val("ACCRUAL_DAYS"), 29.0);
    own.pi_loanattrp = nullptr;
    d.cmop->cmo_closing_sched_case_12 = 0;
    d.cmop->cmo_real_collat = 0;
    d.cmop->cmo_mpip = saved_list;
}

// Run values kept by the calculator's per-loan record and the asset
// records: the coupon before the rate modifications of the last reset
// (none without a modification: the current coupon), the interest-reset
// mark of the period, the principal-shortfall paybacks paid as interest of
// an asset whose child tranche pays them so (the period's recovery), the
// interest-shortfall protection a swap asset carries, and NSINTS (0
// without a host collateral override).
TEST(LoanValues, PremodificationResetShortfallAndSwapValuesOfARun)
{
    TermDeal d;
    d.loan.pi_coupon = 5.5;
    d.loan.pi_servfee = 0.25;
    PI_ARM arm = {};
    arm.arm_indexno = 3;
    arm.arm_nmos_till_reset = 4;
    d.loan.pi_armp = &arm;
    EXPECT_EQ(d.val("INT_RESET1"), 0.0) << "static: 4 months to the reset";
    d.run(2);
    d.w.w_grossrate = 4.0;
    d.w.w_servrate = 0.25;
    const double gross = d.val("GROSSRATE"), net = d.val("NETRATE");
    EXPECT_EQ(d.val("ARM_PREMOD_GROSSRATE"), gross);
    EXPECT_EQ(d.val("ARM_PREMOD_NETRATE"), net);
    d.wad.wad_premod = 1;
    d.wad.wad_premod_grossrate = 6.5;
    d.wad.wad_premod_servfee = 0.25;
    EXPECT_EQ(d.val("ARM_PREMOD_GROSSRATE"), 6.5);
    EXPECT_EQ(d.val("ARM_PREMOD_NETRATE"), 6.25);
    EXPECT_EQ(d.val("INT_RESET1"), 0.0);
    d.wad.wad_int_reset = 1;
    EXPECT_EQ(d.val("INT_RESET1"), 1.0);
    d.loan.pi_armp = nullptr;
    EXPECT_EQ(d.val("INT_RESET1"), 0.0) << "no ARM terms";

    double rec[] = {0, 0, 42.5, 0};
    d.mb.mb_vrecovprincipal = rec;
    d.cmop->cmo_wl_marker = 1;
    EXPECT_EQ(d.val("PRINCSHORT_PAYBACK_AS_INT"), 0.0);
    d.serv.cmpiserv_flags2 |= 0x4; // set by the collateral link
    EXPECT_EQ(d.val("PRINCSHORT_PAYBACK_AS_INT"), 42.5);
    EXPECT_EQ(d.val("PRINCSHORT_PAYBACK_AS_INT"), d.val("RECOVER"));

    PI_CDS cds = {};
    cds.cds_carried = 310.25;
    d.loan.pi_agency = 91; // CDS
    EXPECT_EQ(d.val("INTSHORT_ACCUM"), 0.0) << "no swap record";
    d.serv.cmpiserv_cdsp = &cds;
    EXPECT_EQ(d.val("INTSHORT_ACCUM"), 0.0) << "no interest-shortfall protection";
    cds.cds_intshort = 1;
    EXPECT_EQ(d.val("INTSHORT_ACCUM"), 310.25);
    d.serv.cmpiserv_cdsp = nullptr;
    d.loan.pi_agency = 0;
    EXPECT_EQ(d.val("NSINTS"), 0.0);
    d.cmop->cmo_override_coll_remterm = 12; // the host gave collateral flows
    EXPECT_EQ(d.val("NSINTS"), 0.0) << "the host's flows carry no shortfall vectors";
    d.cmop->cmo_override_coll_remterm = 0;
}

} // namespace

namespace {

// Bad LOAN() calls in a deal formula are refused when the formula is read,
// each with its message: a name the table does not have, and an XRS band
// ordinal outside 1 .. 10.
TEST(LoanValues, BadNamesAndBandOrdinalsInAFormula)
{
    const struct {
        const char *text, *msg;
    } rows[] = {
        {"LOAN(\"NO_SUCH_NAME\")", "Incorrect syntax at \"NO_SUCH_NAME\")\". Not a valid keyword"},
        {"LOAN(\"XRS_FRAC\", 11)", "XRS ordinal 11 out of range: allowable range is 1 to QELM_MAX_GROUP_XRS=10"},
        {"LOAN(\"XRS_FRAC\", 0)", "XRS ordinal 0 out of range: allowable range is 1 to QELM_MAX_GROUP_XRS=10"},
        {"LOAN_RMTG(\"MIP\")", "Incorrect syntax at \"MIP\")\". Not a valid keyword"},
        {"LOAN_RMTG(INIT, \"NO_SUCH_NAME\")", "Incorrect syntax at \"NO_SUCH_NAME\")\". Not a valid keyword"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        testsupport::FormulaDeal d("", 12);
        testsupport::FormulaDeal::Parse p = d.parse(r.text);
        EXPECT_NE(p.jump, 0);
        EXPECT_NE(d.msg().find(r.msg), std::string::npos) << d.msg();
        d.release(p);
    }
}

} // namespace
