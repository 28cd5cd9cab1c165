// Changing a pool's terms from the host (information code 96) on the thin
// deal TEST1: the request frame, the rate, servicing, term, amortisation,
// rate-stage, student-loan and benefit-program selectors. Records the
// fixture pool lacks (rate stages, a student-loan record, the deal's
// benefit programs) are put on it by the test; the pool frees them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/lang/cmopars_int.h"
#include "engine/reftab/cmoidx_ref.h"
#include "formula/parseval.h"
#include "sys/commutil_mem.h"
#include "support/fixture_run.h"
#include "support/thin_open.h"
#include "support/thin_variant.h"

namespace {

using testsupport::ThinDealOpen;

struct Req {
    int selector;
    int inpval_int = 0;
    double inpval_dbl = 0;
    const char *inpval_str = nullptr;
    void *inpval_ptr = nullptr;
    int64_t inpval_date = 0;
};

class SetPi : public ::testing::Test {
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
    }
    QELM_ADDL_INFO &block() { return *d.h->qelm_addl_infop; }
    int ask(const Req &r, void *pool)
    {
        QELM_ADDL_INFO &b = block();
        b.inpval_pip = pool;
        b.inpval_date = r.inpval_date;
        b.inpval_int = r.inpval_int;
        b.inpval_dbl = r.inpval_dbl;
        b.inpval_str = const_cast<char *>(r.inpval_str);
        b.inpval_ptr = r.inpval_ptr;
        return qelm_addl_info(d.h, QELMADDLINFO_SET_PI_INFO, r.selector);
    }
    int ask(const Req &r) { return ask(r, pip); }
    std::string err() { return block().retval_errmsg ? block().retval_errmsg : "(none)"; }

    // A chain of n rate stages on the pool, all of index DUMMY.
    std::vector<PI_ARM *> stages(int n)
    {
        std::vector<PI_ARM *> v;
        PI_ARM **at = &pip->pi_armp;
        for (int i = 0; i < n; i++) {
            PI_ARM *a = cmopars_zalloc<PI_ARM>(c);
            a->arm_indexno = ARM_INDEX_DUMMY;
            a->arm_life_cap = 99999.0;
            *at = a;
            at = &a->arm_next;
            v.push_back(a);
        }
        return v;
    }
};

// The frame: the pool check, unknown selectors, and the pools it refuses
// before it marks the collateral list as modified.
TEST_F(SetPi, FrameRefusalsAndTheModifiedMark)
{
    ASSERT_NE(pip->pi_qelmp, nullptr);
    EXPECT_EQ(ask({SET_PI_GROSSRATE}, nullptr), 1);
    EXPECT_EQ(err(), " requires qelm_addl_infop->inpval_pip != NULL (96)");
    EXPECT_EQ(c->cmo_collat_list_modified, 0);

    const double net = pip->pi_coupon;
    for (int s : {29, 127, 129, -1}) {
        SCOPED_TRACE(s);
        c->cmo_collat_list_modified = 0;
        EXPECT_EQ(ask({s, 3, 9.0}), 0) << err();
        EXPECT_EQ(c->cmo_collat_list_modified, 1);
        EXPECT_EQ(pip->pi_coupon, net);
    }

    struct Row {
        const char *what;
        void (*set)(POOL_INFO *, LOANATTR *, bool on);
        const char *msg;
    };
    static const char *const trname = "A";
    const Row rows[] = {
        {"re-remic", [](POOL_INFO *p, LOANATTR *, bool on) { p->pi_child_trname = on ? trname : nullptr; },
         "QELMADDLINFO_SET_PI_INFO could not be called for re-remic POOL_INFO "},
        {"component", [](POOL_INFO *p, LOANATTR *, bool on) { p->pi_component = on ? 1 : 0; },
         "QELMADDLINFO_SET_PI_INFO could not be called for component loan "},
        {"TBA", [](POOL_INFO *p, LOANATTR *la, bool on) {
             la->loanattr_tba = on ? 1 : 0;
             p->pi_loanattrp = on ? la : nullptr;
         },
         "QELMADDLINFO_SET_PI_INFO could be called for POOL_INFO from reinvestment collateral only within "
         "qelm_replace_buy_collat()"},
    };
    LOANATTR *const saved_la = pip->pi_loanattrp;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        LOANATTR la{};
        c->cmo_collat_list_modified = 0;
        r.set(pip, &la, true);
        EXPECT_EQ(ask({SET_PI_GROSSRATE, 0, 9.0}), 1);
        EXPECT_EQ(err(), r.msg);
        EXPECT_EQ(c->cmo_collat_list_modified, 0);
        EXPECT_EQ(pip->pi_coupon, net);
        if (std::string(r.what) == "TBA") {
            // Inside the replace-or-buy step: accepted, the list not marked.
            c->cmo_in_replace_buy_collat_fcn = 1;
            EXPECT_EQ(ask({SET_PI_CURPMT, 0, 1234.5}), 0) << err();
            EXPECT_EQ(pip->pi_curpmt, 1234.5);
            EXPECT_EQ(c->cmo_collat_list_modified, 0);
            c->cmo_in_replace_buy_collat_fcn = 0;
        }
        r.set(pip, &la, false);
    }
    pip->pi_loanattrp = saved_la;

    // The mark stays set when the selector then refuses.
    c->cmo_collat_list_modified = 0;
    EXPECT_EQ(ask({SET_PI_CLUSTER_INDEPENDENT, 2}), 1);
    EXPECT_EQ(c->cmo_collat_list_modified, 1);
}

