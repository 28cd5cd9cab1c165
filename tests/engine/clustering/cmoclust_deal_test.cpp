// Clustering through the interface: the deal of tests/data/cluster (the
// thin deal's pool split into three FNMA pools of one rate, term and age,
// plus an FHLMC pool at 7.0) opened in cluster mode 3 runs as two cluster
// pools, and its tranches get the figures of the same deal run pool by
// pool (mode 1), to the cent. The figures are data printed by the
// independent script tests/data/cluster/expected.py (figures_cpr6.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/lang/cmopars.h"
#include "engine/clustering/cmoclust_accum.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/tempdir.h"
#include "support/thin_figures.h"
#include "sys/commutil_mem.h"

namespace {

using testsupport::Expected;
using testsupport::Figures;
using testsupport::read_figures;

std::string dirs_of(const std::string &folder)
{
    return std::string(TEST_DATA_DIR) + "/" + folder + "/cdi " + TEST_DATA_DIR + "/" + folder + "/cdu";
}

const std::string kDirs = dirs_of("cluster");

struct Opened {
    QELMMISC misc{};
    QELM *h = nullptr;
    explicit Opened(int mode, int mega = 0, const std::string &dirs = kDirs)
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        misc.qelmmisc_alteropt.alto_optimize_allpool_cfspeed = mega;
        h = qelm_deal(&misc, dirs.c_str(), "TEST1", mode, 20200630, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~Opened()
    {
        qelm_free(&h);
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
    }
    std::string msg() const
    {
        if (h && h->qelm_cmop) return cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf;
        return misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "";
    }
    std::vector<std::string> pools() const
    {
        std::vector<std::string> v;
        for (POOL_INFO *p = h->qelm_cmop->cmo_mpip; p; p = p->pi_nextp) v.emplace_back(p->pi_pnum);
        return v;
    }
};

// Runs the deal at 6 % CPR; its tranches get the script's flows and
// statistics (kept in flows, one row a period: principal, interest,
// balance).
void run_with_script_figures(Opened &d, const Figures &fig, std::vector<std::vector<double>> *flows)
{
    CMO *c = d.h->qelm_cmop;
    std::vector<double> cpr = {0.0, 6.0};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, cpr.data(), nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const Expected &e = fig.tr.at(names[t - 1]);
        ASSERT_EQ(e.interest.size(), 355u);
        for (size_t k = 0; k < e.interest.size(); k++) {
            cm_read_tranche_extended(c, t, c->cmo_first_curper + (int)k, 0, 1.0);
            const double *r = c->cmo_dskiot;
            ASSERT_NEAR(r[1], e.interest[k], 0.01) << "period " << k + 1;
            ASSERT_NEAR(r[0], e.principal[k], 0.01) << "period " << k + 1;
            ASSERT_NEAR(r[3], e.balance[k], 0.01) << "period " << k + 1;
            flows->push_back({r[0], r[1], r[3]});
        }
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        EXPECT_NEAR(d.h->qelmt_fullprice, e.full, 0.01);
        EXPECT_NEAR(d.h->qelmt_wal, e.wal, 1e-6);
        EXPECT_NEAR(d.h->qelmt_moddur, e.moddur, 1e-6);
    }
}

TEST(ClusterDeal, ModeThreeRunsTwoClusterPoolsWithThePoolByPoolFigures)
{
    const Figures fig = read_figures("figures_cpr6.txt", "cluster");
    std::vector<std::vector<double>> flows[2];
    const int modes[2] = {1, 3};
    for (int m = 0; m < 2; m++) {
        SCOPED_TRACE("cluster mode " + std::to_string(modes[m]));
        Opened d(modes[m]);
        ASSERT_NE(d.h, nullptr) << d.msg();
        CMO *c = d.h->qelm_cmop;
        if (modes[m] == 1) {
            EXPECT_EQ(d.pools(), (std::vector<std::string>{"POOL1", "POOL2", "POOL3", "POOL4"}));
            EXPECT_EQ(c->cmo_collat_cluster_state, 0);
        } else {
            /* One cluster pool per agency, named within group 0. */
            EXPECT_EQ(d.pools(), (std::vector<std::string>{"WA000001", "WA000002"}));
            EXPECT_EQ(c->cmo_collat_cluster_state, 3);
            EXPECT_NEAR(cm_pip_balance(c->cmo_mpip), 9025000.0, 1e-6);
        }
        run_with_script_figures(d, fig, &flows[m]);
        if (HasFatalFailure()) return;
    }
    ASSERT_EQ(flows[0].size(), flows[1].size());
    for (size_t k = 0; k < flows[0].size(); k++)
        for (int j = 0; j < 3; j++) ASSERT_NEAR(flows[0][k][j], flows[1][k][j], 0.005) << "row " << k;
}

// The mega-pool asked for is taken by the run (the request is set here as
// the clustering entry sets it on plain collateral: the reader does not
// mark the collateral as holding pool lines yet): the three FNMA pools run
// as one cluster pool beside the FHLMC pool, the tranches get the figures
// of the pool-by-pool run, and the deal's own pools are as they were.
TEST(ClusterDeal, MegaPoolGivesThePoolByPoolFigures)
{
    const Figures fig = read_figures("figures_cpr6.txt", "cluster");
    Opened d(1, 1);
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.h->qelm_cmop;
    c->cmo_opt_mpip_state = 1;
    std::vector<POOL_INFO *> before;
    for (POOL_INFO *p = c->cmo_mpip; p; p = p->pi_nextp) before.push_back(p);
    std::vector<std::vector<double>> flows;
    run_with_script_figures(d, fig, &flows);
    if (HasFatalFailure()) return;
    EXPECT_EQ(c->cmo_opt_mpip_state, 2);
    ASSERT_NE(c->cmo_opt_mpip, nullptr);
    EXPECT_EQ(c->cmo_opt_mpip_n, 2);
    EXPECT_NEAR(cm_pip_balance(c->cmo_opt_mpip), 9025000.0, 1e-6);
    ASSERT_NE(c->cmo_opt_mpip->pi_clusterp, nullptr);
    EXPECT_NEAR(c->cmo_opt_mpip->pi_clusterp->picl_coupon, 5.5, 1e-12);
    EXPECT_NEAR(c->cmo_opt_mpip->pi_clusterp->picl_servfee, 0.5, 1e-12);
    EXPECT_EQ(c->cmo_opt_mpip->pi_clusterp->picl_remterm, 355);
    std::vector<POOL_INFO *> after;
    for (POOL_INFO *p = c->cmo_mpip; p; p = p->pi_nextp) after.push_back(p);
    EXPECT_EQ(after, before);
    EXPECT_EQ(d.pools(), (std::vector<std::string>{"POOL1", "POOL2", "POOL3", "POOL4"}));
    EXPECT_EQ(c->cmo_clusterp->cluster_with_details, 0);
}

// The deal of tests/data/clusterlstat is that of tests/data/cluster with
// loan statuses on its update lines: POOL1 30 days late, POOL2 in
// foreclosure (value 4). Clustered (mode 3), the FNMA cluster pool holds
// the statuses of its three pools at their balances (factor 0.95: 3,800,000
// late, 2,850,000 in foreclosure, POOL3's 2,375,000 current); the statuses
// leave the flows alone, so both runs give the figures of the deal without
// statuses.
TEST(ClusterDeal, LoanStatusesOfClusteredPoolsAreSummed)
{
    const Figures fig = read_figures("figures_cpr6.txt", "cluster");
    std::vector<std::vector<double>> flows[2];
    const int modes[2] = {1, 3};
    for (int m = 0; m < 2; m++) {
        SCOPED_TRACE("cluster mode " + std::to_string(modes[m]));
        Opened d(modes[m], 0, dirs_of("clusterlstat"));
        ASSERT_NE(d.h, nullptr) << d.msg();
        const POOL_INFO *first = d.h->qelm_cmop->cmo_mpip;
        const auto *ls = static_cast<const PI_LOANSTAT *>(first->pi_loanstatp);
        ASSERT_NE(ls, nullptr);
        if (modes[m] == 3) {
            ASSERT_EQ(d.pools(), (std::vector<std::string>{"WA000001", "WA000002"}));
            const struct {
                int slot, count, value;
                double balance;
            } rows[] = {{0, 1, 0, 2375000.0}, {1, 1, 1, 3800000.0}, {4, 1, 4, 2850000.0}, {2, 0, 0, 0.0}};
            for (const auto &r : rows) {
                SCOPED_TRACE(loanstat_namelist[r.slot]);
                EXPECT_EQ(ls->pls_slots[r.slot].lss_set, r.count);
                EXPECT_EQ(ls->pls_slots[r.slot].lss_value, r.value);
                EXPECT_NEAR(ls->pls_slots[r.slot].lss_balance, r.balance, 1e-6);
            }
            EXPECT_EQ(first->pi_nextp->pi_loanstatp, nullptr); // the FHLMC pool has none
        } else {
            EXPECT_EQ(ls->pls_slots[1].lss_set, 1);
            EXPECT_NEAR(ls->pls_slots[1].lss_balance, 3800000.0, 1e-6);
        }
        run_with_script_figures(d, fig, &flows[m]);
        if (HasFatalFailure()) return;
    }
    ASSERT_EQ(flows[0].size(), flows[1].size());
    for (size_t k = 0; k < flows[0].size(); k++)
        for (int j = 0; j < 3; j++) ASSERT_NEAR(flows[0][k][j], flows[1][k][j], 0.005) << "row " << k;
}

// The deal of tests/data/clusterym is that of tests/data/cluster with a
// penalty formula LOANYM("MOS_GROSS_INT", m, r) on each FNMA pool: POOL1
// (4,000,000) 6 and 7.5, POOL2 (3,000,000) 12 and 5.0, POOL3 (2,500,000) 9
// and 2.25. The formulas differ only in their numbers, so the three pools
// still run as one cluster pool, whose formula takes the balance-weighted
// months and the months-weighted rate (all at factor 0.95, so the weights
// are in the ratio 4 : 3 : 2.5, W = 9.5):
//   months = (4 x 6 + 3 x 12 + 2.5 x 9) / 9.5 = 82.5 / 9.5 = 8.684211
//   rate = (4 x 6 x 7.5 + 3 x 12 x 5 + 2.5 x 9 x 2.25) / 82.5
//        = (180 + 180 + 50.625) / 82.5 = 4.977273
// (months x rate x W = 410.625, the pools' own sum, so the cluster's
// penalties are the pools'). The rules pay no penalties: the tranches get
// the figures of the deal without formulas, clustered or not.
TEST(ClusterDeal, PenaltyFormulasOfOneShapeClusterWithAveragedNumbers)
{
    const Figures fig = read_figures("figures_cpr6.txt", "cluster");
    std::vector<std::vector<double>> flows[2];
    const int modes[2] = {1, 3};
    for (int m = 0; m < 2; m++) {
        SCOPED_TRACE("cluster mode " + std::to_string(modes[m]));
        Opened d(modes[m], 0, dirs_of("clusterym"));
        ASSERT_NE(d.h, nullptr) << d.msg();
        CMO *c = d.h->qelm_cmop;
        if (modes[m] == 3) {
            ASSERT_EQ(d.pools(), (std::vector<std::string>{"WA000001", "WA000002"}));
            const auto *ym = static_cast<const YM *>(c->cmo_mpip->pi_ymp);
            ASSERT_NE(ym, nullptr);
            char got[256] = {0}, want[256] = {0};
            // A loan function's text is written in its pool's context, as
            // the clustering writes it; the deal has no current pool once
            // it is open.
            EXPECT_EQ(c->cmo_cur_pip, nullptr);
            {
                CmoKeep<void *> keep_pool(c->cmo_cur_pip);
                c->cmo_cur_pip = c->cmo_mpip;
                ASSERT_EQ(cm_write_expr(c, ym->ym_expr_formula, got, (int)sizeof got), 0);
                EXPR e = cm_pars_expr_str(c, "LOANYM(\"MOS_GROSS_INT\",8.684211,4.977273)");
                ASSERT_NE(e, nullptr) << d.msg();
                ASSERT_EQ(cm_write_expr(c, e, want, (int)sizeof want), 0);
                free_expr_unlink(e);
            }
            EXPECT_EQ(c->cmo_cur_pip, nullptr);
            EXPECT_STREQ(got, want);
            EXPECT_EQ(c->cmo_mpip->pi_nextp->pi_ymp, nullptr); // the FHLMC pool has none
        } else {
            EXPECT_EQ(d.pools(), (std::vector<std::string>{"POOL1", "POOL2", "POOL3", "POOL4"}));
        }
        run_with_script_figures(d, fig, &flows[m]);
        if (HasFatalFailure()) return;
    }
    ASSERT_EQ(flows[0].size(), flows[1].size());
    for (size_t k = 0; k < flows[0].size(); k++)
        for (int j = 0; j < 3; j++) ASSERT_NEAR(flows[0][k][j], flows[1][k][j], 0.005) << "row " << k;
}

} // namespace

