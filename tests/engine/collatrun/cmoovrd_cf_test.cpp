// The host's override of asset cash flows, with fake host callbacks: the
// return-value and flag checks, the zero fill of vectors the host left
// out, the rescale to the deal's holding and the next-pay shift; and the
// freeze of a block and the SWAP update of a re-securitised pool; and
// qelm_ovrdset_asset_vect's placing of the host's vectors: the shift or
// lead from the base pay date and the one length of an override call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm_handle.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/collatrun/cmoovrd_cf.h"
#include "engine/collatrun/cmoreremic.h"
#include "engine/load/cmodomain.h"
#include "engine/runtime/cmoerr.h"
#include "support/deal_record.h"
#include "support/tranche_clock_double.h"

namespace {

using testsupport::OneRecordDeal;

constexpr int kN = 12; // the block's periods

// A deal with its handle and pool block, and a pool backed by a child
// deal that was not loaded (the host serves it).
struct OvrdDeal {
    testsupport::SimpleDealClock clock; // pay dates on the 25th, period 1 in January 2026
    OneRecordDeal deal{"X"};
    CMO *c = deal.cmop;
    QELM q{};
    MB mb{};
    std::vector<std::vector<double>> store;
    POOL_INFO *pip = nullptr;

    double *vect(double fill)
    {
        store.emplace_back(kN + 21, fill);
        return store.back().data();
    }
    OvrdDeal()
    {
        q.qelm_magic = QELM_MAGIC;
        q.qelm_cmop = c;
        c->cmo_assoc_qelmp = &q;
        c->cmo_curdate = 20260301; // the current collateral pay date: the host's 25 March is element 1
        c->cmo_curper_anchor_date = 20260125;
        mb.mb_nper = kN;
        // Every vector starts with junk so that the zero fill shows.
        for (double **v : {&mb.mb_vprincipal, &mb.mb_vinterest, &mb.mb_vcashflow, &mb.mb_vbalance,
                           &mb.mb_vschedprincipal, &mb.mb_voptimalinterest, &mb.mb_vcoupon, &mb.mb_vpaydates,
                           &mb.mb_vdays_accrued})
            *v = vect(7.0);
        c->cmo_pool_mbp = &mb;
        pip = cm_alloc_pip(c);
        snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "CHILD1");
        pip->pi_child_trname = "A";
        pip->pi_origbal = 1000000.0;
        pip->pi_factors[0] = 1.0;
        pip->pi_pct_princ = pip->pi_pct_int = 100.0;
        cm_set_pip_placeholder_link(pip);
    }
    ~OvrdDeal()
    {
        cm_free_ovrd_asset_cf_ctrl(c, &q);
        cm_release_vect(c, &mb.mb_vnotional);
        pip->pi_cmop = nullptr;
        cm_free_pip(c, &pip);
        c->cmo_pool_mbp = nullptr;
        c->cmo_assoc_qelmp = nullptr;
    }
    int call(CM_OVRD_ASSET_CF_FCN f, int *result = nullptr)
    {
        return deal.trapped([&] {
            const int r = cm_call_override_asset_cf_fcn(c, pip, (void *)f, nullptr, 0);
            if (result) *result = r;
        });
    }
};

// What the fake host does, set before each call.
struct Host {
    int ret = 0;
    int flag = QELMOVRDCF_USE_OVERRIDE;
    double face = 0.0;
    std::vector<int> types = {QELMOVRDCF_VPRINCIPAL, QELMOVRDCF_VINTEREST};
    std::vector<double> values = {0.0, 100.0, 200.0, 300.0};
    std::vector<int> seen_types;
} host;

int fake_host(QELM *qelmp, void *pip)
{
    QELM_OVRD_ASSET_CF_CTRL *cp = qelmp->qelm_ovrd_asset_cf_ctrlp;
    host.seen_types.assign(cp->oactl_req_vect_types, cp->oactl_req_vect_types + cp->oactl_n_req_vects);
    cp->ovrdcf_ctrl_flag = host.flag;
    cp->oactl_asset_provided_base_paydate = 20260225;
    cp->oactl_asset_provided_face = host.face;
    for (int t : host.types)
        qelm_ovrdset_asset_vect(qelmp, pip, t, host.values.data(), (int)host.values.size() - 1);
    return host.ret;
}