// Gross rate, payment, servicing fee and the UNMODIFIED copy.
TEST_F(SetPi, RatesAndServicing)
{
    const double net0 = pip->pi_coupon, fee0 = pip->pi_servfee;
    ASSERT_GT(fee0, 0.0);
    EXPECT_EQ(ask({SET_PI_GROSSRATE, 0, 7.0}), 0) << err();
    EXPECT_DOUBLE_EQ(pip->pi_coupon, 7.0 - fee0);
    EXPECT_EQ(ask({SET_PI_GROSSRATE, 0, 8.0}), 0) << err();
    EXPECT_DOUBLE_EQ(pip->pi_coupon, 8.0 - fee0);
    POOL_INFO *u = cm_get_unmodified_pip(c, pip, 0);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->pi_coupon, net0); // the rate from before the first change
    EXPECT_EQ(u->pi_servfee, fee0);
    EXPECT_EQ(ask({SET_PI_UNMODIFIED_GROSSRATE, 0, 6.0}), 0) << err();
    EXPECT_DOUBLE_EQ(u->pi_coupon, 6.0 - fee0);
    EXPECT_DOUBLE_EQ(pip->pi_coupon, 8.0 - fee0);

    // A formula for the pool and each stage that is not a step-up record.
    std::vector<PI_ARM *> a = stages(3);
    a[1]->arm_indexno = -1;
    EXPECT_EQ(ask({SET_PI_GROSSRATE, 0, 7.5, "7.5 + 0"}), 0) << err();
    ASSERT_NE(pip->pi_servp, nullptr);
    EXPECT_NE(pip->pi_servp->piserv_expr_grossrate, nullptr);
    ASSERT_NE(a[0]->arm_servp, nullptr);
    EXPECT_NE(a[0]->arm_servp->piserv_expr_grossrate, nullptr);
    EXPECT_NE(a[0]->arm_servp->piserv_expr_grossrate, pip->pi_servp->piserv_expr_grossrate);
    EXPECT_EQ(a[1]->arm_servp, nullptr);
    EXPECT_NE(a[2]->arm_servp->piserv_expr_grossrate, nullptr);
    EXPECT_TRUE(pip->pi_servp->cmpiserv_flags & PISERV_HAS_FORMULAS);
    // A text that does not parse changes nothing: value and formulas stay.
    const EXPR before = pip->pi_servp->piserv_expr_grossrate;
    EXPECT_EQ(ask({SET_PI_GROSSRATE, 0, 9.0, "7.5 + ("}), 1);
    EXPECT_DOUBLE_EQ(pip->pi_coupon, 7.5 - fee0);
    EXPECT_EQ(pip->pi_servp->piserv_expr_grossrate, before);
    // Without a text the pool's formula goes, the stages' stay.
    EXPECT_EQ(ask({SET_PI_GROSSRATE, 0, 7.0}), 0) << err();
    EXPECT_EQ(pip->pi_servp->piserv_expr_grossrate, nullptr);
    EXPECT_NE(a[0]->arm_servp->piserv_expr_grossrate, nullptr);
    // Step-up loans take no gross-rate formula.
    int marker = 0;
    a[0]->arm_stepupp = &marker;
    EXPECT_EQ(ask({SET_PI_GROSSRATE, 0, 7.0, "7"}), 1);
    EXPECT_EQ(err(), "QELMADDLINFO_SET_PI_INFO SET_PI_GROSSRATE: STEPUP loans can't have gross rate formulas");
    a[0]->arm_stepupp = nullptr;

    // Servicing fee 0.25 at net 5.00 and fee 0.50 (no additional fees):
    // d = 0.25 - 0.50 = -0.25, so net 5.25, margin 2.00 + 0.25, the open
    // cap and the open floor kept, a real floor of 1.00 moved to 1.25.
    pip->pi_coupon = 5.0;
    pip->pi_servfee = 0.5;
    for (PI_ARM *s : a) s->arm_margin = 2.0;
    a[2]->arm_life_floor = 1.0;
    EXPECT_EQ(ask({SET_PI_SERVFEE, 0, 0.25}), 0) << err();
    EXPECT_DOUBLE_EQ(pip->pi_coupon, 5.25);
    EXPECT_DOUBLE_EQ(pip->pi_servfee, 0.25);
    EXPECT_DOUBLE_EQ(a[0]->arm_margin, 2.25);
    EXPECT_EQ(a[1]->arm_margin, 2.0); // a step-up record is not changed
    EXPECT_EQ(a[0]->arm_life_cap, 99999.0);
    EXPECT_EQ(a[0]->arm_life_floor, 0.0);
    EXPECT_DOUBLE_EQ(a[2]->arm_life_floor, 1.25);

    EXPECT_EQ(ask({SET_PI_CURPMT, 0, 812.5, "812.5"}), 0) << err();
    EXPECT_EQ(pip->pi_curpmt, 812.5);
    EXPECT_NE(pip->pi_servp->cmpiserv_expr_curpmt, nullptr);
    EXPECT_EQ(ask({SET_PI_CURPMT, 0, 800.0}), 0) << err();
    EXPECT_EQ(pip->pi_servp->cmpiserv_expr_curpmt, nullptr);
}

TEST_F(SetPi, NonPerformingAndClustering)
{
    for (int t : {0, 1, 2, 3}) {
        EXPECT_EQ(ask({SET_PI_NON_PERFORMING, t}), 0) << err();
        EXPECT_EQ(pip->pi_servp->cmpiserv_nonperf_type, t);
    }
    for (int t : {-1, 4}) {
        EXPECT_EQ(ask({SET_PI_NON_PERFORMING, t}), 1);
        EXPECT_EQ(err(), "QELMADDLINFO_SET_PI_INFO SET_PI_NON_PERFORMING: inpval_int must be 0, 1, 2 or 3");
        EXPECT_EQ(pip->pi_servp->cmpiserv_nonperf_type, 3);
    }
    EXPECT_EQ(ask({SET_PI_CLUSTER_INDEPENDENT, 1}), 0) << err();
    EXPECT_TRUE(pip->pi_servp->cmpiserv_flags2 & PISERV2_CLUSTER_INDEPENDENT);
    EXPECT_EQ(ask({SET_PI_CLUSTER_INDEPENDENT, 0}), 0) << err();
    EXPECT_FALSE(pip->pi_servp->cmpiserv_flags2 & PISERV2_CLUSTER_INDEPENDENT);
    EXPECT_EQ(ask({SET_PI_CLUSTER_INDEPENDENT, 2}), 1);
    EXPECT_EQ(err(), "QELMADDLINFO_SET_PI_INFO SET_PI_CLUSTER_INDEPENDENT: inpval_int must be 0, 1");
}

TEST_F(SetPi, ClusterIndependentOffMakesNoRecord)
{
    CMO_PISERV_INFO *saved = pip->pi_servp;
    pip->pi_servp = nullptr;
    EXPECT_EQ(ask({SET_PI_CLUSTER_INDEPENDENT, 0}), 0) << err();
    EXPECT_EQ(pip->pi_servp, nullptr);
    pip->pi_servp = saved;
}