namespace {

// Two ARM pools of one rate, term, age and index whose second stage (from
// month 13) pays on with NEXT_AMORT NONE, and a fixed-rate pool.
std::string next_amort_cdi()
{
    return "! TEST1.CDI\nFULL_DEALNAME: TEST DEAL OF ARM POOLS WITH A NEXT STAGE\n"
           "! ISSUE DATE: 20200101\n! SETTLEMENT DATE: 20200130\n!\n"
           "! Tranche \"A\" SEQ\n"
           "   Block  $ 7500000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n"
           "!\n! CMO Block Payment Rules\n!----------\npay : PRINCIPAL SEQUENTIAL ( \"A\" )\n!\n"
           "!----------------------\n! Collateral\n!\n"
           "!           Factor         ---Delay---\n"
           "!  Type      Date          P/Y      BV    Use BV for 0%PSA\n"
           "   FNMA    20200101        24       24  FALSE\n!\n! Pool # Type\n"
           "M ARM1 FNMA 00 5.500 1.0 3250000 0.5 0.5 360 360 360 ARM LIBOR_1MO 2 1 12 1 12 5 1 1 125 45 "
           "NEXTSTAGE 13 ARM LIBOR_1MO 2 1 12 1 12 5 1 1 125 45 NEXT_AMORT NONE\n"
           "M ARM2 FNMA 00 5.500 1.0 2750000 0.5 0.5 360 360 360 ARM LIBOR_1MO 2 1 12 1 12 5 1 1 125 45 "
           "NEXTSTAGE 13 ARM LIBOR_1MO 2 1 12 1 12 5 1 1 125 45 NEXT_AMORT NONE\n"
           "M FIX1 FNMA 00 5.500 1.0 1500000 0.5 0.5 360 360 360\n";
}

} // namespace

