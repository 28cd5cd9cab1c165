// Swap assets in a run over time: the deal of tests/data/swapref/, a
// reference pool with a CPS on half of it and a CDS on 40 % of it, run
// with defaults and losses, against the figures of its
// expected_figures.py (figures.txt): the swaps take on the reference's
// period as it ends. A reference that comes after its swaps in the run's
// order has not ended the period when they read it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "support/fileio.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"
#include "support/pool_rows.h"
#include "support/thin_figures.h"
#include "engine/records/tranches/cmotranche.h"

namespace {

using testsupport::PoolRows;
using testsupport::record_pool;
using testsupport::seen_pools;

// 6 CPR, a constant 2 CDR, 40 % of each default lost.
int run_with_losses(testsupport::FixtureDeal &d)
{
    static double cdr[2] = {0.0, 2.0}, sev[2] = {0.0, 40.0};
    CFASSUM &a = d.h->qelm_cfassum;
    a.cfa_loss_type = 12;
    a.cfa_loss_n_defaults = 1;
    a.cfa_loss_vdefaults = cdr;
    a.cfa_loss_n_severity = 1;
    a.cfa_loss_vseverity = sev;
    return d.run_cpr(6.0);
}

TEST(SwapReferenceDeal, SwapsTakeOnTheReferenceAgainstTheIndependentFigures)
{
    const testsupport::Figures fig = testsupport::read_figures("figures.txt", "swapref");
    testsupport::FixtureDeal d("swapref", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    seen_pools().clear();
    qelm_get_collat_cf(d.h, record_pool, nullptr);
    ASSERT_EQ(run_with_losses(d), 0) << d.msg();
    for (const char *name : {"R1", "C1", "S1"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(fig.tr.count(name), 1u);
        const testsupport::Expected &e = fig.tr.at(name);
        ASSERT_EQ(e.principal.size(), 360u);
        const PoolRows &r = seen_pools()[name];
        ASSERT_GE(r.bal.size(), 361u);
        for (size_t k = 1; k <= 360; k++) {
            SCOPED_TRACE("period " + std::to_string(k));
            EXPECT_NEAR(r.intr[k], e.interest[k - 1], 0.01);
            EXPECT_NEAR(r.prin[k], e.principal[k - 1], 0.01);
            EXPECT_NEAR(r.bal[k], e.balance[k - 1], 0.01);
            if (testing::Test::HasFailure()) break;
        }
    }
    // The deal's collateral is the three pools together.
    const MB &g = d.c->cmo_vgroupp[0]->group_mb;
    for (size_t k = 1; k <= 360; k++) {
        SCOPED_TRACE("group period " + std::to_string(k));
        double i = 0.0, p = 0.0;
        for (const char *name : {"R1", "C1", "S1"}) {
            i += fig.tr.at(name).interest[k - 1];
            p += fig.tr.at(name).principal[k - 1];
        }
        EXPECT_NEAR(g.mb_vinterest[k], i, 0.01);
        EXPECT_NEAR(g.mb_vprincipal[k], p, 0.01);
        if (testing::Test::HasFailure()) break;
    }
    qelm_get_collat_cf(d.h, nullptr, nullptr);
}

// The reference moved after its swaps: the CPS, first in the list, finds
// its reference's period not yet ended and reads nothing of it. Below the
// checking level the run goes on (the CPS pays its own coupon alone);
// at level 1 it stops on the message.
TEST(SwapReferenceDeal, ReferenceAfterItsSwapPaysLate)
{
    for (int level : {0, (int)CM_ERRLEVEL_SERIOUS}) {
        SCOPED_TRACE("checking level " + std::to_string(level));
        testsupport::FixtureDeal d("swapref", "TEST1", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        cm_cmoerrp(d.c)->cmoerr_errchk_level = level;
        POOL_INFO *r1 = d.c->cmo_mpip;
        ASSERT_NE(r1, nullptr);
        ASSERT_STREQ(r1->pi_pnum, "R1");
        POOL_INFO *last = r1;
        while (last->pi_nextp) last = last->pi_nextp;
        ASSERT_NE(last, r1);
        d.c->cmo_mpip = r1->pi_nextp;
        last->pi_nextp = r1;
        r1->pi_nextp = nullptr;
        seen_pools().clear();
        qelm_get_collat_cf(d.h, record_pool, nullptr);
        const int rc = run_with_losses(d);
        qelm_get_collat_cf(d.h, nullptr, nullptr);
        if (level == 0) {
            ASSERT_EQ(rc, 0) << d.msg();
            ASSERT_GE(seen_pools()["C1"].intr.size(), 2u);
            EXPECT_NEAR(seen_pools()["C1"].intr[1], 2.5 / 1200.0 * 5000000.0, 1e-6);
        } else {
            EXPECT_NE(rc, 0);
            EXPECT_NE(d.msg().find("SWAP asset C1 pays before reference asset R1"), std::string::npos) << d.msg();
        }
    }
}

void make_collat_tranche(QELMMISC *m) { m->qelmmisc_make_collat_tranche = 1; }

// The collateral tranche's CDS notional amortisation (result vector 93,
// COLLAT_CDS_NOTIONAL_AMORT, record field 49): S1, an unfunded CDS on 40 % of R1, amortises
// its notional by its share of R1's principal of the period (the script's
// R1 principal, recoveries included, times 0.40). The collateral group
// carries it from S1's block, with the three pools in group 0 and with S1
// in a group of its own that group 0 collects; the CPS and the reference
// add nothing to it.
TEST(SwapReferenceDeal, CollateralTrancheCarriesTheCdsNotionalAmortisation)
{
    const testsupport::Figures fig = testsupport::read_figures("figures.txt", "swapref");
    ASSERT_EQ(fig.tr.count("R1"), 1u);
    const std::vector<double> &r1 = fig.tr.at("R1").principal;
    ASSERT_EQ(r1.size(), 360u);
    auto edit = [](std::string text, const std::string &from, const std::string &to) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/swapref/cdi/test1.cdi");
    cdi = edit(cdi, "! CMO Block Payment Rules", "!GROUP 1\n!GROUP 2\n!\n! CMO Block Payment Rules");
    cdi = edit(cdi, "360 360 360", "360 360 360 GROUP 1");
    cdi = edit(cdi, "CPS ( 2.5 360 )", "CPS ( 2.5 360 ) GROUP 1");
    cdi = edit(cdi, "CDS ( 4000000 1.0 360 )", "CDS ( 4000000 1.0 360 ) GROUP 2");
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "cdi");
    dir.write("cdi/test1.cdi", cdi);
    const struct {
        const char *what;
        std::string folder;
        int groups;
    } cases[] = {{"pools in group 0", "swapref", 0}, {"group 0 collects the CDS's group 2", dir.path(), 2}};
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.what);
        testsupport::FixtureDeal d(cs.folder, "TEST1", 0, 20200130, nullptr, nullptr, make_collat_tranche);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(d.c->cmo_max_groupno, cs.groups);
        int collat = 0;
        for (int t = 1; t <= d.c->cmo_ntranches && !collat; t++) {
            const TRANCHE *trp = d.c->cmo_vtranches[t];
            if (trp && (trp->t_kind == 4 || trp->t_kind == 14 || trp->t_kind > 99)) collat = t;
        }
        ASSERT_GT(collat, 0);
        constexpr int kCdsNotionalAmortVector = 93, kCdsNotionalAmort = 49;
        d.h->qelm_select_qelmt_vectors[kCdsNotionalAmortVector] = 1;
        ASSERT_EQ(run_with_losses(d), 0) << d.msg();
        for (size_t k = 1; k <= 360; k++) {
            SCOPED_TRACE("period " + std::to_string(k));
            cm_read_tranche_extended(d.c, collat, d.c->cmo_first_curper + (int)k - 1, 0, 1.0);
            ASSERT_NEAR(d.c->cmo_dskiot[kCdsNotionalAmort], 0.40 * r1[k - 1], 0.01);
        }
    }
}

} // namespace