TEST(OverrideAssetCf, AReturnOtherThanZeroIsFatal)
{
    host = Host{};
    host.ret = 1;
    OvrdDeal d;
    EXPECT_NE(d.call(fake_host), 0);
    EXPECT_EQ(d.deal.msg(), "For qelm_override_asset_fcn() only return value 0 is allowed ");
}

// A deal without loss tracking or penalties lists nine types; the host
// gives two, the seven others become zeros of the supplied length.
TEST(OverrideAssetCf, VectorsLeftOutAreZeroFilled)
{
    host = Host{};
    OvrdDeal d;
    int r = -1;
    ASSERT_EQ(d.call(fake_host, &r), 0) << d.deal.msg();
    EXPECT_EQ(r, 0);
    EXPECT_EQ(host.seen_types, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 16, 17}));
    EXPECT_EQ(d.c->cmo_ovrd_length, 3);
    for (int t = 1; t <= 3; t++) {
        EXPECT_EQ(d.mb.mb_vprincipal[t], 100.0 * t);
        EXPECT_EQ(d.mb.mb_vinterest[t], 100.0 * t);
    }
    ASSERT_NE(d.mb.mb_vpaydates, nullptr);
    ASSERT_NE(d.mb.mb_vdays_accrued, nullptr);
    for (const double *v : {d.mb.mb_vpaydates, d.mb.mb_vcashflow, d.mb.mb_vbalance, d.mb.mb_vschedprincipal,
                            d.mb.mb_voptimalinterest, d.mb.mb_vdays_accrued, d.mb.mb_vcoupon})
        for (int t = 0; t < 4; t++) EXPECT_EQ(v[t], 0.0) << t;
    EXPECT_EQ(d.mb.mb_vcashflow[4], 7.0); // beyond the supplied length: untouched
}

