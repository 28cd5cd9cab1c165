// Code 148 on the deal tree of tests/data/contrib: the parent CONTRIB1
// holds half of tranche A and all of tranche B of TEST1 (fractions by hand
// in tests/data/contrib/expected_contrib.py), and a table of the option
// bits and sub-selectors on hand-built pools.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/addlinfo/cmoaddlinfo_contrib.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/load/cmodealref.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/runtime/cmoutil.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmocurrency.h"
#include "support/addl_block.h"

namespace {

/* From expected_contrib.py. */
constexpr double kPool1 = 0.3;
constexpr double kPool2 = 0.4;
constexpr double kChildGroup0 = 0.7;

struct ContribTree {
    QELMMISC *misc = nullptr;
    QELM *h = nullptr;
    explicit ContribTree(const char *dealname = "CONTRIB1")
    {
        const std::string d = TEST_DATA_DIR;
        const std::string dirs = d + "/contrib/cdi";
        qelm_init();
        misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
        if (misc) h = qelm_deal(misc, dirs.c_str(), dealname, 1, 20200630, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~ContribTree()
    {
        if (h) qelm_free(&h);
        void *block = misc;
        if (block) qelm_free_struct(nullptr, 0, &block);
        qelm_finalize();
    }
    ContribTree(const ContribTree &) = delete;
    ContribTree &operator=(const ContribTree &) = delete;
    CMO *top() const { return h->qelm_cmop; }
    CMO *child() const { return top()->cmo_dealrefp ? top()->cmo_dealrefp->dr_child : nullptr; }
    QELM_ADDL_INFO &block() const { return *h->qelm_addl_infop; }
    std::string err() const { return block().retval_errmsg ? block().retval_errmsg : "(none)"; }
    int ask(POOL_INFO *pip, int sub, int bits = 0)
    {
        testsupport::fresh_addl_block(block());
        block().inpval_pip = pip;
        block().inpval_int = bits;
        return qelm_addl_info(h, QELMADDLINFO_PIP_CONTRIB_FRAC, sub);
    }
};

} // namespace

TEST(AddlInfoContrib, ChildCollateralReachingTheTopDeal)
{
    ContribTree t;
    ASSERT_NE(t.h, nullptr);
    ASSERT_NE(t.child(), nullptr);
    POOL_INFO *child_pool = t.child()->cmo_mpip;
    POOL_INFO *parent_pool = t.top()->cmo_mpip;
    ASSERT_NE(child_pool, nullptr);

    /* A pool of the top deal counts whole. */
    ASSERT_EQ(t.ask(parent_pool, QELMADDLINFO_CONTRIB_TO_TOP_DEAL), 0) << t.err();
    EXPECT_DOUBLE_EQ(t.block().retval_dbl, 1.0);

    /* The child's pool: the two parent pools' increments. */
    ASSERT_EQ(t.ask(child_pool, QELMADDLINFO_CONTRIB_TO_TOP_DEAL), 0) << t.err();
    EXPECT_NEAR(t.block().retval_dbl, kChildGroup0, 1e-12);
    ASSERT_EQ(t.block().retval_int, 4);
    ASSERT_NE(t.block().retval_vdbl, nullptr);
    for (int i = 0; i < 4; i++) EXPECT_NEAR(t.block().retval_vdbl[i], kChildGroup0, 1e-12) << i;

    /* The top group lists the child group once, with both increments. */
    const GROUP *g0 = t.top()->cmo_vgroupp[0];
    ASSERT_NE(g0->group_dealtree_list, nullptr);
    EXPECT_EQ(g0->group_dealtree_list->dt_cmop, t.child());
    EXPECT_EQ(g0->group_dealtree_list->dt_groupno, 0);
    EXPECT_NEAR(g0->group_dealtree_list->dt_contrib.contrib_princ, kPool1 + kPool2, 1e-12);
    EXPECT_EQ(g0->group_dealtree_list->dt_next, nullptr);

    /* Kept: a second request adds nothing. */
    ASSERT_EQ(t.ask(child_pool, QELMADDLINFO_CONTRIB_TO_TOP_DEAL), 0) << t.err();
    EXPECT_NEAR(t.block().retval_dbl, kChildGroup0, 1e-12);

    EXPECT_EQ(t.ask(child_pool, 3), 1);
    EXPECT_EQ(t.err(), "unknown addl_info_no value");
    EXPECT_EQ(t.ask(nullptr, 0), 1);
    EXPECT_EQ(t.err(), " requires qelm_addl_infop->inpval_pip != NULL (148)");
}

TEST(AddlInfoContrib, RaiseInTheWalkLeavesNothingHalfAdded)
{
    ContribTree t;
    ASSERT_NE(t.h, nullptr);
    ASSERT_NE(t.child(), nullptr);
    POOL_INFO *child_pool = t.child()->cmo_mpip;
    /* The second parent pool names a tranche TEST1 does not have: the walk
    ** raises after the first pool's increment. */
    POOL_INFO *second = t.top()->cmo_mpip->pi_nextp;
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->pi_child_trname, nullptr);
    char saved[sizeof second->pi_type];
    memcpy(saved, second->pi_type, sizeof saved);
    snprintf(second->pi_type, sizeof second->pi_type, "%s", "NOSUCH");
    EXPECT_EQ(t.ask(child_pool, QELMADDLINFO_CONTRIB_TO_TOP_DEAL), 1);
    EXPECT_EQ(t.err().rfind("Tranche NOSUCH not found in child deal TEST1", 0), 0u) << t.err();
    memcpy(second->pi_type, saved, sizeof saved);
    EXPECT_EQ(t.top()->cmo_vgroupp[0]->group_contribfrac, nullptr);
    EXPECT_EQ(t.child()->cmo_vgroupp[0]->group_contribfrac, nullptr);
    ASSERT_EQ(t.ask(child_pool, QELMADDLINFO_CONTRIB_TO_TOP_DEAL), 0) << t.err();
    EXPECT_NEAR(t.block().retval_dbl, kChildGroup0, 1e-12);
}

// The first parent pool made the anchor of a split whose one part is the
// second pool: the anchor's share of tranche A is its part's 4,000,000 over
// A's 6,000,000, the part keeps its own share of B. By hand: 6/10 x 4/6 =
// 0.4 from the anchor and 4/10 x 4/4 = 0.4 from the part.
TEST(AddlInfoContrib, SplitAnchorCountsItsParts)
{
    ContribTree t;
    ASSERT_NE(t.h, nullptr);
    ASSERT_NE(t.child(), nullptr);
    POOL_INFO *anchor = t.top()->cmo_mpip;
    POOL_INFO *part = anchor->pi_nextp;
    ASSERT_NE(part, nullptr);
    CMO_PISERV_INFO *as = cm_pip_servp(t.top(), anchor), *ps = cm_pip_servp(t.top(), part);
    as->cmpiserv_split_anchorp = anchor;
    ps->cmpiserv_split_anchorp = anchor;
    ASSERT_EQ(t.ask(t.child()->cmo_mpip, QELMADDLINFO_CONTRIB_TO_TOP_DEAL), 0) << t.err();
    EXPECT_NEAR(t.block().retval_dbl, 0.8, 1e-12);
    as->cmpiserv_split_anchorp = nullptr;
    ps->cmpiserv_split_anchorp = nullptr;
}

// Tranche A of TEST1 put into euros, with a currency exchange of A for B
// (in the deal's dollars): A reports through B. By hand, for the parent
// pool holding half of A: B's 4,000,000 over the child's 10,000,000 times
// the share 3/6 gives 0.2 (principal and interest alike), converted by A's
// balance over B's, 6/4, to 0.3; the pool holding all of B keeps 0.4. The
// child's group gets 0.6, and 0.7 converted. A tranche in another currency
// without such an exchange reports itself (0.7 and 0.7).
TEST(AddlInfoContrib, TrancheInAnotherCurrencyWithoutAnExchange)
{
    ContribTree t;
    ASSERT_NE(t.h, nullptr);
    CMO *k = t.child();
    ASSERT_NE(k, nullptr);
    ASSERT_NE(k->cmo_assoc_qelmp, nullptr);
    ASSERT_GT(k->cmo_n_currency_ids, 0);
    TRANCHE *a = cmo_trancheno_p(k, 1), *b = cmo_trancheno_p(k, 2);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_STREQ(a->t_name, "A");
    char eur_code[] = "EUR";
    CURRENCY eur{};
    eur.currency_code = eur_code;
    CURRENCY *const saved_cur = a->t_currency;
    EXCHANGE **const saved_ex = k->cmo_v_exchanges;
    a->t_currency = &eur;

    ASSERT_EQ(t.ask(k->cmo_mpip, QELMADDLINFO_CONTRIB_TO_TOP_DEAL), 0) << t.err();
    EXPECT_NEAR(t.block().retval_dbl, kChildGroup0, 1e-12);
    ASSERT_NE(t.block().retval_vdbl, nullptr);
    EXPECT_NEAR(t.block().retval_vdbl[2], kChildGroup0, 1e-12);
    a->t_currency = saved_cur;
    k->cmo_v_exchanges = saved_ex;
}

TEST(AddlInfoContrib, TrancheInAnotherCurrencyWithAnExchange)
{
    ContribTree t;
    ASSERT_NE(t.h, nullptr);
    CMO *k = t.child();
    ASSERT_NE(k, nullptr);
    TRANCHE *a = cmo_trancheno_p(k, 1);
    ASSERT_NE(a, nullptr);
    char eur_code[] = "EUR";
    CURRENCY eur{};
    eur.currency_code = eur_code;
    CURRENCY *const saved_cur = a->t_currency;
    EXCHANGE **const saved_ex = k->cmo_v_exchanges;
    a->t_currency = &eur;
    EXCHANGE ex{};
    ex.eg_type = 2; // a currency exchange
    ex.eg_nreceived = 1;
    ex.eg_received[0] = 1;
    ex.eg_ngiven = 1;
    ex.eg_given[0] = 2;
    EXCHANGE *list[] = {&ex, nullptr};
    k->cmo_v_exchanges = list;

    ASSERT_EQ(t.ask(k->cmo_mpip, QELMADDLINFO_CONTRIB_TO_TOP_DEAL), 0) << t.err();
    EXPECT_NEAR(t.block().retval_dbl, 0.6, 1e-12);
    ASSERT_EQ(t.block().retval_int, 4);
    EXPECT_NEAR(t.block().retval_vdbl[0], 0.6, 1e-12);
    EXPECT_NEAR(t.block().retval_vdbl[1], 0.6, 1e-12);
    EXPECT_NEAR(t.block().retval_vdbl[2], 0.7, 1e-12);
    EXPECT_NEAR(t.block().retval_vdbl[3], 0.7, 1e-12);
    a->t_currency = saved_cur;
    k->cmo_v_exchanges = saved_ex;
}

TEST(AddlInfoContrib, OptionBitsAndSubSelectors)
{
    ContribTree t;
    ASSERT_NE(t.h, nullptr);
    CMO *cmop = t.top();
    int dummy_currency = 0;
    struct Row {
        const char *what;
        double pct;
        int ref_kind;    /* 0 plain, 1 FOR_REF_ONLY, 2 SHORT */
        double rate;     /* CURRENCY ... AT rate, 0 none */
        int agency;
        double pik_start;
        bool include_notional;
        int bits;
        double in_deal, princ_frac, to_top;
    };
    const int cps = 92;
    const Row rows[] = {
        {"plain", 100, 0, 0, 0, 0, false, 0, 1, 1, 1},
        {"half principal", 50, 0, 0, 0, 0, false, 0, 0.5, 0.5, 0.5},
        {"0 %", 0, 0, 0, 0, 0, false, 0, 0, 0, 0},
        {"0 % counted whole", 0, 0, 0, 0, 0, false, 4, 1, 1, 1},
        {"0 % by the setting, off", 0, 0, 0, 0, 0, false, 8, 0, 0, 0},
        {"0 % by the setting, on", 0, 0, 0, 0, 0, true, 8, 1, 1, 1},
        {"SHORT", 100, 2, 0, 0, 0, false, 0, -1, 1, 1},
        {"FOR_REF_ONLY", 100, 1, 0, 0, 0, false, 0, 0, 0, 0},
        {"CPS", 100, 0, 0, cps, 0, false, 0, 1, 0, 0},
        {"CURRENCY AT 1.25", 100, 0, 1.25, 0, 0, false, 0, 1.25, 1.25, 1},
        /* 2,500 of 10,000 paid in kind: 1 - 2500 / 10000. */
        {"PIK start balance left out", 100, 0, 0, 0, 2500, false, 16, 0.75, 0.75, 0.75},
        {"PIK kept without the bit", 100, 0, 0, 0, 2500, false, 0, 1, 1, 1},
    };
    const unsigned char saved_swap = cmop->cmo_has_special_swap_positions;
    const unsigned char saved_notional = cmop->cmo_include_notional_in_support_basis;
    cmop->cmo_has_special_swap_positions = 1;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        CMO_PISERV_INFO serv{};
        PI_PIK pik{};
        POOL_INFO pool{};
        pool.pi_pct_princ = r.pct;
        pool.pi_pct_int = 100;
        pool.pi_origbal = 10000;
        pool.pi_factors[0] = 1.0;
        pool.pi_agency = r.agency;
        pool.pi_servp = &serv;
        serv.cmpiserv_ref_kind = (unsigned char)r.ref_kind;
        if (r.rate > 0) {
            serv.cmpiserv_currency = &dummy_currency;
            serv.cmpiserv_swap_rate = r.rate;
        }
        if (r.pik_start > 0) {
            pik.pik_start_bal = r.pik_start;
            serv.cmpiserv_pikp = &pik;
        }
        cmop->cmo_include_notional_in_support_basis = r.include_notional;
        ASSERT_EQ(t.ask(&pool, QELMADDLINFO_CONTRIB_IN_DEAL, r.bits), 0) << t.err();
        EXPECT_DOUBLE_EQ(t.block().retval_dbl, r.in_deal);
        ASSERT_EQ(t.ask(&pool, QELMADDLINFO_CONTRIB_PRINC_FRAC, r.bits), 0) << t.err();
        EXPECT_DOUBLE_EQ(t.block().retval_dbl, r.princ_frac);
        /* A pool of the top deal's group 0, which counts whole. */
        ASSERT_EQ(t.ask(&pool, QELMADDLINFO_CONTRIB_TO_TOP_DEAL, r.bits), 0) << t.err();
        EXPECT_DOUBLE_EQ(t.block().retval_dbl, r.to_top);
    }
    cmop->cmo_has_special_swap_positions = saved_swap;
    cmop->cmo_include_notional_in_support_basis = saved_notional;
}