// The stages of a cluster pool keep the mode of their identity pool's
// stage: the next stage of ARM pools that pay on with NEXT_AMORT NONE stays
// so in the pool that stands for them (it fell back to "no next
// amortisation"), as it is for each pool read alone (mode 1).
TEST(ClusterDeal, ClusterStagesKeepTheNextAmortisation)
{
    testsupport::TempDir dir;
    dir.write("test1.cdi", next_amort_cdi()); // opened as TEST1
    dir.write("por.idx", "DATE      LIBOR_1MO\nSUBNAME   NONAME   \nSUBTYPE   S        \n"
                         "20191201  1.6250   \n20200101  1.6875   \n20200201  1.7125   \n");
    for (const int mode : {1, 3}) {
        SCOPED_TRACE(mode);
        Opened d(mode, 0, dir.path());
        ASSERT_NE(d.h, nullptr) << d.msg();
        int arm_pools = 0;
        for (POOL_INFO *p = d.h->qelm_cmop->cmo_mpip; p; p = p->pi_nextp) {
            if (!p->pi_armp) continue;
            arm_pools++;
            SCOPED_TRACE(p->pi_pnum);
            EXPECT_EQ(p->pi_armp->arm_next_amort_type, ARM_NO_NEXT_AMORT);
            ASSERT_NE(p->pi_armp->arm_next, nullptr);
            EXPECT_EQ(p->pi_armp->arm_next->arm_start_month, 13);
            EXPECT_EQ(p->pi_armp->arm_next->arm_next_amort_type, AMORT_NONE);
        }
        EXPECT_EQ(arm_pools, mode == 1 ? 2 : 1);
    }
}

