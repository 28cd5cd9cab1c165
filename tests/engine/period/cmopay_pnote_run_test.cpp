// A PNOTE group backed by a tranche of its own deal, over a run: the deal of
// tests/data/thinpnote/ (tranches A and B paid sequentially from one pool,
// whose loan's note N1 is tranche A; the group "PN" holds the note) is run
// at 6 % CPR against the figures of its expected_figures.py (figures.txt).
// The notes are linked to their tranches when the host replaces the
// collateral list (here by the same list); from then on each period's
// group flows are tranche A's, the first period bringing A's opening
// balance, and the host's pool callback hears of the note pool as of any
// pool. Without the link the group keeps what the collateral run gives it.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/fixture_run.h"
#include "support/pool_rows.h"
#include "support/thin_figures.h"

namespace {

using testsupport::PoolRows;
using testsupport::record_pool;
using testsupport::seen_pools;

constexpr size_t kPeriods = 360;

GROUP *note_group(CMO *c)
{
    for (int g = 0; g <= c->cmo_max_groupno; g++)
        if (GROUP *gp = c->cmo_vgroupp[g]; gp && gp->group_pnote_names) return gp;
    return nullptr;
}

TEST(NoteGroupRun, GroupFollowsItsTrancheAgainstTheIndependentFigures)
{
    const testsupport::Figures fig = testsupport::read_figures("figures.txt", "thinpnote");
    ASSERT_EQ(fig.tr.count("A"), 1u);
    const testsupport::Expected &a = fig.tr.at("A");
    ASSERT_EQ(a.principal.size(), kPeriods);
    testsupport::FixtureDeal d("thinpnote", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    GROUP *pn = note_group(c);
    ASSERT_NE(pn, nullptr);
    ASSERT_NE(pn->group_pnote_trs, nullptr);
    EXPECT_EQ(pn->group_pnote_trs[0], 1);
    EXPECT_EQ(pn->group_pnote_trs[1], 1); // tranche A
    EXPECT_EQ(c->cmo_has_linked_pnote_groups, 0);
    ASSERT_EQ(qelm_replace_collat_list(d.h, c->cmo_mpip, 0, 0), 0) << d.msg();
    EXPECT_EQ(c->cmo_has_linked_pnote_groups, 1);
    EXPECT_EQ(pn->group_fully_associated, 1);

    seen_pools().clear();
    qelm_get_collat_cf(d.h, record_pool, nullptr);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    qelm_get_collat_cf(d.h, nullptr, nullptr);
    EXPECT_EQ(c->cmo_pnote_cfs_updated, 0); // cleared as each period ends
    EXPECT_EQ(c->cmo_paying_pnotes, 0);

    const MB &g = pn->group_mb;
    EXPECT_NEAR(g.mb_vbalance[0], 6000000.0, 0.01); // A's balance before period 1
    const PoolRows &seen = seen_pools()["N1"];
    ASSERT_GE(seen.bal.size(), kPeriods + 1);
    for (size_t k = 1; k <= kPeriods; k++) {
        SCOPED_TRACE("period " + std::to_string(k));
        cm_read_tranche_extended(c, 1, c->cmo_first_curper + (int)k - 1, 0, 1.0);
        const double *r = c->cmo_dskiot;
        // The tranche is paid as the figures say, and the group is the tranche.
        EXPECT_NEAR(r[0], a.principal[k - 1], 0.01);
        EXPECT_NEAR(r[3], a.balance[k - 1], 0.01);
        EXPECT_NEAR(g.mb_vprincipal[k], a.principal[k - 1], 0.01);
        EXPECT_NEAR(g.mb_vbalance[k], a.balance[k - 1], 0.01);
        EXPECT_NEAR(g.mb_vinterest[k], r[1], 1e-6);
        EXPECT_NEAR(g.mb_vcashflow[k], r[2], 1e-6);
        // The host saw the note pool's period as the group took it.
        EXPECT_NEAR(seen.prin[k], a.principal[k - 1], 0.01);
        EXPECT_NEAR(seen.bal[k], a.balance[k - 1], 0.01);
        EXPECT_NEAR(seen.intr[k], r[1], 1e-6);
        if (testing::Test::HasFailure()) break;
    }
    // The loan's own group is the pool's, untouched by its note.
    EXPECT_NEAR(c->cmo_vgroupp[1]->group_mb.mb_vbalance[0], 10000000.0, 0.01);
    EXPECT_NEAR(c->cmo_vgroupp[1]->group_mb.mb_vprincipal[1], a.principal[0], 0.01);
}

// Without the link the period leaves the group alone: it keeps what the
// collateral run put there, and the run puts nothing of a loan whose note
// the group lists (the loan's share in a note group is its notes'); the
// tree refresh does not make a group with a membership formula of its
// constituent group. The loan's own group holds the whole pool.
TEST(NoteGroupRun, UnlinkedNotesLeaveTheGroupAlone)
{
    testsupport::FixtureDeal d("thinpnote", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.c->cmo_has_linked_pnote_groups, 0);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const MB &g = note_group(d.c)->group_mb;
    const MB &pool = d.c->cmo_vgroupp[1]->group_mb;
    for (int k : {0, 1, 137, 200}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(g.mb_vbalance[k], 0.0);
        EXPECT_EQ(g.mb_vprincipal[k], 0.0);
        EXPECT_EQ(g.mb_vinterest[k], 0.0);
    }
    EXPECT_NEAR(pool.mb_vbalance[0], 10000000.0, 0.01);
    EXPECT_GT(pool.mb_vbalance[200], 1.0); // A retired at period 137, the pool runs on
}

// A linked group whose tranche has lost its note has no pool to take the
// tranche's flows into: the run stops on the message naming both.
TEST(NoteGroupRun, ATrancheWithoutItsNoteStopsTheRun)
{
    testsupport::FixtureDeal d("thinpnote", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(qelm_replace_collat_list(d.h, d.c->cmo_mpip, 0, 0), 0) << d.msg();
    TRANCHE *a = d.c->cmo_vtranches[1];
    ASSERT_NE(a->t_pnotep, nullptr);
    CMO_PNOTE *kept = a->t_pnotep;
    a->t_pnotep = nullptr;
    EXPECT_NE(d.run_cpr(6.0), 0);
    EXPECT_NE(d.msg().find("PNOTE group #2(PN): tranche \"A\" is not linked to a PNOTE"), std::string::npos) << d.msg();
    a->t_pnotep = kept;
}

} // namespace

namespace {

double six_cpr(QELM *, void *, int, int, int) { return 1.0 - std::pow(0.94, 1.0 / 12.0); }

// COLL("PREV_BAL") of the note group: with its notes linked, paid month by
// month at 6 % CPR, the group stands at its balance at the start of the run
// (A's 6,000,000) in the first month and then at the balance it held a
// month before, tranche A's (tests/data/thinpnote/expected_figures.py,
// figures.txt).
TEST(NoteGroupRun, PreviousBalanceOfTheLinkedGroup)
{
    const testsupport::Figures fig = testsupport::read_figures("figures.txt", "thinpnote");
    const testsupport::Expected &a = fig.tr.at("A");
    testsupport::FixtureDeal d("thinpnote", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(qelm_replace_collat_list(d.h, d.c->cmo_mpip, 0, 0), 0) << d.msg();
    const GROUP *pn = note_group(d.c);
    ASSERT_NE(pn, nullptr);
    ASSERT_EQ(pn->group_no, 2);
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    for (size_t m = 1; m <= 24; m++) {
        SCOPED_TRACE("month " + std::to_string(m));
        qelm_pay_1period(d.h, (int)m, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        const double before = m == 1 ? 6000000.0 : a.balance[m - 2];
        EXPECT_NEAR(qelm_pay_1period_info(d.h, "COLL(\"PREV_BAL\", 2)"), before, 0.01);
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    }
}

} // namespace
