// A loan's coupon rate from its contract terms (rates resolved once from
// the servicing record's formulas, the rates before modification) and for
// the period its calculator projects; the lease values of a whole-business
// asset; the class argument of class functions; a loan's age at parse; the
// weighted-average pool callbacks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "formula/parseval_int.h"
#include "engine/lang/cmopars.h"
#include "engine/symbols/cmosymbl.h"
#include "support/formula_deal.h"

namespace {

// With no calculator block and no work area passed, the rate comes from the contract terms. The
// fifth argument picks the net (0) or gross (1) rate, the sixth asks for the rate before
// modification.
TEST(PoolRate, ContractRatesAreResolvedOnceAndNotFloored)
{
    testsupport::FormulaDeal d;
    POOL_INFO loan = {};
    // -1e20 marks a rate as not yet resolved. A zeroed field would count as a resolved rate of 0,
    // so both fields have to be set by hand before the first call.
    loan.pi_coupon = loan.pi_servfee = -1e20;
    EXPECT_EQ(cm_eval_pool_rate(d.cmop, &loan, nullptr, nullptr, 0, 0), 0.0);
    EXPECT_EQ(loan.pi_coupon, 0.0) << "no formula: 0 is stored";

    CMO_PISERV_INFO serv = {};
    serv.piserv_expr_grossrate = cm_pars_expr_str(d.cmop, "5");
    // A negative servicing rate shows that nothing is floored here: with a floor at 0 the gross
    // rate would be 5, not 4.75.
    serv.cmpiserv_expr_servfee = cm_pars_expr_str(d.cmop, "0-0.25");
    POOL_INFO loan2 = {};
    loan2.pi_coupon = loan2.pi_servfee = -1e20;
    loan2.pi_servp = &serv;
    EXPECT_EQ(cm_eval_pool_rate(d.cmop, &loan2, nullptr, nullptr, 1, 0), 4.75) << "net 5 + servicing -0.25";
    EXPECT_EQ(loan2.pi_coupon, 5.0);
    EXPECT_EQ(loan2.pi_servfee, -0.25);
    // The formula still says 5, so getting 3 back proves that it is not evaluated a second time.
    loan2.pi_coupon = 3; // resolved rates are read as stored
    EXPECT_EQ(cm_eval_pool_rate(d.cmop, &loan2, nullptr, nullptr, 0, 0), 3.0);

    // Before modification: the old net coupon plus the old servicing rate,
    // less the loan's servicing rate.
    POOL_INFO unmod = {};
    unmod.pi_coupon = 6;
    unmod.pi_servfee = 0.5;
    serv.cmpiserv_unmod_pip = &unmod;
    // Net is 6 + 0.5 - (-0.25) = 6.75. Gross adds the loan's own -0.25 back and so returns to the
    // old gross rate, 6.5.
    EXPECT_EQ(cm_eval_pool_rate(d.cmop, &loan2, nullptr, nullptr, 0, 1), 6.5 + 0.25);
    EXPECT_EQ(cm_eval_pool_rate(d.cmop, &loan2, nullptr, nullptr, 1, 1), 6.5);
    unmod.pi_coupon = -1e20; // not set: the loan's own rates
    EXPECT_EQ(cm_eval_pool_rate(d.cmop, &loan2, nullptr, nullptr, 0, 1), 3.0);
    // The record is a local that merely points to the parsed expressions, so the test frees them
    // itself, after the last call that could read them.
    free_expr_unlink(serv.piserv_expr_grossrate);
    free_expr_unlink(serv.cmpiserv_expr_servfee);
}

// Given a block and a work area, the rate is built from the work area's gross and servicing rates
// for the period, and the loan's stored coupon plays no part.
TEST(PoolRate, PeriodRatesAreFlooredBeforeTheServicingRate)
{
    testsupport::FormulaDeal d;
    POOL_INFO loan = {};
    MB mb = {};
    MB_WORK w = {};
    WAD wad = {};
    w.w_per = 2;
    w.w_grossrate = 6;
    w.w_servrate = 0.5;
    EXPECT_EQ(cm_eval_pool_rate(d.cmop, &loan, &mb, &w, 1, 0), 6.0);
    EXPECT_EQ(cm_eval_pool_rate(d.cmop, &loan, &mb, &w, 0, 0), 5.5);
    w.w_wadp = &wad;
    // The deduction applies to both forms: 6 - 1 = 5 for the current rate, and 6 - 1 + 2 = 7
    // before modification.
    wad.wad_int_reduce_rate = 1;
    wad.wad_rate_cut = 2;
    EXPECT_EQ(cm_eval_pool_rate(d.cmop, &loan, &mb, &w, 1, 0), 5.0) << "less the deduction";
    EXPECT_EQ(cm_eval_pool_rate(d.cmop, &loan, &mb, &w, 1, 1), 7.0) << "before modification: the cut added back";
    // 6 - 8 = -2 is floored to 0 first, and the net rate then takes off 0.5. Flooring last would
    // give 0 instead of -0.5.
    wad.wad_int_reduce_rate = 8;
    EXPECT_EQ(cm_eval_pool_rate(d.cmop, &loan, &mb, &w, 1, 0), 0.0);
    EXPECT_EQ(cm_eval_pool_rate(d.cmop, &loan, &mb, &w, 0, 0), -0.5) << "floored, then the servicing rate";

    // An asset backed by a child deal reads the calculator's coupon vector.
    CMO child = {};
    // The vector is indexed by period, so period 2 reads 4.2. That value is returned as it stands:
    // the net and before-modification arguments and the deduction of 8 still in force do not
    // change it.
    double coupons[] = {0, 4.1, 4.2, 4.3};
    mb.mb_vcoupon = coupons;
    loan.pi_cmop = &child;
    EXPECT_EQ(cm_eval_pool_rate(d.cmop, &loan, &mb, &w, 0, 0), 4.2);
    EXPECT_EQ(cm_eval_pool_rate(d.cmop, &loan, &mb, &w, 1, 1), 4.2);
    mb.mb_vcoupon = nullptr;
    EXPECT_EQ(cm_eval_pool_rate(d.cmop, &loan, &mb, &w, 1, 0), 0.0) << "no vector: 0";
    // A marker asset reads the vector only when the host serves it.
    mb.mb_vcoupon = coupons;
    // The marker is the address of the loan's own pi_pnum stored in pi_cmop. It is not a deal and
    // must not be read as one; comparing the pointers tells it from a real child.
    loan.pi_cmop = (CMO *)(void *)loan.pi_pnum;
    // With the deduction of 8 left in place the calculated rate would be 0; clearing it makes the
    // 6.0 of the work area distinct from the vector's 4.2.
    wad.wad_int_reduce_rate = 0;
    EXPECT_EQ(cm_eval_pool_rate(d.cmop, &loan, &mb, &w, 1, 0), 6.0);
    // Being served by the host is set up in three parts: a ready override record, the loan's
    // internal record leading to it, and the flag on the deal.
    PI_OVRD_ASSET ovrd = {};
    ovrd.ovrd_ready = 1;
    CMO_PI_INTERNAL internal = {};
    internal.piinternal_ovrdp = &ovrd;
    loan.pi_internalp = &internal;
    d.cmop->cmo_tree_has_ovrd_assets = 1;
    EXPECT_EQ(cm_eval_pool_rate(d.cmop, &loan, &mb, &w, 1, 0), 4.2);
    loan.pi_cmop = nullptr;
    EXPECT_EQ(cm_eval_pool_rate(d.cmop, &loan, &mb, &w, 1, 0), 6.0) << "a plain host-served loan of another kind";
    // Without a pi_cmop the category decides: 13 reads the vector, while the zeroed category just
    // above did not.
    loan.pi_category = 13;
    EXPECT_EQ(cm_eval_pool_rate(d.cmop, &loan, &mb, &w, 1, 0), 4.2);
    d.cmop->cmo_tree_has_ovrd_assets = 0;
    loan.pi_internalp = nullptr;
}

// One asset with two incomes: RENT of kind 2, the lease kind, and FEES of kind 1. The records are
// members linked by address, so an instance must stay where it was built.
struct LeaseDeal : testsupport::FormulaDeal {
    POOL_INFO loan = {};
    CMO_PISERV_INFO serv = {};
    PI_WB wb = {};
    PI_WB_INCOME rent = {}, other = {};
    PI_WB_LEASE first = {}, gap = {}, second = {};
    LeaseDeal()
    {
        snprintf(loan.pi_pnum, sizeof loan.pi_pnum, "%s", "W1");
        loan.pi_servp = &serv;
        serv.cmpiserv_wbp = &wb;
        wb.wb_incomes = &rent;
        rent.inc_kind = 2;
        rent.inc_name = const_cast<char *>("RENT");
        rent.inc_leases = &first;
        rent.inc_next = &other;
        other.inc_kind = 1;
        other.inc_name = const_cast<char *>("FEES");
        // Positional values: next lease, full term 60, remaining term 12, off term 6, and further
        // on the rent of 1500. A change to the field order of PI_WB_LEASE would shift them.
        first = {&gap, 60, 12, 6, 0, 1500.0, nullptr, nullptr, 0, 0, 0.0, nullptr, nullptr, 0};
        gap.lease_next = &second; // full term 0: passed over
        second = {nullptr, 36, 36, 3, 0, 1800.0, nullptr, nullptr, 0, 0, 0.0, nullptr, nullptr, 0};
        // The lease functions take no asset argument; they work on the deal's current loan.
        cmop->cmo_cur_pip = &loan;
    }
    // This body runs before the members and the base deal are destroyed, so the deal's teardown
    // never sees a pointer to a dead loan.
    ~LeaseDeal() { cmop->cmo_cur_pip = nullptr; }
    // A null name asks for the asset's one lease income; next = 1 asks for the lease after the
    // current one.
    double lease(const char *name, int selector, int next = 0) { return cm_eval_asset_lease_fcn(cmop, name, selector, next); }
};

TEST(AssetLease, StaticTermsAndTheNextLease)
{
    LeaseDeal d;
    // By selector: in lease, remaining term, remaining plus off term (12 + 6 = 18), full term, off
    // term, rent.
    const double want[] = {1, 12, 18, 60, 6, 1500};
    for (int s = 0; s <= 5; s++) EXPECT_EQ(d.lease(nullptr, s), want[s]) << s;
    EXPECT_EQ(d.lease("RENT", 1), 12.0);
    EXPECT_EQ(d.lease(nullptr, 9), 0.0) << "an unknown selector";
    // A negative remaining term means the lease is over, so selector 0 turns to 0.
    d.first.lease_remterm = -1;
    EXPECT_EQ(d.lease(nullptr, 0), 0.0);
    // The next lease has not begun: it is not in lease and pays 0 despite its rent of 1800. Its
    // remaining term is the full 36, and selector 2 gives the off term alone, 3 and not 39.
    const double next[] = {0, 36, 3, 36, 3, 0};
    for (int s = 0; s <= 5; s++) EXPECT_EQ(d.lease(nullptr, s, 1), next[s]) << s;
    // For a next lease selector 1 reads the full term, so falling back to the first lease gives
    // 60, not its remaining term of -1.
    d.first.lease_next = nullptr;
    EXPECT_EQ(d.lease(nullptr, 1, 1), 60.0) << "no later lease: the current one";
}

// During a run the lease in force (as the period-end step moved it) is read
// against the block's current period. Expected values by the definitions:
// the lease in force ends at E = 20 with an off term of 3 and a rent of
// 1800; the survival factor at the start of the period is 0.8.
TEST(AssetLease, TheLeaseInForceDuringARun)
{
    LeaseDeal d;
    MB mb = {};
    MB_WORK w = {};
    WAD wad = {};
    // The rent is scaled by survival: 1800 x 0.8 = 1440 in each row below.
    wad.wad_bal_mult = 0.8;
    w.w_wadp = &wad;
    mb.mb_workp = &w;
    d.cmop->cmo_pool_mbp = &mb;
    d.rent.inc_cur_lease = &d.second;
    d.second.lease_end_per = 20;
    d.second.lease_pmt = 1800.0;
    struct Row {
        int p;
        double want[6]; // IN_LEASE, REMTERM, REMOFFTERM, ORIGTERM, OFFTERM, CURPMT
    } const rows[] = {
        {17, {1, 3, 3, 36, 3, 1440}},
        {20, {1, 0, 3, 36, 3, 1440}}, // the last period of the lease
        {22, {0, 0, 1, 36, 3, 1440}}, // 20 + 3 - 22 periods without rent left
    };
    // The remaining term is 20 - p, not below 0. In a run selector 2 counts only periods without
    // rent: the full off term of 3 up to period 20, then 20 + 3 - p, which is 1 at 22.
    for (const Row &r : rows) {
        w.w_per = (int16_t)r.p;
        for (int s = 0; s <= 5; s++) EXPECT_EQ(d.lease(nullptr, s), r.want[s]) << "p " << r.p << " selector " << s;
    }
    EXPECT_EQ(d.lease(nullptr, 9), 0.0) << "an unknown selector";
    // The next lease follows the lease in force, not the first declared one.
    EXPECT_EQ(d.lease(nullptr, 1, 1), 36.0) << "no later lease: the one in force";
    d.rent.inc_cur_lease = &d.first;
    d.first.lease_end_per = 10;
    EXPECT_EQ(d.lease(nullptr, 3, 1), 36.0) << "the gap without a term is passed over";
    // The first lease now ends in period 10, so 10 - 8 = 2 periods remain.
    w.w_per = 8;
    EXPECT_EQ(d.lease(nullptr, 1), 2.0);
    // A rent the run has not computed yet is no payment.
    d.first.lease_pmt = -1.0;
    EXPECT_EQ(d.lease(nullptr, 5), 0.0);
    // Before the run has a lease in force the declared chain is read with
    // the block's period.
    d.rent.inc_cur_lease = nullptr;
    // 9 - 8 = 1: the end period is used, not the declared remaining term of 12.
    d.first.lease_end_per = 9;
    EXPECT_EQ(d.lease(nullptr, 1), 1.0);
    // The block is a local that dies before the deal does, so the deal must let go of it here.
    d.cmop->cmo_pool_mbp = nullptr;
}

// The steps build on each other: each one alters the records left by the one before, so their
// order matters.
TEST(AssetLease, IncomeLookupErrors)
{
    LeaseDeal d;
    EXPECT_NE(d.trapped([&] { d.lease("FEES", 1); }), 0);
    EXPECT_NE(d.msg().find("ASSET_LEASE error: income \"FEES\" is not LEASE for asset - (W1)"), std::string::npos)
        << d.msg();
    EXPECT_NE(d.trapped([&] { d.lease("NONE", 1, 1); }), 0);
    EXPECT_NE(d.msg().find("ASSET_NEXT_LEASE error: income \"NONE\" for asset not found - (W1)"), std::string::npos)
        << d.msg();
    // Two incomes of the lease kind make a call without a name ambiguous, while a call by name
    // still works.
    d.other.inc_kind = 2;
    EXPECT_NE(d.trapped([&] { d.lease(nullptr, 1); }), 0);
    EXPECT_NE(d.msg().find("ASSET_LEASE error: multiple LEASE income for asset - (W1)"), std::string::npos) << d.msg();
    EXPECT_EQ(d.lease("RENT", 1), 12.0) << "a name picks its income";
    d.other.inc_name = const_cast<char *>("RENT");
    EXPECT_NE(d.trapped([&] { d.lease("RENT", 1); }), 0);
    EXPECT_NE(d.msg().find("income name \"RENT\" duplicated for asset - (W1)"), std::string::npos) << d.msg();
    d.rent.inc_kind = d.other.inc_kind = 1;
    d.rent.inc_name = d.other.inc_name = nullptr;
    EXPECT_NE(d.trapped([&] { d.lease(nullptr, 1); }), 0);
    EXPECT_NE(d.msg().find("ASSET_LEASE error: LEASE income for asset not found - (W1)"), std::string::npos) << d.msg();
    d.cmop->cmo_vodoziz_run = 1;
    EXPECT_EQ(d.lease(nullptr, 1), 0.0) << "a run making update files goes on";
    d.cmop->cmo_vodoziz_run = 0;
    d.serv.cmpiserv_wbp = nullptr;
    EXPECT_NE(d.trapped([&] { d.lease(nullptr, 1); }), 0);
    EXPECT_NE(d.msg().find("ASSET_LEASE can only be used on WB asset - (W1)"), std::string::npos) << d.msg();
    d.cmop->cmo_cur_pip = nullptr;
    EXPECT_NE(d.trapped([&] { d.lease(nullptr, 1); }), 0);
    EXPECT_NE(d.msg().find("ASSET_LEASE can be used only in collateral-context expressions."), std::string::npos)
        << d.msg();
    // At a negative check level the missing loan raises nothing and the value is 0.
    d.set_level(-1);
    EXPECT_EQ(d.lease(nullptr, 1), 0.0);
}

// The class argument has two forms: a negative value is a class number (-1 is class 1), a positive
// one is a block number that leads to its class.
TEST(ClassCheck, ClassNumbersAndBlocksOfTheClassTree)
{
    testsupport::FormulaDeal d;
    CMO *cmop = d.cmop;
    CLASS root = {};
    root.class_no = 1;
    // Class numbers start at 1, so slot 0 stays empty and the count is 1.
    CLASS *classes[] = {nullptr, &root};
    cmop->cmo_vclasses = classes;
    cmop->cmo_vclasses_n = 1;
    cmop->cmo_nclasses = 1;
    const int fcn = cmop->cmo_fcn_start[CMO_FAMILY_NUM];
    EXPECT_EQ(cmsymbl_class_chk(cmop, -1, fcn), &root);
    EXPECT_NE(d.trapped([&] { cmsymbl_class_chk(cmop, -2, fcn); }), 0);
    EXPECT_NE(d.msg().find("Bad class# 2"), std::string::npos) << d.msg();
    cmo_blockno_p(cmop, 2)->pb_classp = &root;
    EXPECT_EQ(cmsymbl_class_chk(cmop, 2, fcn), &root);
    EXPECT_NE(d.trapped([&] { cmsymbl_class_chk(cmop, 3, fcn); }), 0);
    EXPECT_NE(d.msg().find("U() used for block \"A\" which is not in the class tree "), std::string::npos) << d.msg();
    EXPECT_NE(d.trapped([&] { cmsymbl_class_chk(cmop, 7, fcn); }), 0);
    EXPECT_NE(d.msg().find("Bad block"), std::string::npos) << d.msg();
    d.set_level(-1);
    // Starting from a non-null value shows that the null below came from the call.
    CLASS *got = &root;
    EXPECT_EQ(d.trapped([&] { got = cmsymbl_class_chk(cmop, 3, fcn); }), 0);
    EXPECT_EQ(got, nullptr);
    // The class and its table are locals, so they are detached before the deal is torn down.
    cmo_blockno_p(cmop, 2)->pb_classp = nullptr;
    cmop->cmo_vclasses = nullptr;
    cmop->cmo_vclasses_n = cmop->cmo_nclasses = 0;
}

// -999 stands for an age that is not set; the parse step replaces it with 0 in the record as well
// as in its result.
TEST(LoanAge, UnsetAgesArePrefundingMonthsAreTakenOff)
{
    testsupport::FormulaDeal d;
    POOL_INFO loan = {};
    loan.pi_wala_raw = -999;
    EXPECT_EQ(cm_cur_age_at_pars(d.cmop, &loan), 0);
    EXPECT_EQ(loan.pi_wala_raw, 0) << "the record holds 0";
    CMO_PISERV_INFO serv = {};
    serv.cmpiserv_prefund_nmos = 3;
    loan.pi_servp = &serv;
    loan.pi_wala_raw = 10;
    loan.pi_gtpm_type = PI_GTPM_PREFUND;
    // 10 - 3 prefunding months = 7.
    EXPECT_EQ(cm_cur_age_at_pars(d.cmop, &loan), 7);
    loan.pi_bv_wala_raw = -999;
    // The flag moves the reading to the separate bond-value age, so the 10 in pi_wala_raw is
    // ignored.
    d.cmop->cmo_use_bv_coll = 1;
    EXPECT_EQ(cm_cur_age_at_pars(d.cmop, &loan), -3) << "the bond-value age, unset: 0, less 3";
    EXPECT_EQ(loan.pi_bv_wala_raw, 0);
    d.cmop->cmo_use_bv_coll = 0;
    loan.pi_cmop = (CMO *)(void *)loan.pi_pnum; // a marker asset: its stored age
    loan.pi_wala_raw = -999;
    EXPECT_EQ(cm_cur_age_at_pars(d.cmop, &loan), 0);
    loan.pi_wala_raw = 10;
    EXPECT_EQ(cm_cur_age_at_pars(d.cmop, &loan), 10) << "no prefunding for a marker asset";
}

// The callbacks search the list that starts at cmo_wavg_pip. Symbols read the group 0 pool here,
// and the functions find a pool by the group number in their argument.
TEST(WavgCallbacks, NetAndGrossRatesOfTheWeightedAveragePools)
{
    testsupport::FormulaDeal d;
    CMO *cmop = d.cmop;
    POOL_INFO p0 = {}, p3 = {};
    p0.pi_coupon = 5;
    p0.pi_servfee = 0.5;
    p3.pi_groupno = 3;
    p3.pi_coupon = 4;
    p3.pi_servfee = 0.25;
    p0.pi_nextp = &p3;
    cmop->cmo_wavg_pip = &p0;
    // The callbacks take an expression and no deal pointer, so a constant is parsed just to have
    // one to pass.
    EXPR e = cm_pars_expr_str(cmop, "1");
    ASSERT_NE(e, nullptr);
    const int grp = cmop->cmo_fcn_start[CMO_FAMILY_GRP];
    EXPECT_EQ(cmo_eval_wavg_symnames(e, 10, 0), 5.0);
    EXPECT_EQ(cmo_eval_wavg_symnames(e, 11, 0), 5.5);
    double a3[] = {3}, a4[] = {4};
    // Function grp + 2 gives the gross rate, 4 + 0.25 = 4.25, and grp + 1 the net rate, 4.
    EXPECT_EQ(cmo_eval_wavg_userfuncs(e, grp + 2, a3, 1), 4.25);
    EXPECT_EQ(cmo_eval_wavg_userfuncs(e, grp + 1, a3, 1), 4.0);
    EXPECT_EQ(d.trapped([&] { cmo_eval_wavg_userfuncs(e, grp + 2, a4, 1); }), 3) << "no pool 4";
    EXPECT_EQ(d.trapped([&] { cmo_eval_wavg_symnames(e, 8, 0); }), 3) << "CURDATE: no message first";
    EXPECT_NE(d.trapped([&] { cmo_eval_wavg_symnames(e, 85, 0); }), 0);
    EXPECT_NE(d.msg().find("CMOSYMBL: Expr has bad symbol# 85"), std::string::npos) << d.msg();
    free_expr_unlink(e);
    // A whole formula evaluated with the two callbacks.
    EXPR f = cm_pars_expr_str(cmop, "COLL_NETRATE + 0.25");
    ASSERT_NE(f, nullptr);
    // The symbol resolves to the net rate: 5 + 0.25 = 5.25, where the gross rate would give 5.75.
    EXPECT_EQ(eval_expr_full(cmop, f, cmo_eval_wavg_symnames, cmo_eval_wavg_userfuncs, 1, nullptr, nullptr, 0, -1.0),
              5.25);
    free_expr_unlink(f);
    cmop->cmo_wavg_pip = nullptr;
}

} // namespace