// A deal with a pool on an amortisation schedule clusters nothing while
// aggregate schedules are asked for (the TYPICAL options): every pool
// comes back as it was read, in its order; without them (MINIMAL) the two
// like regular pools merge.
TEST(ClusterDeal, ScheduleCollateralIsNotClusteredWithAggregateSchedules)
{
    testsupport::TempDir dir;
    dir.write("test1.cdi",
              "! TEST1.CDI\nFULL_DEALNAME: TEST DEAL WITH A SCHEDULED POOL\n"
              "! ISSUE DATE: 20200101\n! SETTLEMENT DATE: 20200130\n!\n"
              "! Tranche \"A\" SEQ\n"
              "   Block  $ 7250000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n"
              "!\n! CMO Block Payment Rules\n!----------\npay : PRINCIPAL SEQUENTIAL ( \"A\" )\n!\n"
              "!----------------------\n! Collateral\n!\n"
              "!           Factor         ---Delay---\n"
              "!  Type      Date          P/Y      BV    Use BV for 0%PSA\n"
              "   FNMA    20200101        24       24  FALSE\n!\n! Pool # Type\n"
              "M SCHED1 FNMA 00 5.500 1.0 3500000 0.5 0.5 360 360 360 AMORT SCHEDULE;\n"
              "SCHEDULE AMORT\n500000\n500000\n500000\n2000000\n"
              "M POOL2 FNMA 00 5.500 1.0 2000000 0.5 0.5 360 360 360\n"
              "M POOL3 FNMA 00 5.500 1.0 1750000 0.5 0.5 360 360 360\n");
    struct Row {
        int setup;
        std::vector<std::string> pools;
    } rows[] = {
        {QELMMISC_SETUP_TYPICAL, {"SCHED1", "POOL2", "POOL3"}},
        {QELMMISC_SETUP_MINIMAL, {"WA000001", "WA000002"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.setup);
        QELMMISC misc{};
        qelm_setup_qelmmiscp(&misc, row.setup);
        QELM *h = qelm_deal(&misc, dir.path().c_str(), "TEST1", 3, 20200630, 0, 0, nullptr, nullptr);
        ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
        std::vector<std::string> names;
        for (POOL_INFO *p = h->qelm_cmop->cmo_mpip; p; p = p->pi_nextp) names.emplace_back(p->pi_pnum);
        EXPECT_EQ(names, row.pools);
        qelm_free(&h);
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
    }
}

// Subset strips cut the clusters: in a deal with strips at 4.5 and 5.5 the
// pools at 5.0 and 5.25 (both between the strips) merge, the pool at 6.0
// (above 5.5) stays apart, though no rate parameter is given (the gross
// rates 5.5 to 6.5 ask for no refinement: sqrt(13) - sqrt(11) < 1).
// Net coupon of the merged pool, by hand: (4,000,000 x 5.0 + 2,500,000 x
// 5.25) / 6,500,000 = 5.0961538...
TEST(ClusterDeal, SubsetStripRatesSeparateClusters)
{
    testsupport::TempDir dir;
    dir.write("test1.cdi",
              "! TEST1.CDI WHOLE_LOAN\nFULL_DEALNAME: TEST WHOLE-LOAN DEAL WITH TWO XRS STRIPS\n"
              "! ISSUE DATE: 20200101\n! SETTLEMENT DATE: 20200130\n!\n"
              "!PASS_THRU_RATE 4.5 5.5\n!\n"
              "! Tranche \"A\" FIX_SEN\n"
              "   Block  $ 6000000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n"
              "!\n! Tranche \"B\" FIX_JUN\n"
              "   Block  $ 4000000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n"
              "!\n! CLASS \"SENIOR\" = \"A\"\n! CLASS \"SUB\" = \"B\"\n"
              "! CLASS \"ROOT\" WRITEDOWN_BAL SUBORD = \"SENIOR\" \"SUB\"\n!\n"
              "DEFINE PSEUDO_TRANCHE CLASS \"SENIOR\"\nDEFINE PSEUDO_TRANCHE CLASS \"SUB\"\n!\n"
              "! CMO Block Payment Rules\n!----------\n"
              "calculate : \"SENIOR\" PRINCIPAL SCHEDULED+PREPAID PERCENT = 100\n"
              "calculate : \"SUB\" PRINCIPAL SCHEDULED+PREPAID PERCENT = 100\n"
              "pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n!\n"
              "!----------------------\n! Collateral\n!\n"
              "!           Factor         ---Delay---\n"
              "!  Type      Date          P/Y      BV    Use BV for 0%PSA\n"
              "   FNMA    20200101        24       24  FALSE\n!\n! Pool # Type\n"
              "M POOL1 FNMA 00 5.000 1.0 4000000 0.5 0.5 360 360 360\n"
              "M POOL2 FNMA 00 6.000 1.0 3500000 0.5 0.5 360 360 360\n"
              "M POOL3 FNMA 00 5.250 1.0 2500000 0.5 0.5 360 360 360\n");
    Opened d(3, 0, dir.path());
    ASSERT_NE(d.h, nullptr) << d.msg();
    std::vector<double> coupons;
    for (POOL_INFO *p = d.h->qelm_cmop->cmo_mpip; p; p = p->pi_nextp) coupons.push_back(p->pi_coupon);
    ASSERT_EQ(coupons.size(), 2u) << testing::PrintToString(d.pools());
    std::sort(coupons.begin(), coupons.end());
    EXPECT_NEAR(coupons[0], (4000000.0 * 5.0 + 2500000.0 * 5.25) / 6500000.0, 1e-9);
    EXPECT_NEAR(coupons[1], 6.0, 1e-12);
}

// A short position never joins a long one: of three like pools, the one
// held SHORT stays a cluster of its own (three pools merged into one
// before).
TEST(ClusterDeal, ShortPositionsStayApart)
{
    testsupport::TempDir dir;
    dir.write("test1.cdi",
              "! TEST1.CDI\nFULL_DEALNAME: TEST DEAL WITH A SHORT POSITION\n"
              "! ISSUE DATE: 20200101\n! SETTLEMENT DATE: 20200130\n!\n"
              "! Tranche \"A\" SEQ\n"
              "   Block  $ 4750000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n"
              "!\n! CMO Block Payment Rules\n!----------\npay : PRINCIPAL SEQUENTIAL ( \"A\" )\n!\n"
              "!----------------------\n! Collateral\n!\n"
              "!           Factor         ---Delay---\n"
              "!  Type      Date          P/Y      BV    Use BV for 0%PSA\n"
              "   FNMA    20200101        24       24  FALSE\n!\n! Pool # Type\n"
              "M POOL1 FNMA 00 5.500 1.0 3000000 0.5 0.5 360 360 360\n"
              "M HEDGE FNMA 00 5.500 1.0 1250000 0.5 0.5 360 360 360 SHORT\n"
              "M POOL3 FNMA 00 5.500 1.0 3000000 0.5 0.5 360 360 360\n");
    Opened d(3, 0, dir.path());
    ASSERT_NE(d.h, nullptr) << d.msg();
    std::vector<int> kinds;
    for (POOL_INFO *p = d.h->qelm_cmop->cmo_mpip; p; p = p->pi_nextp)
        kinds.push_back(p->pi_servp ? p->pi_servp->cmpiserv_ref_kind : 0);
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<int>{0, 2})) << testing::PrintToString(d.pools());
}