// The term selectors: the chain of checks in order, then the values.
TEST_F(SetPi, TermCounters)
{
    int dummy = 0;
    struct Row {
        int selector;
        Req req;
        void (*setup)(POOL_INFO *, bool on);
        const char *msg;
    };
    const Row rows[] = {
        {SET_PI_WALA, {SET_PI_WALA, 5, 0, nullptr, &dummy}, nullptr,
         "QELMADDLINFO_SET_PI_INFO SET_PI_WALA: Invalid inpval_ptr value passed "},
        {SET_PI_WALA, {SET_PI_WALA, 5, std::nan("")}, nullptr,
         "QELMADDLINFO_SET_PI_INFO SET_PI_WALA: Invalid inpval_dbl value passed "},
        {SET_PI_REMTERM, {SET_PI_REMTERM, 5}, [](POOL_INFO *p, bool on) { p->pi_amort_type = on ? AMORT_FORMULA : AMORT_REGULAR; },
         "QELMADDLINFO_SET_PI_INFO SET_PI_REMTERM: is allowed only for loans with pi_amort_type LOAN_AMORT_REGULAR or "
         "LOAN_AMORT_NONE "},
        {SET_PI_BALLOON, {SET_PI_BALLOON, 5}, [](POOL_INFO *p, bool on) { p->pi_category = on ? PI_CATEGORY_TERMLOAN : 0; },
         "QELMADDLINFO_SET_PI_INFO SET_PI_BALLOON: is not allowed for termloans"},
        {SET_PI_NOAMORT_MOS, {SET_PI_NOAMORT_MOS, 5},
         [](POOL_INFO *p, bool on) { p->pi_servp->cmpiserv_pmts_per_year = on ? 4 : 12; },
         "QELMADDLINFO_SET_PI_INFO SET_PI_NOAMORT_MOS: is not allowed for non-monthly loans"},
        {SET_PI_NOAMORT_MOS, {SET_PI_NOAMORT_MOS, 5}, nullptr,
         "QELMADDLINFO_SET_PI_INFO SET_PI_NOAMORT_MOS: is not allowed for loans with pi_noamort_mos = 0 "},
    };
    ASSERT_NE(cm_pip_servp(c, pip), nullptr);
    const int32_t rem = pip->pi_remterm, wala = pip->pi_wala_raw;
    pip->pi_noamort_mos = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.msg);
        if (r.setup) r.setup(pip, true);
        EXPECT_EQ(ask(r.req), 1);
        EXPECT_EQ(err(), r.msg);
        if (r.setup) r.setup(pip, false);
        EXPECT_EQ(pip->pi_remterm, rem);
        EXPECT_EQ(pip->pi_wala_raw, wala);
    }
    EXPECT_EQ(ask({SET_PI_REMTERM, 300}), 0) << err();
    EXPECT_EQ(pip->pi_remterm, 300);
    EXPECT_EQ(ask({SET_PI_WALA, 12}), 0) << err();
    EXPECT_EQ(pip->pi_wala, 12);
    EXPECT_EQ(pip->pi_wala_raw, 12);
    // A balloon at or before the age: any new balloon is accepted; one
    // after it cannot be moved to the age or before.
    pip->pi_balloon = 10;
    EXPECT_EQ(ask({SET_PI_BALLOON, 3}), 0) << err();
    EXPECT_EQ(pip->pi_balloon, 3);
    pip->pi_balloon = 120;
    EXPECT_EQ(ask({SET_PI_BALLOON, 12}), 1);
    EXPECT_EQ(err(), "QELMADDLINFO_SET_PI_INFO SET_PI_BALLOON: is not allowed to set pi_balloon = 12 <= pi_wala = 12 ");
    EXPECT_EQ(ask({SET_PI_BALLOON, 84}), 0) << err();
    EXPECT_EQ(pip->pi_balloon, 84);
    c->cmo_real_collat = 1;
    EXPECT_EQ(ask({SET_PI_BALLOON, 90}), 1);
    EXPECT_EQ(err(), "QELMADDLINFO_SET_PI_INFO SET_PI_BALLOON: is not allowed for for deal with REAL_COLLAT ");
    c->cmo_real_collat = 0;
    pip->pi_noamort_mos = 24;
    EXPECT_EQ(ask({SET_PI_NOAMORT_MOS, 36}), 0) << err();
    EXPECT_EQ(pip->pi_noamort_mos, 36);

    // A WB asset skips the checks for the remaining term and the age, and
    // its original term follows.
    int wb = 0;
    pip->pi_servp->cmpiserv_wbp = &wb;
    pip->pi_servp->cmpiserv_pmts_per_year = 4;
    EXPECT_EQ(ask({SET_PI_REMTERM, 200}), 0) << err();
    EXPECT_EQ(pip->pi_origterm, 212);
    EXPECT_EQ(pip->pi_bv_remterm, 200);
    EXPECT_EQ(ask({SET_PI_BALLOON, 90}), 1);
    EXPECT_EQ(err(), "QELMADDLINFO_SET_PI_INFO SET_PI_BALLOON: is not allowed for non-monthly loans");
    pip->pi_servp->cmpiserv_pmts_per_year = 12;
    pip->pi_servp->cmpiserv_wbp = nullptr;
}

TEST_F(SetPi, Amortisation)
{
    int dummy = 0;
    struct Row {
        Req req;
        const char *msg;
    };
    const Row rows[] = {
        {{SET_PI_AMORT, 0, 0, "NONE", &dummy}, "QELMADDLINFO_SET_PI_INFO SET_PI_AMORT: Invalid inpval_ptr value passed  "},
        {{SET_PI_AMORT, -1, 0, "NONE"}, "QELMADDLINFO_SET_PI_INFO SET_PI_AMORT: Invalid inpval_int value passed  "},
        {{SET_PI_AMORT, 0, 0.5, "NONE"}, "QELMADDLINFO_SET_PI_INFO SET_PI_AMORT: Invalid inpval_dbl value passed  "},
    };
    const unsigned char type0 = pip->pi_amort_type;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.msg);
        EXPECT_EQ(ask(r.req), 1);
        EXPECT_EQ(err(), r.msg);
        EXPECT_EQ(pip->pi_amort_type, type0);
    }
    EXPECT_EQ(ask({SET_PI_AMORT, 0, 0, nullptr}), 0) << err();
    EXPECT_EQ(pip->pi_amort_type, type0);
    EXPECT_EQ(ask({SET_PI_AMORT, 0, 0, "none"}), 0) << err();
    EXPECT_EQ(pip->pi_amort_type, AMORT_NONE);
    EXPECT_EQ(ask({SET_PI_AMORT, 0, 0, "NO_SUCH_AMORT_TYPE"}), 1);
    EXPECT_EQ(err().rfind(" Unable to SET_PI_AMORT: (", 0), 0u) << err();
    EXPECT_EQ(pip->pi_amort_type, AMORT_NONE);
    EXPECT_EQ(ask({SET_PI_AMORT, 1}), 0) << err();
    EXPECT_EQ(pip->pi_amort_type, AMORT_REGULAR);

    // An AMORT FORMULA: a text that does not parse keeps the formula the
    // loan had.
    EXPECT_EQ(ask({SET_PI_AMORT, 0, 0, "FORMULA (100)"}), 0) << err();
    ASSERT_NE(pip->pi_servp, nullptr);
    const EXPR formula = pip->pi_servp->cmpiserv_expr_amort;
    EXPECT_NE(formula, nullptr);
    EXPECT_EQ(ask({SET_PI_AMORT, 0, 0, "FORMULA ((100"}), 1);
    EXPECT_EQ(err().rfind(" Unable to SET_PI_AMORT: (", 0), 0u) << err();
    EXPECT_EQ(pip->pi_servp->cmpiserv_expr_amort, formula);
    EXPECT_EQ(ask({SET_PI_AMORT, 1}), 0) << err();
    EXPECT_EQ(pip->pi_servp->cmpiserv_expr_amort, nullptr);
    EXPECT_EQ(pip->pi_amort_type, AMORT_REGULAR);

    // The longest remaining term after the change.
    pip->pi_remterm = 1201;
    EXPECT_EQ(ask({SET_PI_AMORT, 0, 0, "LEVEL_PMT"}), 1);
    EXPECT_NE(err().find("after SET_PI_AMORT remaining term 1201 exceeds max limit: 1200"), std::string::npos) << err();
}