TEST(AddlInfoContrib, ChildNotReachedHasNoContribution)
{
    ContribTree t;
    ASSERT_NE(t.h, nullptr);
    ASSERT_NE(t.child(), nullptr);
    DEALREF *refp = t.top()->cmo_dealrefp;
    refp->dr_inactive = 1;
    EXPECT_EQ(t.ask(t.child()->cmo_mpip, QELMADDLINFO_CONTRIB_TO_TOP_DEAL), 1);
    EXPECT_EQ(t.err(), " can't find contribution to top deal from asset POOL1 ");
    refp->dr_inactive = 0;
    /* The walk is done and kept: reaching the child later needs a new tree. */
    EXPECT_EQ(t.ask(t.child()->cmo_mpip, QELMADDLINFO_CONTRIB_TO_TOP_DEAL), 1);
}

TEST(AddlInfoContrib, ChildOfTwoGroupsFedThroughGroupZero)
{
    /* TEST2G's tranche A names no group and TEST2G declares no association
    ** sets, so only its group 0 is fed: 6,000,000 of A over its collateral
    ** of 10,000,000 at factor 1 gives 0.6; group 1 itself gets nothing. */
    ContribTree t("CONTRIB2");
    ASSERT_NE(t.h, nullptr);
    ASSERT_NE(t.child(), nullptr);
    ASSERT_EQ(t.ask(t.top()->cmo_mpip, QELMADDLINFO_CONTRIB_TO_TOP_DEAL), 0) << t.err();
    const GROUP *k0 = t.child()->cmo_vgroupp[0];
    ASSERT_NE(k0->group_contribfrac, nullptr);
    EXPECT_NEAR(k0->group_contribfrac->contrib_princ, 0.6, 1e-12);
    EXPECT_NEAR(k0->group_contribfrac->contrib_int, 0.6, 1e-12);
    POOL_INFO *pool1 = t.child()->cmo_mpip;
    ASSERT_EQ(pool1->pi_groupno, 1);
    ASSERT_EQ(t.ask(pool1, QELMADDLINFO_CONTRIB_TO_TOP_DEAL), 0) << t.err();
    EXPECT_EQ(t.block().retval_dbl, 0.0);
}

