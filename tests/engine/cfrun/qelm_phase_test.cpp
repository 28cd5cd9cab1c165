// The cash-flow run of the thin deal whose pool is read as a loan of two
// phases, NORM with 60 % and HYPER with 40 % of the balance on the pool's
// terms (tests/data/thin with DEFINE PHASE and the two phase lines in the
// update file). Each phase is projected by a calculator of its own and
// the loan is their sum: a level-pay loan split in two on the same terms
// pays what the whole loan pays, so the pool's and the tranches' flows are
// those of the thin deal's expected_figures.py at CPR 6
// (figures_cpr6_mode1.txt). Nothing expected here is computed by the
// engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/thin_figures.h"
#include "support/thin_variant.h"

namespace {

using testsupport::thin_text;
using testsupport::with_line;

TEST(QelmCashflows, PhasedLoanPaysAsTheWholeLoan)
{
    const std::vector<testsupport::PoolLine> pool = testsupport::read_pool_lines("figures_cpr6_mode1.txt");
    ASSERT_EQ(pool.size(), 355u);
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt");
    const std::string cdi = with_line(thin_text("cdi/test1.cdi"), "! Tranche \"A\" SEQ",
                                      "DEFINE PHASE \"NORM\" \"HYPER\"\n!\n! Tranche \"A\" SEQ");
    const std::string cdu =
        with_line(thin_text("cdu/2006/test1.cdu"), "M POOL1 FNMA 00 5.500 0.95 10000000 0.5 0.5 355 355 360",
                  "M POOL1 FNMA 00 PHASE \"NORM\" 5.500 0.95 6000000 0.5 0.5 355 355 360\n"
                  "M POOL1 FNMA 00 PHASE \"HYPER\" 5.500 0.95 4000000 0.5 0.5 355 355 360");
    testsupport::ThinVariant d(cdi, cdu);
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.h->qelm_cmop;
    double v[2] = {0.0, 6.0};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    const MB &mb = c->cmo_vgroupp[0]->group_mb;
    const testsupport::Expected &A = fig.tr.at("A"), &B = fig.tr.at("B");
    for (int k = 1; k <= 355; k++) {
        SCOPED_TRACE("run period " + std::to_string(k));
        const testsupport::PoolLine &r = pool[(size_t)k - 1];
        EXPECT_NEAR(mb.mb_vinterest[k], r.net_int, 0.01);
        EXPECT_NEAR(mb.mb_vprincipal[k], r.principal, 0.01);
        EXPECT_NEAR(mb.mb_vbalance[k], r.end, 0.01);
        for (int t = 1; t <= 2; t++) {
            const testsupport::Expected &e = t == 1 ? A : B;
            cm_read_tranche_extended(c, t, c->cmo_first_curper + k - 1, 0, 1.0);
            const double *rec = c->cmo_dskiot;
            EXPECT_NEAR(rec[0], e.principal[(size_t)k - 1], 0.01) << t;
            EXPECT_NEAR(rec[3], e.balance[(size_t)k - 1], 0.01) << t;
        }
        if (testing::Test::HasFailure()) break;
    }
}

// A transfer into a phase the loan does not have stops the run with the
// loan's and the phase's names.
TEST(QelmCashflows, PhasedLoanTransferToAMissingPhase)
{
    const std::string cdi =
        with_line(thin_text("cdi/test1.cdi"), "! Tranche \"A\" SEQ",
                  "DEFINE PHASE \"NORM\" \"HYPER\"\nDEFINE PHASE TRANSFER FROM \"NORM\" TO \"HYPER\" = 1000\n!\n"
                  "! Tranche \"A\" SEQ");
    const std::string cdu =
        with_line(thin_text("cdu/2006/test1.cdu"), "M POOL1 FNMA 00 5.500 0.95 10000000 0.5 0.5 355 355 360",
                  "M POOL1 FNMA 00 PHASE \"NORM\" 5.500 0.95 10000000 0.5 0.5 355 355 360");
    testsupport::ThinVariant d(cdi, cdu);
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.h->qelm_cmop;
    d.h->qelm_return_if_error = 1;
    double v[2] = {0.0, 6.0};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    const std::string msg = cm_cmoerrp(c)->cmoerr_msgbuf;
    EXPECT_NE(cm_cmoerrp(c)->cmoerr_errflag, 0);
    EXPECT_NE(msg.find("Loan (POOL1) has no phase (HYPER)"), std::string::npos) << msg;
}

} // namespace