// A prefunded loan: the terms are read with the prefunding shift, which
// comes off again whether the text reads or fails, so the loan's term
// counters are those it had.
TEST_F(SetPi, AmortisationOfAPrefundedLoanKeepsItsTerms)
{
    ASSERT_NE(cm_pip_servp(c, pip), nullptr);
    pip->pi_servp->cmpiserv_prefund_nmos = 3;
    const int32_t rem = pip->pi_remterm, wala = pip->pi_wala, wala_raw = pip->pi_wala_raw;
    struct Row {
        const char *text;
        int result;
    };
    const Row rows[] = {{"NONE", 0}, {"NO_SUCH_AMORT_TYPE", 1}, {"FORMULA ((100", 1}, {"LEVEL_PMT", 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(ask({SET_PI_AMORT, 0, 0, r.text}), r.result) << err();
        EXPECT_EQ(pip->pi_remterm, rem);
        EXPECT_EQ(pip->pi_wala, wala);
        EXPECT_EQ(pip->pi_wala_raw, wala_raw);
    }
    // Rebuilt from its stored description, the loan takes the description's
    // term and kind, not those its text gives; a description that refers
    // to a SCHEDULE (a negative term) does so without prefunding too.
    AMORT_INFO *ai = cm_pars_make_amortinfop(c, pip->pi_servp);
    ai->amort_text = norvasys_cpymalloc("NONE FOR 12 LEVEL_PMT ;", &c->cmo_sys, nullptr);
    struct Reset {
        int prefund_nmos;
        int32_t desc_term;
        int desc_kind;
        int32_t want_term;
        int want_kind;
    };
    const Reset resets[] = {
        {3, 9, AMORT_REGULAR, 9, AMORT_REGULAR},  // 12 interest-only months, 3 gone
        {3, 0, AMORT_REGULAR, 0, AMORT_REGULAR},  // all of them gone
        {0, 9, AMORT_REGULAR, 12, AMORT_REGULAR}, // not prefunded: the text's
        {0, -2, AMORT_SCHEDULE, -2, AMORT_SCHEDULE},
    };
    for (const Reset &r : resets) {
        SCOPED_TRACE(r.prefund_nmos * 100 + r.desc_term);
        pip->pi_servp->cmpiserv_prefund_nmos = r.prefund_nmos;
        ai->amort_schedno = r.desc_term;
        ai->amort_sched_type = r.desc_kind;
        EXPECT_EQ(ask({SET_PI_AMORT, 1}), 0) << err();
        EXPECT_EQ(pip->pi_noamort_mos, r.want_term);
        EXPECT_EQ(pip->pi_amort_type, r.want_kind);
        EXPECT_EQ(pip->pi_remterm, rem);
        EXPECT_EQ(pip->pi_wala, wala);
    }
    pip->pi_servp->cmpiserv_prefund_nmos = 0;
}

// A loan read from the deal's files with 12 interest-only months, then
// level payments, and 3 months of prefunding counted from the issue, in
// the update five months on: past its funding date it is no longer
// prefunded and keeps the text's 12 months. Changed and rebuilt from its
// description, it is what the open made of it. (A deal whose pool is still
// prefunded does not open yet; that case is the in-memory one above.)
TEST(SetPiDeal, RebuiltAmortisationOfALoanPastItsFundingDate)
{
    const std::string terms = " PREFUND 3 AMORT NONE FOR 12 LEVEL_PMT ;";
    const std::string cdu = testsupport::with_line(testsupport::thin_text("cdu/2006/test1.cdu"), "0.5 0.5 355 355 360",
                                                   "0.5 0.5 355 355 360" + terms);
    testsupport::ThinVariant v(testsupport::thin_text("cdi/test1.cdi"), cdu);
    ASSERT_NE(v.h, nullptr) << v.msg();
    POOL_INFO *pip = v.h->qelm_cmop->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    ASSERT_NE(pip->pi_servp, nullptr);
    ASSERT_NE(pip->pi_servp->cmpiserv_amortinfop, nullptr);
    EXPECT_EQ(pip->pi_servp->cmpiserv_prefund_nmos, 0);
    EXPECT_EQ(pip->pi_noamort_mos, 12);
    EXPECT_EQ(pip->pi_amort_type, AMORT_REGULAR);
    const int32_t rem = pip->pi_remterm, wala = pip->pi_wala;

    QELM_ADDL_INFO &b = *v.h->qelm_addl_infop;
    auto ask = [&](int inpval_int, const char *text) {
        b.inpval_pip = pip;
        b.inpval_int = inpval_int;
        b.inpval_dbl = 0;
        b.inpval_ptr = nullptr;
        b.inpval_str = const_cast<char *>(text);
        return qelm_addl_info(v.h, QELMADDLINFO_SET_PI_INFO, SET_PI_AMORT);
    };
    ASSERT_EQ(ask(0, "NONE"), 0) << (b.retval_errmsg ? b.retval_errmsg : "");
    EXPECT_EQ(pip->pi_amort_type, AMORT_NONE);
    ASSERT_EQ(ask(1, nullptr), 0) << (b.retval_errmsg ? b.retval_errmsg : "");
    EXPECT_EQ(pip->pi_noamort_mos, 12);
    EXPECT_EQ(pip->pi_amort_type, AMORT_REGULAR);
    EXPECT_EQ(pip->pi_remterm, rem);
    EXPECT_EQ(pip->pi_wala, wala);
}

// Rebuilding the amortisation from the stored description brings back what
// its text does not carry: the INTEREST schedule (reading a text drops the
// loan's schedule vector) and the CURPMT formula the loan no longer has.
TEST_F(SetPi, RebuiltAmortisationKeepsTheDescriptionsScheduleAndCurpmt)
{
    ASSERT_NE(cm_pip_servp(c, pip), nullptr);
    CMO_PISERV_INFO *sp = pip->pi_servp;
    AMORT_INFO *ai = cm_pars_make_amortinfop(c, sp);
    ai->amort_text = norvasys_cpymalloc("LEVEL_PMT", &c->cmo_sys, nullptr);
    ai->amort_int_sched_n = 3;
    ai->amort_int_sched = (double *)norvasys_sizemalloc_exact(4 * sizeof(double), &c->cmo_sys, nullptr);
    const double rates[4] = {0, 6.5, 6.25, 6.0};
    memcpy(ai->amort_int_sched, rates, sizeof rates);
    ai->amort_curpmt_text = norvasys_cpymalloc("1234.5", &c->cmo_sys, nullptr);
    if (sp->cmpiserv_expr_curpmt) free_expr_unlink(sp->cmpiserv_expr_curpmt);
    sp->cmpiserv_expr_curpmt = nullptr;

    EXPECT_EQ(ask({SET_PI_AMORT, 1}), 0) << err();
    EXPECT_EQ(pip->pi_amort_type, AMORT_REGULAR);
    ASSERT_EQ(sp->cmpiserv_amort_mix_n, 3);
    ASSERT_NE(sp->cmpiserv_amort_mix, nullptr);
    for (int k = 1; k <= 3; k++) EXPECT_DOUBLE_EQ(sp->cmpiserv_amort_mix[k], rates[k]) << k;
    EXPECT_NE(sp->cmpiserv_amort_mix, ai->amort_int_sched); // a copy of its own
    ASSERT_NE(sp->cmpiserv_expr_curpmt, nullptr);
}

// Rate stages: the ARM check, one value for all or one per stage, the
// formulas, and the index validation.
TEST_F(SetPi, RateStages)
{
    for (int s = SET_PI_ARM_INDEX; s <= SET_PI_ARM_MAX_NEGAM; s++) {
        SCOPED_TRACE(s);
        EXPECT_EQ(ask({s, 0, 2.0}), 1);
        EXPECT_EQ(err(),
                  "QELMADDLINFO_SET_PI_INFO: SET_PI_GROSSMARGIN/SET_PI_ARM_xxx could be called only for ARM POOL_INFO ");
    }
    std::vector<PI_ARM *> a = stages(3);
    pip->pi_servfee = 0.25;
    double margins[] = {2.0, 2.5};
    EXPECT_EQ(ask({SET_PI_GROSSMARGIN, 2, 0, nullptr, margins}), 0) << err();
    EXPECT_DOUBLE_EQ(a[0]->arm_margin, 1.75);
    EXPECT_DOUBLE_EQ(a[1]->arm_margin, 2.25);
    EXPECT_DOUBLE_EQ(a[2]->arm_margin, 2.25);
    // With a step-up record second: it keeps its margin, the third stage
    // takes element 1 (its position is 2, the array has two elements).
    for (PI_ARM *s : a) s->arm_margin = 9.0;
    a[1]->arm_indexno = -1;
    EXPECT_EQ(ask({SET_PI_GROSSMARGIN, 2, 0, nullptr, margins}), 0) << err();
    EXPECT_DOUBLE_EQ(a[0]->arm_margin, 1.75);
    EXPECT_EQ(a[1]->arm_margin, 9.0);
    EXPECT_DOUBLE_EQ(a[2]->arm_margin, 2.25);
    a[1]->arm_indexno = ARM_INDEX_DUMMY;

    // One value for all; the gross terms lose the fee, the others do not.
    struct Row {
        int selector;
        double PI_ARM::*field;
        double stored;
    };
    const Row rows[] = {
        {SET_PI_ARM_INTRESET_CAP, &PI_ARM::arm_reset_cap, 3.0},   {SET_PI_ARM_INTRESET_FLOOR, &PI_ARM::arm_reset_floor, 3.0},
        {SET_PI_ARM_LIFE_CAP, &PI_ARM::arm_life_cap, 2.75},       {SET_PI_ARM_LIFE_FLOOR, &PI_ARM::arm_life_floor, 2.75},
        {SET_PI_ARM_INIT_PERCAP, &PI_ARM::arm_init_percap, 3.0},  {SET_PI_ARM_MAX_NEGAM, &PI_ARM::arm_max_negam, 3.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.selector);
        EXPECT_EQ(ask({r.selector, 0, 3.0}), 0) << err();
        for (PI_ARM *s : a) EXPECT_DOUBLE_EQ(s->*r.field, r.stored);
    }
    EXPECT_EQ(ask({SET_PI_ARM_LIFE_CAP, 0, 99999.0}), 0) << err();
    EXPECT_DOUBLE_EQ(a[0]->arm_life_cap, 99999.0 - 0.25);

    EXPECT_EQ(ask({SET_PI_ARM_INTRESET_FLOOR, 0, 1.0, "1.0"}), 0) << err();
    EXPECT_NE(pip->pi_servp->cmpiserv_expr_flrresetper, nullptr);
    EXPECT_EQ(ask({SET_PI_ARM_INTRESET_FLOOR, 0, 1.0}), 0) << err();
    EXPECT_EQ(pip->pi_servp->cmpiserv_expr_flrresetper, nullptr);
    EXPECT_NE(a[2]->arm_servp->cmpiserv_expr_flrresetper, nullptr);
    // A formula that does not parse leaves the values as they were.
    EXPECT_EQ(ask({SET_PI_ARM_LIFE_FLOOR, 0, 6.0, "(("}), 1);
    EXPECT_DOUBLE_EQ(a[0]->arm_life_floor, 2.75);

    EXPECT_EQ(ask({SET_PI_ARM_NEXT_INTRESET, 7}), 0) << err();
    EXPECT_EQ(ask({SET_PI_ARM_NEXT_PMTRESET, 8}), 0) << err();
    EXPECT_EQ(a[0]->arm_nmos_till_reset, 7);
    EXPECT_EQ(a[0]->arm_nmos_till_pmt_reset, 8);
    EXPECT_EQ(a[1]->arm_nmos_till_reset, 0);
    EXPECT_EQ(a[1]->arm_nmos_till_pmt_reset, 0);
}

TEST_F(SetPi, ArmIndex)
{
    std::vector<PI_ARM *> a = stages(2);
    INDEX_INFO *e = cm_deal_index_info(c, 7);
    ASSERT_NE(e, nullptr);
    const uint8_t used = e->cmi_used;
    const int32_t flag = e->cmi_referenced_by_flag;
    e->cmi_used = 0;
    e->cmi_referenced_by_flag = 0;
    EXPECT_EQ(ask({SET_PI_ARM_INDEX, 0, 7.9}), 1);
    EXPECT_EQ(err(), " SET_PI_ARM_INDEX: index 7 is not referenced ");
    EXPECT_EQ(a[0]->arm_indexno, ARM_INDEX_DUMMY);
    EXPECT_EQ(a[1]->arm_indexno, ARM_INDEX_DUMMY);
    c->cmo_v_index_info[7].cmi_used = 1;
    EXPECT_EQ(ask({SET_PI_ARM_INDEX, 0, 7.9}), 0) << err();
    EXPECT_EQ(a[0]->arm_indexno, 7);
    EXPECT_EQ(a[1]->arm_indexno, 7);
    // Every stage's number is validated: a later unknown one is refused
    // and the numbers are put back.
    int32_t numbers[] = {7, 1000000};
    EXPECT_EQ(ask({SET_PI_ARM_INDEX, 2, 0, nullptr, numbers}), 1);
    EXPECT_EQ(err(), " SET_PI_ARM_INDEX: index 1000000 is not referenced ");
    EXPECT_EQ(a[1]->arm_indexno, 7);
    EXPECT_EQ(ask({SET_PI_ARM_INDEX, 0, -999.0}), 0) << err();
    EXPECT_EQ(a[0]->arm_indexno, ARM_INDEX_DUMMY);
    for (double bad : {std::nan(""), 1e300, -1.0}) {
        EXPECT_EQ(ask({SET_PI_ARM_INDEX, 0, bad}), 1);
        EXPECT_EQ(err(), " SET_PI_ARM_INDEX: index -1 is not referenced ");
    }
    // A step-up record first keeps -1 and is refused for it.
    a[0]->arm_indexno = -1;
    EXPECT_EQ(ask({SET_PI_ARM_INDEX, 0, 7.0}), 1);
    EXPECT_EQ(err(), " SET_PI_ARM_INDEX: index -1 is not referenced ");
    EXPECT_EQ(a[1]->arm_indexno, ARM_INDEX_DUMMY);
    c->cmo_v_index_info[7].cmi_used = used;
    c->cmo_v_index_info[7].cmi_referenced_by_flag = flag;
}

// The status changes of a student loan, in list order.
std::vector<std::pair<int, int>> changes(const PI_STL *stl)
{
    std::vector<std::pair<int, int>> v;
    for (const STL_STCHG *c = stl->pistl_wstl.wstl_changes; c; c = c->stchg_next) v.emplace_back(c->stchg_status, c->stchg_nmon);
    return v;
}

using Changes = std::vector<std::pair<int, int>>;

TEST_F(SetPi, StudentLoanSchedule)
{
    int32_t seven[7] = {0, 0, 0, 0, 24, 0, 0};
    EXPECT_EQ(ask({SET_PI_STL_NMON_TO_STATUS, 7, 0, nullptr, seven}), 1);
    EXPECT_EQ(err(), "QELMADDLINFO_SET_PI_INFO: SET_PI_STL_NMON_TO_STATUS can only be called on student loan asset");
    PI_STL *stl = cm_malloc_pistlp(c, pip);
    ASSERT_NE(stl, nullptr);
    pip->pi_remterm = 120;
    stl->pistl_repay_term = 120;
    stl->pistl_status = STL_SCHOOL;

    struct Refusal {
        int n;
        void *ptr;
        const char *msg;
    };
    const Refusal refusals[] = {
        {0, seven, "QELMADDLINFO_SET_PI_INFO: SET_PI_STL_NMON_TO_STATUS inpval_int must be positive"},
        {10, seven, "QELMADDLINFO_SET_PI_INFO: SET_PI_STL_NMON_TO_STATUS inpval_int must be multiples of PISTL_N_STATUS"},
        {7, nullptr, "QELMADDLINFO_SET_PI_INFO: SET_PI_STL_NMON_TO_STATUS missing inpval_ptr as input"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.msg);
        EXPECT_EQ(ask({SET_PI_STL_NMON_TO_STATUS, r.n, 0, nullptr, r.ptr}), 1);
        EXPECT_EQ(err(), r.msg);
        EXPECT_TRUE(changes(stl).empty());
    }

    // One change to REPAY at month 24: the repayment term stays, the
    // remaining term grows by the 24 months before repayment.
    EXPECT_EQ(ask({SET_PI_STL_NMON_TO_STATUS, 7, 0, nullptr, seven}), 0) << err();
    EXPECT_EQ(changes(stl), (Changes{{STL_REPAY, 24}}));
    EXPECT_EQ(stl->pistl_repay_term, 120);
    EXPECT_EQ(pip->pi_remterm, 144);

    // With STL_SCHOOL_DROPOUT_KEEP_MATURITY, a loan without school benefits
    // that leaves school 12 months earlier keeps its maturity: the
    // repayment term first stays (remaining term 144 - 12 = 132), then both
    // grow by the 24 - 12 months the first change moved.
    c->cmo_stl_dropout_keep_maturity = 1;
    stl->pistl_int_defer[STL_SCHOOL] = 0;
    stl->pistl_isp = 0;
    int32_t sooner[7] = {0, 0, 0, 0, 12, 0, 0};
    EXPECT_EQ(ask({SET_PI_STL_NMON_TO_STATUS, 7, 0, nullptr, sooner}), 0) << err();
    EXPECT_EQ(changes(stl), (Changes{{STL_REPAY, 12}}));
    EXPECT_EQ(pip->pi_remterm, 144);
    EXPECT_EQ(stl->pistl_repay_term, 132);
    c->cmo_stl_dropout_keep_maturity = 0;

    // 1001 stands for a change at once; a second group of seven gives a
    // second change per status, all in month order.
    int32_t fourteen[14] = {0, 1001, 0, 0, 12, 0, 0, 0, 0, 18, 0, 30, 0, 0};
    EXPECT_EQ(ask({SET_PI_STL_NMON_TO_STATUS, 14, 0, nullptr, fourteen}), 0) << err();
    EXPECT_EQ(changes(stl), (Changes{{STL_GRACE, 0}, {STL_REPAY, 12}, {STL_DEFERRAL, 18}, {STL_REPAY, 30}}));

    // A schedule the check rejects: the old one is back, with its terms.
    const Changes before = changes(stl);
    const int32_t rem = pip->pi_remterm, repay = stl->pistl_repay_term;
    int32_t bad[7] = {0, 12, 0, 0, 12, 0, 0}; // GRACE and REPAY in the same month
    EXPECT_EQ(ask({SET_PI_STL_NMON_TO_STATUS, 7, 0, nullptr, bad}), 1);
    EXPECT_EQ(err().rfind("QELMADDLINFO_SET_PI_INFO: SET_PI_STL_NMON_TO_STATUS - ", 0), 0u) << err();
    EXPECT_EQ(err(), "QELMADDLINFO_SET_PI_INFO: SET_PI_STL_NMON_TO_STATUS - NMON_TO_STATUS for two or more status are equal");
    EXPECT_EQ(changes(stl), before);
    EXPECT_EQ(pip->pi_remterm, rem);
    EXPECT_EQ(stl->pistl_repay_term, repay);

    // With STL_INTERIM_STATUS_NO_EXTEND_MATURITY the remaining term stays.
    c->cmo_stl_interim_no_extend_maturity = 1;
    int32_t later[7] = {0, 0, 0, 0, 36, 0, 0};
    EXPECT_EQ(ask({SET_PI_STL_NMON_TO_STATUS, 7, 0, nullptr, later}), 0) << err();
    EXPECT_EQ(pip->pi_remterm, rem);
    c->cmo_stl_interim_no_extend_maturity = 0;
}

TEST_F(SetPi, StudentLoanRepayAndIbr)
{
    PI_STL *stl = cm_malloc_pistlp(c, pip);
    ASSERT_NE(stl, nullptr);
    const char *const prefix = "QELMADDLINFO_SET_PI_INFO: SET_PI_STL_STATUS_TO_REPAY ";
    int dummy = 0;
    struct Row {
        Req req;
        const char *why;
    };
    const Row rows[] = {
        {{SET_PI_STL_STATUS_TO_REPAY, 2}, "inpval_int must be 0 or 1"},
        {{SET_PI_STL_STATUS_TO_REPAY, 1, 0, nullptr, nullptr, 20200101}, "inpval_date must be 0"},
        {{SET_PI_STL_STATUS_TO_REPAY, 1, std::nan("")}, "inpval_dbl must be 0."},
        {{SET_PI_STL_STATUS_TO_REPAY, 1, 0, "x"}, "inpval_str must be null"},
        {{SET_PI_STL_STATUS_TO_REPAY, 1, 0, nullptr, &dummy}, "inpval_ptr must be null"},
        {{SET_PI_STL_STATUS_TO_REPAY, 0}, "can't be set on student loan already in REPAY"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(ask(r.req), 1);
        EXPECT_EQ(err(), std::string(prefix) + r.why);
    }
    EXPECT_EQ(ask({SET_PI_STL_STATUS_TO_REPAY, 1}), 0) << err();
    stl->pistl_status = STL_GRACE;
    EXPECT_EQ(ask({SET_PI_STL_STATUS_TO_REPAY, 0}), 0) << err();
    EXPECT_EQ(stl->pistl_status, STL_REPAY);
    EXPECT_EQ(ask({SET_PI_STL_STATUS_TO_REPAY, 1}), 0) << err();
    EXPECT_EQ(stl->pistl_status, STL_GRACE);

    EXPECT_EQ(ask({SET_PI_STL_IBR_PMT_FRAC, 0, 0.1}), 0) << err();
    ASSERT_EQ(stl->pistl_ibr_override_n, 1);
    EXPECT_EQ(stl->pistl_ibr_override_fracs[0], 0.1);
    double host[3] = {0.2, 0.3, 0.4};
    EXPECT_EQ(ask({SET_PI_STL_IBR_PMT_FRAC, 3}), 1);
    EXPECT_EQ(err(), "SET_PI_STL_IBR_PMT_FRAC missing inpval_ptr as input");
    EXPECT_EQ(stl->pistl_ibr_override_n, 1);
    EXPECT_EQ(ask({SET_PI_STL_IBR_PMT_FRAC, 3, 0, nullptr, host}), 0) << err();
    host[1] = 0.9; // the loan keeps its own copy
    ASSERT_EQ(stl->pistl_ibr_override_n, 3);
    EXPECT_EQ(std::vector<double>(stl->pistl_ibr_override_fracs, stl->pistl_ibr_override_fracs + 3),
              (std::vector<double>{0.2, 0.3, 0.4}));
    EXPECT_EQ(ask({SET_PI_STL_IBR_PMT_FRAC, -1}), 0) << err();
    EXPECT_EQ(stl->pistl_ibr_override_n, 0);
    EXPECT_EQ(stl->pistl_ibr_override_fracs, nullptr);
}

TEST_F(SetPi, StudentLoanIbrNeedsStudentLoan)
{
    EXPECT_EQ(ask({SET_PI_STL_IBR_PMT_FRAC, 0, 0.1}), 1);
    EXPECT_EQ(err(), "SET_PI_STL_IBR_PMT_FRAC can only be called on student loan asset");
    EXPECT_EQ(ask({SET_PI_STL_STATUS_TO_REPAY, 0}), 1);
    EXPECT_EQ(err(), "QELMADDLINFO_SET_PI_INFO: SET_PI_STL_STATUS_TO_REPAY can only be called on student loan asset");
}

// Benefit programs of a plain loan and of a student loan, against three
// programs of the deal (two STL ones, one other).
TEST_F(SetPi, BenefitPrograms)
{
    char n1[] = "S1", n2[] = "S2", n3[] = "N1";
    CMOBP s1{}, s2{}, other{}, stranger{};
    s1.cmobp_name = n1;
    s1.cmobp_is_stl = 1;
    s2.cmobp_name = n2;
    s2.cmobp_is_stl = 1;
    other.cmobp_name = n3;
    s1.cmobp_next = &s2;
    s2.cmobp_next = &other;
    CMOBP *const saved_list = c->cmo_bp_list;
    const int32_t saved_count = c->cmo_bp_count;
    c->cmo_bp_list = &s1;
    c->cmo_bp_count = 3;
    auto listed = [](const LOAN_BP_LIST *lp) {
        std::vector<std::pair<const CMOBP *, double>> v;
        if (lp && lp->lbp_programs)
            for (int i = 0; lp->lbp_programs[i]; i++) v.emplace_back(lp->lbp_programs[i], lp->lbp_fracs[i]);
        return v;
    };
    using Listed = std::vector<std::pair<const CMOBP *, double>>;
    auto plain = [&] { return listed(static_cast<LOAN_BP_LIST *>(pip->pi_servp->cmpiserv_bp_list)); };

    EXPECT_EQ(ask({SET_PI_BENEFIT_PROGRAM, 1}), 1);
    EXPECT_EQ(err(), "QELMADDLINFO_SET_PI_INFO,SET_PI_BENEFIT_PROGRAM: NULL inpval_ptr value passed");
    CMOBP *one[] = {&other};
    EXPECT_EQ(ask({SET_PI_BENEFIT_PROGRAM, 1, 0, nullptr, one}), 0) << err();
    EXPECT_EQ(plain(), (Listed{{&other, 1.0}}));
    // Refused programs leave the old list as it was.
    CMOBP *wrong_kind[] = {&other, &s1};
    EXPECT_EQ(ask({SET_PI_BENEFIT_PROGRAM, 2, 0, nullptr, wrong_kind}), 1);
    EXPECT_EQ(err(), "SET_PI_BENEFIT_PROGRAM: STL_BENEFIT_PROGRAM can only be applied to STL");
    EXPECT_EQ(plain(), (Listed{{&other, 1.0}}));
    CMOBP *foreign[] = {&stranger};
    EXPECT_EQ(ask({SET_PI_BENEFIT_PROGRAM, 1, 0, nullptr, foreign}), 1);
    EXPECT_EQ(err(), "SET_PI_BENEFIT_PROGRAM: not a BENEFIT_PROGRAM of the deal");
    EXPECT_EQ(plain(), (Listed{{&other, 1.0}}));
    EXPECT_EQ(ask({SET_PI_BENEFIT_PROGRAM, 0, 0, nullptr, one}), 0) << err();
    EXPECT_TRUE(plain().empty());
    EXPECT_EQ(ask({SET_PI_STL_BP_ELIGIBILITY_FRAC, 0, 0.5, "N1"}), 0) << err();
    EXPECT_EQ(plain(), (Listed{{&other, 0.5}}));

    PI_STL *stl = cm_malloc_pistlp(c, pip);
    ASSERT_NE(stl, nullptr);
    CMOBP *three[] = {&s1, nullptr, &s2};
    EXPECT_EQ(ask({SET_PI_BENEFIT_PROGRAM, 3, 0, nullptr, three}), 0) << err();
    EXPECT_EQ(listed(stl->pistl_bplist), (Listed{{&s1, 1.0}, {&s2, 1.0}}));
    EXPECT_EQ(ask({SET_PI_BENEFIT_PROGRAM, 1, 0, nullptr, one}), 1);
    EXPECT_EQ(err(), "SET_PI_BENEFIT_PROGRAM: BENEFIT_PROGRAM can only be applied to non-STL");
    EXPECT_EQ(listed(stl->pistl_bplist), (Listed{{&s1, 1.0}, {&s2, 1.0}}));

    EXPECT_EQ(ask({SET_PI_BENEFIT_PROGRAM, 0, 0, nullptr, one}), 0) << err();
    struct Row {
        const char *name;
        double frac;
        int result;
        const char *msg;
    };
    const Row rows[] = {
        {"S1", 0.4, 0, nullptr},
        {"S1", 0.4, 0, nullptr},
        {"S1", 0.6, 1, "STL_BENEFIT_PROGRAM \"S1\" defined twice with different eligibility frac"},
        {"S2", 1.5, 1, "Eligibility percentage must be between 0 and 100"},
        {"S2", std::nan(""), 1, "Eligibility percentage must be between 0 and 100"},
        {"N1", 0.5, 1, "bad STL_BENEFIT_PROGRAM name - \"N1\""},
        {"S2", 0.0, 0, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ask({SET_PI_STL_BP_ELIGIBILITY_FRAC, 0, r.frac, r.name}), r.result) << err();
        if (r.msg) {
            EXPECT_EQ(err(), r.msg);
        }
    }
    EXPECT_EQ(listed(stl->pistl_bplist), (Listed{{&s1, 0.4}, {&s2, 0.0}}));

    // A program named more than once is listed once, so that a fraction
    // given afterwards for another program still adds it.
    CMOBP *twice[] = {&s1, &s1, &s1};
    EXPECT_EQ(ask({SET_PI_BENEFIT_PROGRAM, 3, 0, nullptr, twice}), 0) << err();
    EXPECT_EQ(listed(stl->pistl_bplist), (Listed{{&s1, 1.0}}));
    EXPECT_EQ(ask({SET_PI_STL_BP_ELIGIBILITY_FRAC, 0, 0.5, "S2"}), 0) << err();
    EXPECT_EQ(listed(stl->pistl_bplist), (Listed{{&s1, 1.0}, {&s2, 0.5}}));
    c->cmo_bp_list = saved_list;
    c->cmo_bp_count = saved_count;
}

// A deal of two pools (tests/data/addl_pool/: POOL1 as the thin deal's,
// POOL2 at 5.0 net, 0.25 servicing, 240 months): a request changes only
// the pool it names, and the deal runs once the list is replaced.
TEST(SetPiDealText, OnlyTheNamedPoolChanges)
{
    testsupport::FixtureDeal d("addl_pool", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    POOL_INFO *p1 = d.c->cmo_mpip;
    ASSERT_NE(p1, nullptr);
    POOL_INFO *p2 = p1->pi_nextp;
    ASSERT_NE(p2, nullptr);
    ASSERT_STREQ(p2->pi_pnum, "POOL2");
    EXPECT_DOUBLE_EQ(p2->pi_coupon, 5.0);
    EXPECT_DOUBLE_EQ(p2->pi_servfee, 0.25);
    const double net1 = p1->pi_coupon, fee1 = p1->pi_servfee;
    const int32_t rem1 = p1->pi_remterm;
    QELM_ADDL_INFO &b = *d.h->qelm_addl_infop;
    b = QELM_ADDL_INFO{};
    b.inpval_pip = p2;
    b.inpval_dbl = 0.5;
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_SET_PI_INFO, SET_PI_SERVFEE), 0) << b.retval_errmsg;
    b.inpval_dbl = 0;
    b.inpval_int = 200;
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_SET_PI_INFO, SET_PI_REMTERM), 0) << b.retval_errmsg;
    EXPECT_DOUBLE_EQ(p2->pi_coupon, 4.75); // gross 5.25 kept
    EXPECT_DOUBLE_EQ(p2->pi_servfee, 0.5);
    EXPECT_EQ(p2->pi_remterm, 200);
    EXPECT_EQ(p1->pi_coupon, net1);
    EXPECT_EQ(p1->pi_servfee, fee1);
    EXPECT_EQ(p1->pi_remterm, rem1);
    EXPECT_NE(d.run_cpr(6.0), 0);
    ASSERT_EQ(qelm_replace_collat_list(d.h, d.c->cmo_mpip, 0, 0), 0) << d.msg();
    cm_cmoerrp(d.c)->cmoerr_errflag = 0;
    EXPECT_EQ(d.run_cpr(6.0), 0) << d.msg();
}

} // namespace