// The host's data of the pools clustering makes. A host with the
// cluster-pool hook is told, for each member merged (code 1000), the member
// and the cluster pool it joins, then (1001) the finished pool alone; the
// pool keeps the last answer and gives it back (-1) when the deal is freed.
// A host with the one-pool hook alone gets the member at 1000 and the
// finished pool at 1001, as before. Mode 3 makes WA000001 of POOL1-POOL3
// and WA000002 of POOL4.
struct HookCall {
    int code;
    std::string member, pool;
    bool operator==(const HookCall &o) const { return code == o.code && member == o.member && pool == o.pool; }
};
void PrintTo(const HookCall &c, std::ostream *os) { *os << "{" << c.code << " " << c.member << " " << c.pool << "}"; }
std::vector<HookCall> g_hook_calls;
std::vector<void *> g_pools_made;

// A pool is named by its pool number, or by the order in which the hook
// first saw it while its name was not yet set ("new1", "new2").
std::string hook_pool_name(void *pool)
{
    if (!pool) return "-";
    for (size_t i = 0; i < g_pools_made.size(); i++)
        if (g_pools_made[i] == pool) return "new" + std::to_string(i + 1);
    const POOL_INFO *p = static_cast<POOL_INFO *>(pool);
    if (p->pi_pnum[0]) return p->pi_pnum;
    g_pools_made.push_back(pool);
    return "new" + std::to_string(g_pools_made.size());
}

