// A student loan's starting amounts in the subset groups it belongs to: a
// loan of group 1 with 40 of deferred interest and 2 units, one subset group
// (group 2) of each kind in turn. A plain group takes everything while the
// loan is in it at the end of period 0 (codes 1 and 3), nothing for a loan
// leaving it (2) or out of it (0); a strip group takes the loan's fraction
// of the group's first strip; a WAC IO group at 5.0 takes (5.5 - 5.0) / 5.0
// of a loan at 5.5, and nothing when the loan's rate is at or below the
// strip's; a group with PNOTE tags takes everything unless the loan is one
// of its PNOTE pools. The loan's own group always takes everything, and the
// membership record ends marked as evaluated for period 0.
#include <gtest/gtest.h>

#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/loanstep/cmostl_run.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "sys/commutil_str.h"
#include "support/group_deal.h"

namespace {

using testsupport::GroupDeal;
using testsupport::kM;

enum Kind { PLAIN, STRIP, WACIO, PNOTE_TAGS };

TEST(StudentLoanStart, SubsetGroupsTakeTheirShare)
{
    const struct Row {
        const char *what;
        Kind kind;
        int code;
        double strip_rate; // strip groups: their first strip's rate
        bool own_pnote;    // PNOTE groups: the loan is one of its PNOTE pools
        double share;
    } rows[] = {
        {"plain, in", PLAIN, 1, 0, false, 1},
        {"plain, entering", PLAIN, 3, 0, false, 1},
        {"plain, leaving", PLAIN, 2, 0, false, 0},
        {"plain, out", PLAIN, 0, 0, false, 0},
        {"strip 1", STRIP, 1, 5.0, false, 0.75},
        {"strip, out", STRIP, 0, 5.0, false, 0},
        {"WAC IO below the loan's rate", WACIO, 1, 5.0, false, 0.1},
        {"WAC IO above the loan's rate", WACIO, 1, 6.0, false, 0},
        {"PNOTE tags, another pool's", PNOTE_TAGS, 2, 0, false, 1},
        {"PNOTE tags, the loan's own", PNOTE_TAGS, 1, 0, true, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        GroupDeal d;
        d.c->cmo_n_subset_groups = 1;
        std::vector<std::vector<double>> misc(8, std::vector<double>(kM + 21, 0.0));
        for (int g = 1; g <= 2; g++) {
            d.g[g].group_vstl_misc[0] = misc[g == 1 ? 0 : 1].data();
            d.g[g].group_vstl_misc[7] = misc[g == 1 ? 2 : 3].data();
        }
        XRS strip{};
        XRS *strips[] = {&strip};
        STRV tags{};
        PI_PNOTE_ASSOC assoc{};
        GROUP &s = d.g[2];
        if (r.kind == STRIP || r.kind == WACIO) {
            strip.xrs_xrsno = r.kind == STRIP ? 1 : -1;
            strip.xrs_rate = r.strip_rate;
            s.group_is_pseudo = r.kind == STRIP ? GROUP_PSEUDO_XRS : GROUP_PSEUDO_XRS_IO;
            s.group_v_xrsp = strips;
            s.group_n_xrs = 1;
        }
        if (r.kind == PNOTE_TAGS) s.group_pnote_names = &tags;

        POOL_INFO pi{};
        CMO_PISERV_INFO serv{};
        PI_STL stl{};
        pi.pi_groupno = 1;
        pi.pi_coupon = 5.5;
        pi.pi_servp = &serv;
        serv.cmpiserv_stlp = &stl;
        stl.pistl_accruedint = 40;
        stl.pistl_units = 2;
        double frac[11] = {0.75, 0.25};
        pi.pi_xrs_frac = frac;
        if (r.own_pnote) pi.pi_pnote_assoc = &assoc;
        std::vector<uint16_t> groupnos{65535, 2};
        std::vector<unsigned char> codes{0, (unsigned char)r.code};
        PI_SUBSET_GROUPS rec{1, groupnos.data(), codes.data(), 2};
        pi.pi_subset_groups = &rec;

        ASSERT_EQ(d.deal.trapped([&] { cm_set_init_pool_info_stl(d.c, &pi, nullptr); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(misc[0][0], 40);
        EXPECT_DOUBLE_EQ(misc[2][0], 2);
        EXPECT_NEAR(misc[1][0], 40 * r.share, 1e-12);
        EXPECT_NEAR(misc[3][0], 2 * r.share, 1e-12);
        EXPECT_EQ(groupnos[0], 0);
        EXPECT_EQ(pi.pi_subset_groups, &rec);

        for (int g = 1; g <= 2; g++) d.g[g].group_vstl_misc[0] = d.g[g].group_vstl_misc[7] = nullptr;
        s.group_v_xrsp = nullptr;
        s.group_n_xrs = 0;
        s.group_pnote_names = nullptr;
        pi.pi_subset_groups = nullptr;
    }
}

} // namespace

// The period-end amounts of a student loan in its subset groups: the loan
// of group 1 closes period 3 with 40 of deferred interest (a balance) and
// 10 of interest capitalised in the period (a flow); subset group 2 is of
// each kind in turn. A plain group takes the flows while the loan was in it
// at the start of the period (codes 1 and 2) and the balances while it is
// in it at the end (1 and 3); strip, WAC IO and PNOTE groups take their
// share of both whatever the code. The record ends marked as evaluated for
// period 3.
TEST(StudentLoanPeriodEnd, SubsetGroupsTakeFlowsAndBalancesByMembership)
{
    const struct Row {
        const char *what;
        Kind kind;
        int code;
        double strip_rate;
        bool own_pnote;
        double flow_share, balance_share;
    } rows[] = {
        {"plain, in", PLAIN, 1, 0, false, 1, 1},
        {"plain, leaving", PLAIN, 2, 0, false, 1, 0},
        {"plain, entering", PLAIN, 3, 0, false, 0, 1},
        {"plain, out", PLAIN, 0, 0, false, 0, 0},
        {"strip 1", STRIP, 2, 5.0, false, 0.75, 0.75},
        {"WAC IO at 5.0 of a loan at 5.5", WACIO, 3, 5.0, false, 0.1, 0.1},
        {"WAC IO above the loan's rate", WACIO, 1, 6.0, false, 0, 0},
        {"PNOTE tags, another pool's", PNOTE_TAGS, 2, 0, false, 1, 1},
        {"PNOTE tags, the loan's own", PNOTE_TAGS, 1, 0, true, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        GroupDeal d;
        d.c->cmo_n_subset_groups = 1;
        std::vector<std::vector<double>> misc(4, std::vector<double>(kM + 21, 0.0));
        for (int g = 1; g <= 2; g++) {
            d.g[g].group_vstl_misc[0] = misc[g == 1 ? 0 : 1].data();
            d.g[g].group_vstl_misc[1] = misc[g == 1 ? 2 : 3].data();
        }
        XRS strip{};
        XRS *strips[] = {&strip};
        STRV tags{};
        PI_PNOTE_ASSOC assoc{};
        GROUP &s = d.g[2];
        if (r.kind == STRIP || r.kind == WACIO) {
            strip.xrs_xrsno = r.kind == STRIP ? 1 : -1;
            strip.xrs_rate = r.strip_rate;
            s.group_is_pseudo = r.kind == STRIP ? GROUP_PSEUDO_XRS : GROUP_PSEUDO_XRS_IO;
            s.group_v_xrsp = strips;
            s.group_n_xrs = 1;
        }
        if (r.kind == PNOTE_TAGS) s.group_pnote_names = &tags;

        POOL_INFO pi{};
        CMO_PISERV_INFO serv{};
        PI_STL stl{};
        pi.pi_groupno = 1;
        pi.pi_coupon = 5.5;
        pi.pi_servp = &serv;
        serv.cmpiserv_stlp = &stl;
        double frac[11] = {0.75, 0.25};
        pi.pi_xrs_frac = frac;
        if (r.own_pnote) pi.pi_pnote_assoc = &assoc;
        std::vector<uint16_t> groupnos{2, 2};
        std::vector<unsigned char> codes{0, (unsigned char)r.code};
        PI_SUBSET_GROUPS rec{1, groupnos.data(), codes.data(), 2};
        pi.pi_subset_groups = &rec;

        MB mb{};
        MB_WORK w{};
        w.w_per = 3;
        w.w_bal = 100;
        w.w_remterm = 100;
        w.w_max_per = 400;
        w.w_surv_frac = w.w_bal_mult = 1.0;
        w.w_defint_bal = 40;
        w.w_capint_bal = 10;
        stl.stl_state.stl_capint = 10;
        stl.stl_state.stl_isp_start_frac = stl.stl_state.stl_cons_start_frac = -1;

        ASSERT_EQ(d.deal.trapped([&] { cm_stl_curper_end(d.c, &pi, &mb, &w, nullptr); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(misc[0][3], 40);
        EXPECT_DOUBLE_EQ(misc[2][3], 10);
        EXPECT_NEAR(misc[1][3], 40 * r.balance_share, 1e-12);
        EXPECT_NEAR(misc[3][3], 10 * r.flow_share, 1e-12);
        EXPECT_EQ(groupnos[0], 3);

        for (int g = 1; g <= 2; g++) d.g[g].group_vstl_misc[0] = d.g[g].group_vstl_misc[1] = nullptr;
        s.group_v_xrsp = nullptr;
        s.group_n_xrs = 0;
        s.group_pnote_names = nullptr;
        pi.pi_subset_groups = nullptr;
    }
}