// The type list the host reads: the nine always there, then 11 for a deal
// with prepayment penalties, then, for a deal that tracks losses (its own
// loss model or a child's), 7-10 and 12, followed by the PIK vectors 13-15
// and the writedown vectors 18-19 for an asset whose servicing record
// marks them or a pseudo asset. Without loss tracking neither PIK nor
// writedowns add anything.
TEST(OverrideAssetCf, TypeListFollowsTheDealAndTheAsset)
{
    const std::vector<int> base = {0, 1, 2, 3, 4, 5, 6, 16, 17};
    auto plus = [&](std::vector<int> more) {
        std::vector<int> v = base;
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    struct Row {
        const char *what;
        bool penalties, own_losses, child_losses;
        int serv_flags;
        bool pseudo;
        std::vector<int> want;
    };
    const Row rows[] = {
        {"nothing tracked", false, false, false, 0, false, base},
        {"penalties", true, false, false, 0, false, plus({11})},
        {"own loss model", false, true, false, 0, false, plus({7, 8, 9, 10, 12})},
        {"a child models losses", false, false, true, 0, false, plus({7, 8, 9, 10, 12})},
        {"penalties and losses", true, true, false, 0, false, plus({11, 7, 8, 9, 10, 12})},
        {"losses, PIK asset", false, true, false, PISERV_PIK, false, plus({7, 8, 9, 10, 12, 13, 14, 15})},
        {"losses, writedowns", false, true, false, PISERV_WRITEDOWN, false, plus({7, 8, 9, 10, 12, 18, 19})},
        {"losses, PIK and writedowns", true, true, false, PISERV_PIK | PISERV_WRITEDOWN, false,
         plus({11, 7, 8, 9, 10, 12, 13, 14, 15, 18, 19})},
        {"losses, pseudo asset", false, true, false, 0, true, plus({7, 8, 9, 10, 12, 13, 14, 15, 18, 19})},
        {"PIK and writedowns without losses", false, false, false, PISERV_PIK | PISERV_WRITEDOWN, false, base},
        {"pseudo without losses", false, false, false, 0, true, base},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        host = Host{};
        OvrdDeal d;
        d.c->cmo_include_prepaypenalty = r.penalties ? 1 : 0;
        d.c->cmo_has_loss_model = r.own_losses ? 1 : 0;
        d.c->cmo_child_models_loss = r.child_losses ? 1 : 0;
        if (r.serv_flags) cm_malloc_piservp(d.c, d.pip)->cmpiserv_flags = r.serv_flags;
        if (r.pseudo) d.pip->pi_category = 13;
        ASSERT_EQ(d.call(fake_host), 0) << d.deal.msg();
        EXPECT_EQ(host.seen_types, r.want);
        EXPECT_EQ(d.q.qelm_ovrd_asset_cf_ctrlp->oactl_n_req_vects, (int)r.want.size());
    }
}

// A host starting a month early (base 25 January): its first entry is
// dropped, the override is 2 periods long, and the vectors it left out are
// zeros of that same length.
TEST(OverrideAssetCf, ZeroFillFollowsTheShift)
{
    host = Host{};
    OvrdDeal d;
    d.q.qelm_override_asset_cf_fcn = [](QELM *qelmp, void *pip) {
        QELM_OVRD_ASSET_CF_CTRL *cp = qelmp->qelm_ovrd_asset_cf_ctrlp;
        cp->ovrdcf_ctrl_flag = QELMOVRDCF_USE_OVERRIDE;
        cp->oactl_asset_provided_base_paydate = 20260125;
        for (int t : host.types)
            qelm_ovrdset_asset_vect(qelmp, pip, t, host.values.data(), (int)host.values.size() - 1);
        return 0;
    };
    ASSERT_EQ(d.call(cm_callbk_qelm_override_asset_cf_fcn), 0) << d.deal.msg();
    EXPECT_EQ(d.c->cmo_ovrd_length, 2);
    for (int t = 0; t <= 2; t++) {
        EXPECT_EQ(d.mb.mb_vprincipal[t], 100.0 * (t + 1));
        EXPECT_EQ(d.mb.mb_vcashflow[t], 0.0);
    }
    EXPECT_EQ(d.mb.mb_vcashflow[3], 7.0);
}

// Faces: 2,000,000 for a 1,000,000 holding halves every amount and leaves
// the coupon alone; 0.01 and the holding itself rescale nothing. A holding
// of 0.005 counts as 0.010000000000001, the unset 1e-21 as 0.
TEST(OverrideAssetCf, HostFaceRescalesToTheHolding)
{
    struct Row {
        double origbal, face, factor;
    };
    for (const Row &r : {Row{1e6, 2000000.0, 0.5}, Row{1e6, 0.01, 1.0}, Row{1e6, 1000000.0, 1.0},
                         Row{1e6, 500000.0, 2.0}, Row{0.005, 2.0, 0.010000000000001 / 2.0}, Row{1e-21, 2.0, 0.0}}) {
        SCOPED_TRACE(testing::Message() << r.origbal << " held, face " << r.face);
        host = Host{};
        host.face = r.face;
        host.types = {QELMOVRDCF_VPRINCIPAL, QELMOVRDCF_VINTEREST, QELMOVRDCF_VBALANCE, QELMOVRDCF_VCOUPON,
                      QELMOVRDCF_VDAYS_ACCRUED};
        OvrdDeal d;
        d.pip->pi_origbal = r.origbal;
        ASSERT_EQ(d.call(fake_host), 0) << d.deal.msg();
        for (int t = 1; t <= 3; t++) {
            EXPECT_DOUBLE_EQ(d.mb.mb_vprincipal[t], 100.0 * t * r.factor);
            EXPECT_DOUBLE_EQ(d.mb.mb_vinterest[t], 100.0 * t * r.factor);
            EXPECT_DOUBLE_EQ(d.mb.mb_vbalance[t], 100.0 * t * r.factor);
            EXPECT_DOUBLE_EQ(d.mb.mb_vcoupon[t], 100.0 * t);
            EXPECT_DOUBLE_EQ(d.mb.mb_vdays_accrued[t], 100.0 * t);
        }
    }
}

// The answers that stop the run, each with its text.
TEST(OverrideAssetCf, RefusedAnswers)
{
    struct Row {
        const char *what;
        int flag;
        bool not_allowed;
        const char *msg;
        bool partly_answered = false;
    };
    const Row rows[] = {
        {"unknown flag", 5, false, "For qelm_override_asset_cf_fcn() ovrdcf_ctrl_flag value 5 is not supported"},
        {"parse callback left attributes out", QELMOVRDCF_USE_OVERRIDE, false,
         "For deal TESTDEAL asset CHILD1,A is not parsed. But not all req_asset_attribs provided by "
         "altu_override_asset_parse_fcn() ",
         true},
        {"standard calculation of an asset not loaded", QELMOVRDCF_USE_STD_CALC, false,
         "For deal TESTDEAL asset CHILD1,A is not parsed. Need to use qelm_override_asset_cf_fcn() setting "
         "ovrdcf_ctrl_flag=QELMOVRDCF_USE_OVERRIDE "},
        {"standard calculation, override not allowed", QELMOVRDCF_USE_STD_CALC, true,
         "For deal TESTDEAL asset CHILD1,A is not parsed and override asset cashfows is not allowed. Should not be "
         "skipped by altu_override_asset_parse_fcn() "},
        {"override not allowed", QELMOVRDCF_USE_OVERRIDE, true,
         "For deal TESTDEAL asset CHILD1,A override asset cashfows is not allowed. Need to use "
         "qelm_override_asset_cf_fcn() setting ovrdcf_ctrl_flag=QELMOVRDCF_USE_STD_CALC "},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        host = Host{};
        host.flag = r.flag;
        OvrdDeal d;
        d.c->cmo_no_ovrd_asset_cf[0] = r.not_allowed ? 1 : 0;
        if (r.partly_answered) {
            auto *op = (PI_OVRD_ASSET *)norvasys_sizemalloc_exact(sizeof(PI_OVRD_ASSET), &d.c->cmo_sys, nullptr);
            op->ovrd_answered = 1;
            cm_pi_own_internalp(d.c, d.pip)->piinternal_ovrdp = op;
        }
        EXPECT_NE(d.call(fake_host), 0);
        EXPECT_EQ(d.deal.msg(), r.msg);
    }
}

// The installed host callback goes through the wrapper, which hands its
// answer back.
TEST(OverrideAssetCf, InstalledCallbackThroughTheWrapper)
{
    host = Host{};
    OvrdDeal d;
    d.q.qelm_override_asset_cf_fcn = fake_host;
    int r = -1;
    ASSERT_EQ(d.call(cm_callbk_qelm_override_asset_cf_fcn, &r), 0) << d.deal.msg();
    EXPECT_EQ(r, 0);
    EXPECT_EQ(d.mb.mb_vprincipal[2], 200.0);
}

// A host that raises its own error through the interface inside the
// callback: it runs with the trap depth 0, and once the callback is left
// its error is raised in the run with the host's text, whatever the
// callback returned; the block's depth and callback count are back and
// the user-error mark is gone.
TEST(OverrideAssetCf, HostRaisedErrorReachesTheRun)
{
    struct Seen {
        int depth = -1, in_callback = -1;
    };
    static Seen seen;
    static int host_ret = 0;
    const QELM_OVERRIDE_ASSET_CF_FCN raising = [](QELM *qelmp, void *) {
        CMOERR *errp = cm_cmoerrp(qelmp->qelm_cmop);
        seen.depth = errp->cmoerr_trap_depth;
        seen.in_callback = errp->cmoerr_in_callback;
        ERRINFO info{};
        info.errinfo_errmsg = (char *)"HOST: no flows for CHILD1 today";
        qelm_raise_errdie(qelmp, &info);
        return host_ret;
    };
    for (int ret : {0, 1}) {
        SCOPED_TRACE(ret);
        seen = Seen{};
        host_ret = ret;
        OvrdDeal d;
        d.q.qelm_override_asset_cf_fcn = raising;
        CMOERR *errp = cm_cmoerrp(d.c);
        const int in_callback = errp->cmoerr_in_callback;
        EXPECT_NE(d.call(cm_callbk_qelm_override_asset_cf_fcn), 0);
        EXPECT_EQ(d.deal.msg(), "HOST: no flows for CHILD1 today");
        EXPECT_EQ(seen.depth, 0);
        EXPECT_EQ(seen.in_callback, in_callback + 1);
        EXPECT_EQ(errp->cmoerr_in_callback, in_callback);
        EXPECT_NE(errp->cmoerr_errflag, CMOERR_FLAG_USER_RAISED);
    }
}

// Pay dates 25 January, February, March 2026: one on or before 1 March
// leaves 2; the shift is kept on the servicing record.
TEST(OverrideAssetCf, NextPayShift)
{
    struct Row {
        int64_t curdate;
        int shift;
    };
    for (const Row &r : {Row{20260301, 2}, Row{20260125, 1}, Row{20260101, 0}, Row{20260401, 3}}) {
        SCOPED_TRACE(r.curdate);
        OvrdDeal d;
        d.mb.mb_vpaydates[0] = 20260125;
        d.mb.mb_vpaydates[1] = 20260225;
        d.mb.mb_vpaydates[2] = 20260325;
        d.mb.mb_vpaydates[3] = 0.0;
        d.mb.mb_last_per = 3;
        d.c->cmo_curdate = r.curdate;
        EXPECT_EQ(cm_override_asset_nextpay_shift(d.c, d.pip, &d.mb), r.shift);
        if (r.shift) {
            ASSERT_NE(d.pip->pi_servp, nullptr);
            EXPECT_EQ(d.pip->pi_servp->cmpiserv_nextpay_shift, r.shift);
            EXPECT_TRUE(d.pip->pi_servp->cmpiserv_flags & 4);
        }
    }
}

// The host's vectors on the deal's periods. The deal's current collateral
// pay date, 1 March, is the host's 25 March, the date of element 1: a base
// of 25 February puts the host's elements where they are. A base of 25
// April starts two months later: a lead of 2, where balances repeat the
// first value, flows are 0 and pay dates step back a month each. A base of
// 25 January starts a month earlier: its first value is dropped.
TEST(OverrideAssetVect, ShiftAndLeadFromTheBasePayDate)
{
    struct Row {
        long base;
        std::vector<double> bal, prin, dates; // elements 0 .. length
    };
    const std::vector<double> bal = {1000, 700, 300, 0}, prin = {0, 300, 400, 300},
                              dates = {20260225, 20260325, 20260425, 20260525};
    const Row rows[] = {
        {20260225, bal, prin, dates},
        {20260425, {1000, 1000, 1000, 700, 300, 0}, {0, 0, 0, 300, 400, 300},
         {20251225, 20260125, 20260225, 20260325, 20260425, 20260525}},
        {20260125, {700, 300, 0}, {300, 400, 300}, {20260325, 20260425, 20260525}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.base);
        OvrdDeal d;
        QELM_OVRD_ASSET_CF_CTRL *cp = cm_set_qelm_ovrd_asset_cf_ctrlp(d.c, d.pip, &d.q.qelm_ovrd_asset_cf_ctrlp);
        cp->oactl_asset_provided_base_paydate = r.base;
        d.c->cmo_ovrd_offset = -999;
        ASSERT_EQ(d.deal.trapped([&] {
            qelm_ovrdset_asset_vect(&d.q, d.pip, QELMOVRDCF_VBALANCE, bal.data(), 3);
            qelm_ovrdset_asset_vect(&d.q, d.pip, QELMOVRDCF_VPRINCIPAL, prin.data(), 3);
            qelm_ovrdset_asset_vect(&d.q, d.pip, QELMOVRDCF_VPAYDATES, dates.data(), 3);
        }),
                  0)
            << d.deal.msg();
        const int L = (int)r.bal.size() - 1;
        EXPECT_EQ(d.c->cmo_ovrd_length, L);
        for (int t = 0; t <= L; t++) {
            SCOPED_TRACE(t);
            EXPECT_EQ(d.mb.mb_vbalance[t], r.bal[t]);
            EXPECT_EQ(d.mb.mb_vprincipal[t], r.prin[t]);
            EXPECT_EQ(d.mb.mb_vpaydates[t], r.dates[t]);
        }
        EXPECT_TRUE(d.c->cmo_ovrd_provided[QELMOVRDCF_VBALANCE]);
        EXPECT_FALSE(d.c->cmo_ovrd_provided[QELMOVRDCF_VINTEREST]);
    }
}

// The refusals: a second vector of another length in one override call, a
// vector before the base pay date is set, an asset that is neither backed
// by a child deal nor pseudo.
TEST(OverrideAssetVect, Refusals)
{
    struct Row {
        const char *what;
        long base;
        bool unlinked;
        int n1, n2;
        const char *msg;
    };
    const Row rows[] = {
        {"two lengths", 20260225, false, 10, 11,
         "QELM_OVRDSET_ASSET_VECT: For deal TESTDEAL asset CHILD1,A. Length of vector to override n_vals=11 is "
         "different from the previous call for this asset"},
        {"no base date", 0, false, 10, 10,
         "QELM_OVRDSET_ASSET_VECT: oactl_asset_provided_base_paydate should be filled before first call within "
         "qelm_override_asset_cf_fcn() for deal TESTDEAL asset CHILD1,A"},
        {"no child", 20260225, true, 10, 10,
         "QELM_SET_ASSET_VECT should not be called for deal TESTDEAL non re-remic asset CHILD1. Currently only "
         "re-remic assets override is supported. "},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        OvrdDeal d;
        if (r.unlinked) d.pip->pi_cmop = nullptr;
        QELM_OVRD_ASSET_CF_CTRL *cp = cm_set_qelm_ovrd_asset_cf_ctrlp(d.c, d.pip, &d.q.qelm_ovrd_asset_cf_ctrlp);
        cp->oactl_asset_provided_base_paydate = r.base;
        d.c->cmo_ovrd_offset = -999;
        std::vector<double> v(12, 1.0);
        EXPECT_NE(d.deal.trapped([&] {
            qelm_ovrdset_asset_vect(&d.q, d.pip, QELMOVRDCF_VPRINCIPAL, v.data(), r.n1);
            qelm_ovrdset_asset_vect(&d.q, d.pip, QELMOVRDCF_VINTEREST, v.data(), r.n2);
        }),
                  0);
        EXPECT_EQ(d.deal.msg(), r.msg);
    }
}

// A vector longer than the block's periods is cut to the deal's longest
// run (its maximum vector length + 20): nothing is written past the
// block's vectors.
TEST(OverrideAssetVect, LongVectorIsCutToTheDealsLength)
{
    OvrdDeal d;
    d.c->cmo_max_cf_vectsize = 0; // the longest run: 20 periods
    QELM_OVRD_ASSET_CF_CTRL *cp = cm_set_qelm_ovrd_asset_cf_ctrlp(d.c, d.pip, &d.q.qelm_ovrd_asset_cf_ctrlp);
    cp->oactl_asset_provided_base_paydate = 20260225;
    d.c->cmo_ovrd_offset = -999;
    std::vector<double> v(2001, 5.0);
    ASSERT_EQ(d.deal.trapped([&] { qelm_ovrdset_asset_vect(&d.q, d.pip, QELMOVRDCF_VPRINCIPAL, v.data(), 2000); }), 0)
        << d.deal.msg();
    EXPECT_EQ(d.c->cmo_ovrd_length, 20);
    EXPECT_EQ(d.mb.mb_vprincipal[20], 5.0);
}

// A block frozen at period 2: periods 0 .. 2 show period 2's balance, its
// two balances paid in kind and its writedowns accumulated, and no flows;
// with keep0 period 0 stays. A payment-to-payment run keeps the writedowns
// of period 0 instead.
TEST(ReremicStep, FreezeAtOnePeriod)
{
    for (bool pmt2pmt : {false, true})
        for (int keep0 : {0, 1}) {
            SCOPED_TRACE(std::to_string(keep0) + (pmt2pmt ? " payment to payment" : " time series"));
            OvrdDeal d;
            d.mb.mb_vpikbal = d.vect(0.0);
            d.mb.mb_vpikbal_def = d.vect(0.0);
            d.mb.mb_vunrealized_writedownaccum = d.vect(0.0);
            for (int t = 0; t <= 3; t++) {
                d.mb.mb_vbalance[t] = 100.0 - 10.0 * t;
                d.mb.mb_vpikbal[t] = 3.0 + t;
                d.mb.mb_vpikbal_def[t] = 0.5 * t;
                d.mb.mb_vunrealized_writedownaccum[t] = 1.25 * t + 0.5;
            }
            if (pmt2pmt) d.c->cmo_pmt_to_pmt_prepay_fcn = (void *)&d; // any hook: only its presence is read
            d.deal.trapped([&] { cm_ignore_reremic_mb_1per(d.c, &d.mb, 2, keep0); });
            d.c->cmo_pmt_to_pmt_prepay_fcn = nullptr;
            // Period 2's values: balance 80, PIK 5 and 1, writedowns 3.0
            // (0.5 at period 0 in a payment-to-payment run).
            const double wd = pmt2pmt ? 0.5 : 3.0;
            EXPECT_EQ(d.mb.mb_vbalance[0], keep0 ? 100.0 : 80.0);
            EXPECT_EQ(d.mb.mb_vprincipal[0], keep0 ? 7.0 : 0.0);
            EXPECT_EQ(d.mb.mb_vpikbal[0], keep0 ? 3.0 : 5.0);
            EXPECT_EQ(d.mb.mb_vunrealized_writedownaccum[0], keep0 ? 0.5 : wd);
            for (int t = 1; t <= 2; t++) {
                EXPECT_EQ(d.mb.mb_vbalance[t], 80.0);
                EXPECT_EQ(d.mb.mb_vprincipal[t], 0.0);
                EXPECT_EQ(d.mb.mb_vcashflow[t], 0.0);
                EXPECT_EQ(d.mb.mb_vpikbal[t], 5.0);
                EXPECT_EQ(d.mb.mb_vpikbal_def[t], 1.0);
                EXPECT_EQ(d.mb.mb_vunrealized_writedownaccum[t], wd);
            }
            EXPECT_EQ(d.mb.mb_vbalance[3], 70.0);
            EXPECT_EQ(d.mb.mb_vpikbal[3], 6.0);
        }
}

// SWAP assets following an overridden pool: type 92 takes the pool's
// factor (0.4 x 1,000,000 x 50 % = 200,000 running balance, 500,000
// original), 91 is left alone, 94 is an error.
TEST(ReremicStep, SwapAssetsFollowThePool)
{
    struct Row {
        int type;
        bool fails;
        double factor, curbal, origbal;
    };
    for (const Row &r : {Row{92, false, 0.4, 200000.0, 500000.0}, Row{91, false, 1.0, 0.0, 300000.0},
                         Row{94, true, 1.0, 0.0, 300000.0}}) {
        SCOPED_TRACE(r.type);
        OvrdDeal d;
        d.pip->pi_factors[0] = 0.4;
        POOL_INFO *sw = cm_alloc_pip(d.c);
        sw->pi_category = PI_CATEGORY_SWAP;
        sw->pi_agency = r.type;
        sw->pi_factors[0] = 1.0;
        sw->pi_origbal = 300000.0;
        cm_malloc_piservp(d.c, sw)->cmpiserv_ref_pip = d.pip;
        sw->pi_servp->cmpiserv_ref_pct = 50.0;
        d.c->cmo_mpip = sw;
        const int rc = d.deal.trapped([&] { cm_update_reremic_swap_assets(d.c, d.pip); });
        EXPECT_EQ(rc != 0, r.fails);
        if (r.fails) {
            EXPECT_EQ(d.deal.msg(), "Internal error: - unknown swap type ");
        }
        EXPECT_DOUBLE_EQ(sw->pi_factors[0], r.factor);
        EXPECT_DOUBLE_EQ(sw->pi_curbal, r.curbal);
        EXPECT_DOUBLE_EQ(sw->pi_origbal, r.origbal);
        d.c->cmo_mpip = nullptr;
        cm_free_pip(d.c, &sw);
    }
}

} // namespace
