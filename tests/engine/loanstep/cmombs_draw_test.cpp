// Rate-modification nodes of a loan for a period, on the thin deal's pool
// (which has no "MOD_TERMS_UNKNOWN_RATE" loan data, so it is of the second
// class): the vector's entry by period (its last entry beyond its end,
// entry 1 before its start), the class filter, the second node linked
// behind the first, and the list ended when no assumptions are given.
#include <gtest/gtest.h>

#include "engine/api/qelm.h"
#include "engine/calc/cmbs.h"
#include "engine/loanstep/cmombs_draw.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/runtime/cmo.h"
#include "support/deal_trap.h"
#include "support/thin_open.h"

namespace {

TEST(RateModifications, NodeOfThePeriod)
{
    testsupport::ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    double rates[] = {0, 1.5, 2.5, 3.5};
    CFA_RATEMOD a{};
    a.cfaratemod_method = 2;
    a.cfaratemod_ratebasis = 1;
    a.cfaratemod_nrate = 3;
    a.cfaratemod_vrate = rates;
    const struct Row {
        int applyto;
        int per;
        double value;
    } rows[] = {
        {255, 2, 2.5}, {255, 3, 3.5}, {255, 4, 3.5}, {255, 0, 1.5}, // past the end: the last; before: the first
        {2, 1, 1.5},                                                // the pool's class
        {1, 1, -999},                                               // the other class
        {0, 1, -999},                                               // none applies
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.applyto << " " << r.per);
        MB_WORK w{};
        WAD *wad = cm_alloc_wadp(c, &w);
        a.cfaratemod_applyto = r.applyto;
        WAD_RATEMOD *m = nullptr;
        ASSERT_EQ(run_trapped(c, [&] { m = cm_setup_wad_ratemod(c, c->cmo_mpip, wad, nullptr, r.per, &a); }), 0);
        ASSERT_EQ(m, wad->wad_ratemods);
        EXPECT_DOUBLE_EQ(m->ratemod_value, r.value);
        EXPECT_EQ(m->ratemod_op, 2);
        EXPECT_EQ(m->ratemod_kind, 1);
        EXPECT_EQ(wad->wad_mod_terms_class, r.applyto == 255 || r.applyto == 0 ? 0 : 2);
        cm_free_wadp(c, &w.w_wadp, 0);
    }
}

TEST(RateModifications, SecondNodeAndNoAssumptions)
{
    testsupport::ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    double rates[] = {0, 4.0};
    CFA_RATEMOD a{};
    a.cfaratemod_applyto = 255;
    a.cfaratemod_nrate = 1;
    a.cfaratemod_vrate = rates;
    MB_WORK w{};
    WAD *wad = cm_alloc_wadp(c, &w);
    WAD_RATEMOD *first = cm_setup_wad_ratemod(c, nullptr, wad, nullptr, 1, &a);
    WAD_RATEMOD *second = cm_setup_wad_ratemod(c, nullptr, wad, &first->ratemod_next, 1, &a);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->ratemod_next, second);
    EXPECT_DOUBLE_EQ(second->ratemod_value, 4.0);
    // Filling the first again ends the list after it.
    cm_setup_wad_ratemod(c, nullptr, wad, nullptr, 1, &a);
    EXPECT_EQ(second->ratemod_op, 255);
    // No assumptions: the node ends the list and carries no value.
    EXPECT_EQ(cm_setup_wad_ratemod(c, nullptr, wad, nullptr, 1, nullptr), nullptr);
    EXPECT_EQ(first->ratemod_op, 255);
    EXPECT_DOUBLE_EQ(first->ratemod_value, -999);
    cm_free_wadp(c, &w.w_wadp, 0);
}

} // namespace
