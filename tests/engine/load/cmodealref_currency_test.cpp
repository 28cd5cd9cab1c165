// The level-20 balance check of a group made of subgroups when the
// subgroups are kept in another currency than the group: each subgroup's
// face counts at the known rate into the group's currency.
#include <gtest/gtest.h>

#include <string>

#include "engine/load/cmodeal_drive_svc.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "support/currency_deal.h"

namespace {

// Group 1 (USD, face 100) holds subgroup 2 (EUR, 50) and subgroup 3 (USD).
// One EUR is 1.2 USD, so subgroup 2 counts 60: with subgroup 3 at 40 the
// sum is 100 and passes; at 29.99 it is 89.99 and at 55 it is 115, both
// off by more than 10. Counted without the rate, 50 + 55 = 105 would pass.
TEST(SubgroupBalanceCheck, SubgroupsCountInTheGroupsCurrency)
{
    testsupport::CurrencyDeal deal({{"EUR", 978}, {"USD", 840}}, 20);
    CMO *cmop = deal.cmop;
    CURRENCY *eur = deal.currency(0), *usd = deal.currency(1);
    ASSERT_TRUE(eur && usd);
    for (CURRENCY *c : {eur, usd})
        cmo_add_int_to_vector(cmop, c->currency_no, &cmop->cmo_v_currency_ids, &cmop->cmo_n_currency_ids, 4);
    ASSERT_EQ(deal.trapped([&] { cm_forex_update_data(cmop, eur, usd, 20240101, 1, 0, 0, 1.2); }), 0) << deal.msg();

    GROUP g[4]{};
    GROUP *vg[4] = {&g[0], &g[1], &g[2], &g[3]};
    for (int i = 0; i < 4; ++i) g[i].group_no = i;
    g[1].group_origbal = 100.0;
    cm_add_subgroup(cmop, &g[1], &g[2]);
    cm_add_subgroup(cmop, &g[1], &g[3]);
    g[0].group_currency = g[1].group_currency = g[3].group_currency = usd;
    g[2].group_currency = eur;
    g[2].group_origbal = 50.0;
    cmop->cmo_vgroupp = vg;
    cmop->cmo_max_groupno = 3;
    struct Row {
        double sub3;
        const char *sum; // the sum the report names; none when it passes
    } rows[] = {{40.0, nullptr}, {55.0, "the sum 115.000000 of"}, {29.99, "the sum 89.990000 of"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.sub3);
        g[3].group_origbal = r.sub3;
        cmop->cmo_cmoerrp->cmoerr_msgbuf[0] = '\0';
        const int jump = deal.trapped([&] { cm_handle_pass_thru_reremic_etc(cmop); });
        if (!r.sum) {
            EXPECT_EQ(jump, 0) << deal.msg();
        } else {
            EXPECT_NE(deal.msg().find(std::string("origbal 100.000000 is not equal to ") + r.sum), std::string::npos)
                << deal.msg();
        }
    }
    cmop->cmo_vgroupp = nullptr;
    cmop->cmo_max_groupno = 0;
    for (GROUP &gr : g) cm_free_group_decl_fields(cmop, &gr);
}

} // namespace