void *cluster_pool_hook(void *, long, void *member, void *pool, int mode, double, void *)
{
    const std::string m = hook_pool_name(member), p = hook_pool_name(pool);
    g_hook_calls.push_back({mode, m, p});
    return mode == -1 ? nullptr : pool; // the pool's data: the pool itself
}

int g_host_data; // the one-pool hook's data for every cluster pool

void *one_pool_hook(void *, long, void *pool, int, int mode, double, void *)
{
    if (mode == 0) return nullptr; // the parsed pools keep no data
    g_hook_calls.push_back({mode, hook_pool_name(pool), "-"});
    return mode == -1 ? nullptr : &g_host_data;
}

TEST(ClusterDeal, TheHostIsToldEachMemberAndTheClusterPoolItJoins)
{
    using Calls = std::vector<HookCall>;
    struct Row {
        const char *name;
        bool two_pools;
        Calls want;
    };
    const Row rows[] = {
        {"cluster-pool hook", true,
         Calls{{1000, "POOL1", "new1"}, {1000, "POOL2", "new1"}, {1000, "POOL3", "new1"}, {1001, "-", "new1"},
               {1000, "POOL4", "new2"}, {1001, "-", "new2"}, {-1, "-", "new1"}, {-1, "-", "new2"}}},
        {"one-pool hook", false,
         Calls{{1000, "POOL1", "-"}, {1000, "POOL2", "-"}, {1000, "POOL3", "-"}, {1001, "WA000001", "-"},
               {1000, "POOL4", "-"}, {1001, "WA000002", "-"}, {-1, "WA000001", "-"}, {-1, "WA000002", "-"}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        g_hook_calls.clear();
        g_pools_made.clear();
        QELMMISC misc{};
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        if (r.two_pools) misc.qelmmisc_altercollat.altc_cluster_pool_userdata_fcn = cluster_pool_hook;
        else misc.qelmmisc_altercollat.altc_pool_userdata_fcn = one_pool_hook;
        QELM *h = qelm_deal(&misc, kDirs.c_str(), "TEST1", 3, 20200630, 0, 0, nullptr, nullptr);
        ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
        std::vector<std::string> names;
        for (POOL_INFO *p = h->qelm_cmop->cmo_mpip; p; p = p->pi_nextp) names.emplace_back(p->pi_pnum);
        EXPECT_EQ(names, (std::vector<std::string>{"WA000001", "WA000002"}));
        if (r.two_pools) {
            // The data each cluster pool keeps is the hook's last answer.
            ASSERT_EQ(g_pools_made.size(), 2u);
            EXPECT_EQ(g_pools_made[0], (void *)h->qelm_cmop->cmo_mpip);
            EXPECT_EQ(g_pools_made[1], (void *)h->qelm_cmop->cmo_mpip->pi_nextp);
            EXPECT_EQ(h->qelm_cmop->cmo_mpip->pi_internalp->piinternal_userdatap, g_pools_made[0]);
            g_pools_made = {h->qelm_cmop->cmo_mpip, h->qelm_cmop->cmo_mpip->pi_nextp};
        }
        qelm_free(&h);
        EXPECT_EQ(g_hook_calls, r.want);
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
    }
}

namespace {

// A collateral loan value declared CLUSTER SEPARATE keeps pools of other
// values apart, as a static one does: POOL1 and POOL3 carry #CV 1.5 and
// merge, POOL2 carries 2.5 and stays alone (one pool before). Declared
// WAVG it only averages: the three merge.
TEST(ClusterDeal, CollateralLoanValuesDeclaredSeparateSplitClusters)
{
    for (const auto &[how, want] : {std::pair<const char *, size_t>{"SEPARATE", 2}, {"WAVG", 1}}) {
        SCOPED_TRACE(how);
        testsupport::TempDir dir;
        dir.write("test1.cdi",
                  std::string("! TEST1.CDI\nFULL_DEALNAME: TEST DEAL WITH LOAN VALUES\n"
                              "! ISSUE DATE: 20200101\n! SETTLEMENT DATE: 20200130\n!\n"
                              "DEFINE COLLAT LOANVAL CLUSTER ") +
                      how +
                      " #CV = 0\n!\n! Tranche \"A\" SEQ\n"
                      "   Block  $ 8500000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n"
                      "!\n! CMO Block Payment Rules\n!----------\npay : PRINCIPAL SEQUENTIAL ( \"A\" )\n!\n"
                      "!----------------------\n! Collateral\n!\n"
                      "!           Factor         ---Delay---\n"
                      "!  Type      Date          P/Y      BV    Use BV for 0%PSA\n"
                      "   FNMA    20200101        24       24  FALSE\n!\n! Pool # Type\n"
                      "M POOL1 FNMA 00 5.500 1.0 3000000 0.5 0.5 360 360 360 LOANVAL #CV = 1.5\n"
                      "M POOL2 FNMA 00 5.500 1.0 2500000 0.5 0.5 360 360 360 LOANVAL #CV = 2.5\n"
                      "M POOL3 FNMA 00 5.500 1.0 3000000 0.5 0.5 360 360 360 LOANVAL #CV = 1.5\n");
        Opened d(3, 0, dir.path());
        ASSERT_NE(d.h, nullptr) << d.msg();
        EXPECT_EQ(d.pools().size(), want) << testing::PrintToString(d.pools());
    }
}

} // namespace

namespace {

// Student loans of a deal whose groups carry student-loan accounts stay
// apart when their status differs, or when their months to repayment fall
// in other buckets (the whole square root: 6 and 8 give 2, 9 gives 3);
// without the accounts the loans merge whatever their terms (as before).
TEST(ClusterDeal, StudentLoansOfOtherTermsStayApartInADealWithAccounts)
{
    struct Row {
        const char *what;
        bool accounts;
        const char *second;
        size_t want;
    };
    const Row rows[] = {
        {"other status", true, "STATUS \"DEFERRAL\" NMON_TO_REPAY 6", 2},
        {"same bucket", true, "STATUS \"GRACE\" NMON_TO_REPAY 8", 1},
        {"next bucket", true, "STATUS \"GRACE\" NMON_TO_REPAY 9", 2},
        {"no accounts", false, "STATUS \"DEFERRAL\" NMON_TO_REPAY 6", 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        testsupport::TempDir dir;
        dir.write("test1.cdi",
                  std::string("! TEST1.CDI\nFULL_DEALNAME: TEST STUDENT LOAN DEAL\n"
                              "! ISSUE DATE: 20200101\n! SETTLEMENT DATE: 20200130\n!\n") +
                      (r.accounts ? "! MISCVARS STL_ACCOUNT ISP GROUP 0 1234.56\n" : "") +
                      "! Tranche \"A\" SEQ\n"
                      "   Block  $ 251234.56 at 0.000000000  Delay 24  Dated 20200101  Next 20200225\n"
                      "!\n! CMO Block Payment Rules\n!----------\npay : PRINCIPAL SEQUENTIAL ( \"A\" )\n!\n"
                      "!----------------------\n! Collateral\n!\n"
                      "!           Factor         ---Delay---\n"
                      "!  Type      Date          P/Y      BV    Use BV for 0%PSA\n"
                      "   FNMA    20200101        24       24  FALSE\n!\n! Pool # Type\n"
                      "M STL1 WL 00 6.000 1.0 100000 0.0 0.0 126 126 126 STUDENT_LOAN ( STATUS \"GRACE\" "
                      "NMON_TO_REPAY 6 )\n"
                      "M STL2 WL 00 6.000 1.0 151234.56 0.0 0.0 126 126 126 STUDENT_LOAN ( " +
                      r.second + " )\n");
        Opened d(3, 0, dir.path());
        ASSERT_NE(d.h, nullptr) << d.msg();
        EXPECT_EQ(d.pools().size(), r.want) << testing::PrintToString(d.pools());
    }
}

} // namespace
