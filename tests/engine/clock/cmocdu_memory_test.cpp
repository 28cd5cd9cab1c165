// A deal given its update in memory: the thin deal (tests/data/thin/) read
// from its base file alone, its June 2020 update handed over by the host's
// INSTRUCT callbacks with the latest month 2006. The deal opens at that
// month's factors (A 0.916666666666667, B 1, the pool at 0.95, as the
// fixture's own update file gives them) and its 6 % CPR run gives the
// figures of tests/data/thin/figures_cpr6_mode1.txt (expected_figures.py).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/fixture_run.h"
#include "support/qelm_misc.h"
#include "support/tempdir.h"
#include "support/thin_figures.h"

namespace {

std::vector<int> g_update_months, g_collat_months;

INSTRUCT_BLKU_INFO *block_update(double factor, double prev, double coupon)
{
    auto *b = (INSTRUCT_BLKU_INFO *)calloc(1, sizeof(INSTRUCT_BLKU_INFO));
    b->ibu_factor = factor;
    b->ibu_value2 = prev;
    b->ibu_coupon = coupon;
    return b;
}

int june_tranches(QELM *, INSTRUCT_TRBLKU_INFO **outpp, int yymm)
{
    g_update_months.push_back(yymm);
    auto *a = (INSTRUCT_TRBLKU_INFO *)calloc(1, sizeof(INSTRUCT_TRBLKU_INFO));
    auto *b = (INSTRUCT_TRBLKU_INFO *)calloc(1, sizeof(INSTRUCT_TRBLKU_INFO));
    strcpy(a->itru_name, "A");
    strcpy(b->itru_name, "B");
    a->itru_blkup = block_update(0.916666666666667, 1.0, 5.5);
    b->itru_blkup = block_update(1.0, 1.0, 5.5);
    a->itru_nextp = b;
    *outpp = a;
    return 0;
}

int june_pool(QELM *, INSTRUCT_POOL_INFO **outpp, int yymm, int, int)
{
    g_collat_months.push_back(yymm);
    auto *p = (INSTRUCT_POOL_INFO *)calloc(1, sizeof(INSTRUCT_POOL_INFO));
    strcpy(p->ipi_pnum, "POOL1");
    strcpy(p->ipi_pnum2, "00");
    p->ipi_agency = 1;
    p->ipi_factor = 0.95;
    p->ipi_coupon = 5.5;
    p->ipi_origbal = 10000000.0;
    p->ipi_rates[0] = p->ipi_rates[1] = 0.5;
    p->ipi_origterm = 360;
    p->ipi_remterm = p->ipi_remterm2 = 355;
    p->ipi_age = p->ipi_age2 = 5;
    *outpp = p;
    return 0;
}

void in_memory_june(QELMMISC *misc)
{
    misc->qelmmisc_instruct_trblk_updt_fcn = (QELM_HOOK_FCN)(void *)june_tranches;
    misc->qelmmisc_instruct_collat_fcn = (QELM_HOOK_FCN)(void *)june_pool;
    misc->qelmmisc_instruct_latest_cdu_yymm = 2006;
}

TEST(InMemoryUpdate, TheDealOpensAtTheMonthsFactorsAndRunsFromThem)
{
    g_update_months.clear();
    g_collat_months.clear();
    // Only the base file: the update lives in the host.
    testsupport::TempDir empty;
    const std::string dirs = std::string(TEST_DATA_DIR) + "/thin/cdi " + empty.path();
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    in_memory_june(&misc);
    QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
    h->qelm_return_if_error = 1;
    CMO *c = h->qelm_cmop;
    EXPECT_EQ(g_update_months, std::vector<int>{2006});
    EXPECT_EQ(g_collat_months, std::vector<int>{2006});
    EXPECT_EQ(c->cmo_latest_cdu_date, 20200601);
    EXPECT_EQ(h->qelm_cdu_yymm, 2006);
    // The update text carries factors with twelve decimals.
    EXPECT_NEAR(c->cmo_vtranches[1]->t_factor, 0.916666666666667, 1e-12);
    EXPECT_NEAR(c->cmo_vtranches[2]->t_factor, 1.0, 1e-12);
    ASSERT_NE(c->cmo_mpip, nullptr);
    EXPECT_DOUBLE_EQ(c->cmo_mpip->pi_factors[0], 0.95);

    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt");
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        testsupport::expect_tranche_flows(c, t, e.principal, e.interest, e.balance);
    }
    qelm_free(&h);
    testsupport::release_misc_texts(misc);
}

// An update handed over in memory for December 2019, before the deal's
// settlement month (January 2020), is refused with its message.
TEST(InMemoryUpdate, MonthBeforeTheDealsSettlementIsRefused)
{
    testsupport::TempDir empty;
    const std::string dirs = std::string(TEST_DATA_DIR) + "/thin/cdi " + empty.path();
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    in_memory_june(&misc);
    misc.qelmmisc_instruct_latest_cdu_yymm = 1912;
    QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    EXPECT_EQ(h, nullptr);
    const std::string msg = misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "";
    EXPECT_NE(msg.find("Parsing CDU in memory for deal TEST1: qelmmisc_instruct_latest_cdu_yymm = 1912 earlier than "
                       "deal issue date"),
              std::string::npos)
        << msg;
    if (h) qelm_free(&h);
    testsupport::release_misc_texts(misc);
}

// A settlement asked for before the deal's own (20191215, before
// 20200130) starts the deal at issue: no update is read, the one handed
// over in memory neither, whatever month the host names (December 2019
// here, which the deal would refuse as its latest): the deal opens at its
// issue month with whole factors, and the host's options block keeps its
// month.
TEST(InMemoryUpdate, DealStartingAtIssueReadsNoUpdateInMemory)
{
    g_update_months.clear();
    g_collat_months.clear();
    testsupport::TempDir empty;
    const std::string dirs = std::string(TEST_DATA_DIR) + "/thin/cdi " + empty.path();
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    in_memory_june(&misc);
    misc.qelmmisc_instruct_latest_cdu_yymm = 1912;
    QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20191215, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
    CMO *c = h->qelm_cmop;
    EXPECT_TRUE(g_update_months.empty());
    EXPECT_EQ(c->cmo_latest_cdu_date, 20200101);
    EXPECT_EQ(c->cmo_settle_date, 20200130);
    EXPECT_NEAR(c->cmo_vtranches[1]->t_factor, 1.0, 1e-12);
    EXPECT_EQ(misc.qelmmisc_instruct_latest_cdu_yymm, 1912);
    qelm_free(&h);
    testsupport::release_misc_texts(misc);
}

} // namespace