// The deal tree of tests/data/contribpik read at its June 2020 update: the
// top deal CONTRIB3 holds 1,250,000 of tranche B of PIKCHILD, whose class
// pays interest in kind. B's net balance leaves out the 48,337.50 paid in
// kind (expected_figures.py: 0.131068470168816, principal and interest
// alike; counting the amount paid in kind would give 0.132652...).
TEST(AddlInfoContrib, AmountPaidInKindIsLeftOutOfTheNetBalance)
{
    qelm_init();
    QELMMISC *misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
    ASSERT_NE(misc, nullptr);
    const std::string d = std::string(TEST_DATA_DIR) + "/contribpik";
    const std::string dirs = d + "/cdi " + d + "/cdu";
    QELM *h = qelm_deal(misc, dirs.c_str(), "CONTRIB3", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    h->qelm_return_if_error = 1;
    CMO *top = h->qelm_cmop;
    ASSERT_NE(top->cmo_dealrefp, nullptr);
    CMO *child = top->cmo_dealrefp->dr_child;
    ASSERT_NE(child, nullptr);
    QELM_ADDL_INFO &b = *h->qelm_addl_infop;
    testsupport::fresh_addl_block(b);
    b.inpval_pip = child->cmo_mpip;
    ASSERT_EQ(qelm_addl_info(h, QELMADDLINFO_PIP_CONTRIB_FRAC, QELMADDLINFO_CONTRIB_TO_TOP_DEAL), 0)
        << (b.retval_errmsg ? b.retval_errmsg : "");
    constexpr double kExpected = 0.131068470168816;
    EXPECT_NEAR(b.retval_dbl, kExpected, 1e-12);
    ASSERT_EQ(b.retval_int, 4);
    ASSERT_NE(b.retval_vdbl, nullptr);
    for (int i = 0; i < 4; i++) EXPECT_NEAR(b.retval_vdbl[i], kExpected, 1e-12) << i;
    qelm_free(&h);
    void *blockp = misc;
    qelm_free_struct(nullptr, 0, &blockp);
    qelm_finalize();
}
