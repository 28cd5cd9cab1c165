// Repairs of a read pool month: the gross coupon, remaining term and loan
// age fallbacks with their notes, the default servicing fees, the mega and
// giant pool tests and the factor-history check.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_fix.h"
#include "engine/pooldata/poolpipe.h"

namespace {

long mon(int y, int m) { return (long)y * 12 + m - 1; }

class PoolFix : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = pool_init_conn(nullptr);
        ASSERT_NE(m, nullptr);
        m->mpl_msg[0] = '\0';
    }
    void TearDown() override { pool_fini_conn(&m); }
    void pool(int agency, const char *num)
    {
        m->mpl_agency = agency;
        snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "%s", num);
        m->mpl_msg[0] = '\0';
    }
    std::string msg() const { return m->mpl_msg; }
    MPL *m = nullptr;
};

TEST_F(PoolFix, GrossCouponFallbacks)
{
    struct Row {
        int agency;
        int arm;
        double net, rpt, prev, orig, want;
        const char *note;
    } rows[] = {
        // GNMA takes the previous coupon without a note.
        {0, 0, 6.5, 0.0, 7.0, 0.0, 7.0, ""},
        // Nothing plausible: net coupon + the agency's fee, 6.0 + 0.65.
        {1, 0, 6.0, 0.0, 0.0, 0.0, 6.65, "NOTE: wac for pool (P1) not reported, default pyfee used\n"},
        {1, 0, 6.0, 0.0, 7.0, 0.0, 7.0, "SNOTE: update wac for pool (P1) not reported, previous month value used\n"},
        {1, 0, 6.0, 0.0, 0.0, 7.1, 7.1, "SNOTE: update wac for pool (P1) not reported, original wac used\n"},
        // GNMA's default is 6.5 + 0.5, again without a note.
        {0, 0, 6.5, 0.0, 0.0, 0.0, 7.0, ""},
        // A coupon equal to the net coupon: not plausible for an agency,
        // plausible for any other issuer.
        {1, 0, 6.0, 6.0, 7.0, 0.0, 7.0, "SNOTE: update wac for pool (P1) not reported, previous month value used\n"},
        {11, 0, 6.0, 6.0, 7.0, 0.0, 6.0, ""},
        // An ARM pool's coupon may lie below its net coupon.
        {1, 1, 6.0, 3.0, 7.0, 0.0, 3.0, ""},
        // 26.0 is not below 6.0 + 20.
        {2, 0, 6.0, 26.0, 6.5, 0.0, 6.5, "SNOTE: update wac for pool (P1) not reported, previous month value used\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.agency * 1000 + r.rpt);
        pool(r.agency, "P1");
        EXPECT_DOUBLE_EQ(pool_fixed_wac(m, 1, r.arm, r.net, r.rpt, r.prev, r.orig), r.want);
        EXPECT_EQ(msg(), r.note);
        m->mpl_msg[0] = '\0';
        EXPECT_DOUBLE_EQ(pool_fixed_wac(m, 0, r.arm, r.net, r.rpt, r.prev, r.orig), r.want);
        EXPECT_EQ(msg(), "");
    }
}

TEST_F(PoolFix, DefaultServicingFees)
{
    const struct {
        int agency;
        double fee;
    } rows[] = {{0, 0.5}, {1, 0.65}, {2, 0.65}, {7, 0.75}, {94, 0.65}, {95, 0.65}, {96, 0.65}, {97, 0.0}, {11, 0.0}};
    for (const auto &r : rows) EXPECT_DOUBLE_EQ(pool_default_servfee(m, r.agency), r.fee) << r.agency;
}

TEST_F(PoolFix, RemainingTermFallbacks)
{
    const long issue = mon(2000, 1), matur = issue + 360;
    pool(1, "P2");
    m->mpl_curwam = 350;
    EXPECT_EQ(pool_fixed_wam(m, issue + 10, issue, matur, 300, 280, 360, 0, 1), 300);
    EXPECT_EQ(m->mpl_curwam, 350);
    EXPECT_EQ(msg(), "");

    EXPECT_EQ(pool_fixed_wam(m, issue + 10, issue, matur, 999, 300, 360, 0, 1), 300);
    EXPECT_EQ(m->mpl_curwam, 999);
    EXPECT_EQ(msg(), "SNOTE: update wam for pool (P2) not reported, previous month value of 300 used\n");

    // Original WAM 360 + gap 12 - age 10.
    pool(1, "P2");
    EXPECT_EQ(pool_fixed_wam(m, issue + 10, issue, matur, 0, 0, 360, 12, 1), 362);
    EXPECT_EQ(msg(), "NOTE: update wam for pool (P2) not reported, original wam used\n");

    // No original WAM: maturity - month + gap = 360 - 10 + 0.
    pool(1, "P2");
    EXPECT_EQ(pool_fixed_wam(m, issue + 10, issue, matur, 0, 0, 0, 0, 1), 350);
    EXPECT_EQ(msg(), "NOTE: wam for pool (P2) not reported, remain term of 350 used\n");

    // Past maturity the remaining term is 0; an original WAM used up
    // (360 - 400 <= 0) falls through to it.
    pool(1, "P2");
    EXPECT_EQ(pool_fixed_wam(m, issue + 400, issue, matur, 0, 0, 360, 0, 1), 0);
    EXPECT_EQ(msg(), "NOTE: wam for pool (P2) not reported, remain term of 0 used\n");

    // A month below 1 stands for the issue month: age 0, original WAM 360.
    pool(1, "P2");
    EXPECT_EQ(pool_fixed_wam(m, 0, issue, matur, 0, 0, 360, 0, 0), 360);
    EXPECT_EQ(msg(), "");

    // Issuers from code 10 up get the value without a note.
    pool(11, "P2");
    EXPECT_EQ(pool_fixed_wam(m, issue + 10, issue, matur, 999, 300, 360, 0, 1), 300);
    EXPECT_EQ(msg(), "");
    EXPECT_EQ(m->mpl_curwam, 999);
}

TEST_F(PoolFix, GnmaLoanAgeCappedByTermThenRaisedToPoolAge)
{
    const long issue = mon(2000, 1);
    pool(0, "G1");
    // 10 + 355 > 360: the WALA becomes 360 - 355 = 5; the pool is 12
    // months old, so it becomes 12.
    EXPECT_EQ(pool_fixed_wala(m, issue + 12, issue, 10, 999, 999, 360, 360, 355, 0, 1), 12);
    EXPECT_EQ(msg(), "NOTE: wala for pool (G1) adjusted for cap on origterm, was 10, now 5\n"
                     "NOTE: wala for pool (G1) adjusted for pool age (GNM)\n");
    // Same data for FNMA: capped only.
    pool(1, "F1");
    EXPECT_EQ(pool_fixed_wala(m, issue + 12, issue, 10, 999, 999, 360, 360, 355, 0, 1), 5);
    EXPECT_EQ(msg(), "NOTE: wala for pool (F1) adjusted for cap on origterm, was 10, now 5\n");
    // The IO period adds to the age of the interest-only part.
    pool(1, "F1");
    m->mpl_ioperiod = 24;
    EXPECT_EQ(pool_fixed_wala(m, issue + 12, issue, 12, 999, 999, 360, 360, 300, 0, 0), 12);
    EXPECT_EQ(m->mpl_io_age, 36);
}

TEST_F(PoolFix, LoanAgeFallbacks)
{
    const long issue = mon(2000, 1);
    struct Row {
        int agency;
        const char *num;
        long month;
        int rpt, prev, orig, origterm, origwam, wam, want;
        const char *note;
    } rows[] = {
        // FHLMC "HA" pools ignore the reported WALA.
        {2, "HA1234", issue + 12, 20, 30, 999, 360, 360, 330, 30,
         "SNOTE: wala for pool (HA1234) not reported, previous month value of 30 used\n"},
        {2, "360001", issue + 12, 20, 30, 999, 360, 360, 330, 20, ""},
        // 0 counts for FNMA and FHLMC only.
        {1, "F1", issue + 12, 0, 30, 999, 360, 360, 330, 0, ""},
        // GNMA: age 12 + original WALA 3.
        {0, "G1", issue + 12, 0, 999, 3, 360, 360, 330, 15, "NOTE: wala for pool (G1) not reported, orig_wala used\n"},
        // FNMA accepts an original WALA of -1: 12 - 1.
        {1, "F1", issue + 12, 999, 999, -1, 360, 360, 330, 11, "NOTE: wala for pool (F1) not reported, orig_wala used\n"},
        // Other issuers: original term - WAM = 360 - 300.
        {11, "X1", issue + 12, 999, 30, 5, 360, 360, 300, 60, ""},
        // FNMA from the original WAM: 360 - 357 - 0 + 12 = 15 <= 360 - 345.
        {1, "F1", issue + 12, 999, 999, 999, 360, 357, 345, 15, ""},
        // 15 > 360 - 350: the remaining-term rule, 10; before April 1993 15.
        {1, "F1", issue + 12, 999, 999, 999, 360, 357, 350, 10, ""},
        {1, "F1", mon(1993, 3), 999, 999, 999, 360, 357, 350, 360 - 357 + (int)(mon(1993, 3) - issue), ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.num) + " " + std::to_string(r.want));
        pool(r.agency, r.num);
        EXPECT_EQ(pool_fixed_wala(m, r.month, issue, r.rpt, r.prev, r.orig, r.origterm, r.origwam, r.wam, 0, 1), r.want);
        EXPECT_EQ(msg(), r.note);
    }
}

TEST_F(PoolFix, MegaGiantAndPlatinumPools)
{
    struct Row {
        int agency;
        const char *type, *num, *state;
        int want;
    } rows[] = {
        {1, "GW", "123456", "", 1}, {1, "CL", "555123", "", 1}, {1, "CL", "123456", "", 0},
        {0, "SP", "123456", "", 1}, {7, "SF", "780001", "", 1}, {0, "SF", "123456", "", 0},
        {2, "", "1234", "", 1},     {2, "", "360001", "GG", 1}, {2, "", "170226", "", 1},
        {2, "", "170255", "", 1},   {2, "", "170300", "", 0},   {2, "", "G01234", "", 1},
        {2, "", "800123", "", 1},   {2, "", "360001", "", 0},   {2, "", "990001", "", 0},
        {11, "GW", "555123", "", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.num);
        pool(r.agency, r.num);
        snprintf(m->mpl_pooltype, sizeof m->mpl_pooltype, "%s", r.type);
        snprintf(m->mpl_state, 6, "%s", r.state);
        EXPECT_EQ(pool_is_mega(m), r.want);
    }
    pool(11, "X1");
    m->mpl_giant = 1;
    EXPECT_EQ(pool_is_mega(m), 1);
}

TEST(PoolFixWavg, WeightedAveragePoolRecordsOfMegaPools)
{
    struct Row {
        int giant;
        const char *agency, *type, *name;
        int want;
    } rows[] = {
        {1, "FNMA", "XY", "", 1},   {1, "FNMA", "WZ", "", 1},     {1, "FNMA", "CL", "", 0},
        {0, "FNMA", "XY", "", 0},   {1, "FHLMC", "G8", "", 1},    {1, "FHLMC", "2B", "", 1},
        {1, "FHLMC", "", "55A", 1}, {1, "FHLMC", "GO", "GOLD", 0}, {1, "GNMA", "AR", "", 1},
        {1, "GNM2", "FT", "", 1},   {1, "GNMA", "SF", "", 0},     {1, "RFC", "XY", "", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.agency) + " " + r.type + " " + r.name);
        RPI rec{};
        rec.rpi_giant = r.giant;
        snprintf(rec.rpi_agency, sizeof rec.rpi_agency, "%s", r.agency);
        snprintf(rec.rpi_pooltype, sizeof rec.rpi_pooltype, "%s", r.type);
        char name[8];
        snprintf(name, sizeof name, "%s", r.name);
        rec.rpi_poolname = name;
        EXPECT_EQ(pool_is_wavg_mega(&rec), r.want);
    }
}

class FactorCheck : public PoolFix {
protected:
    void history(int n, std::initializer_list<double> read, int detail = 0)
    {
        pool_mpl_set_hist(m, n, detail);
        m->mpl_n_factors = 0;
        for (double f : read) m->mpl_v_factor[m->mpl_n_factors++] = f;
        m->mpl_issue_mo = mon(2000, 1);
        m->mpl_asof_mon = mon(2005, 1);
        pool(1, "F1");
    }
};

TEST_F(FactorCheck, TrailingGapFilledGapWithReadFactorsBehindWarns)
{
    history(5, {0, 0.9, 0.95, 0, 0});
    EXPECT_EQ(pool_factors_check(m), 0);
    const double want[] = {0, 0.9, 0.95, 0.999999999999, 0.999999999999};
    for (int k = 0; k < 5; ++k) EXPECT_DOUBLE_EQ(m->mpl_h_factor[k], want[k]) << k;
    EXPECT_EQ(msg(), "");

    history(3, {0.9, 0, 0.95});
    EXPECT_EQ(pool_factors_check(m), 0);
    EXPECT_DOUBLE_EQ(m->mpl_h_factor[1], 0.0);
    EXPECT_EQ(msg(), "WARNING: bad factors for pool ( F1 )\n");

    // Nothing read yet, or no gap: unchanged.
    history(3, {0, 0, 0});
    EXPECT_EQ(pool_factors_check(m), 0);
    EXPECT_DOUBLE_EQ(m->mpl_h_factor[2], 0.0);
    history(3, {0.5, 0.6, 0.7});
    EXPECT_EQ(pool_factors_check(m), 0);
    EXPECT_DOUBLE_EQ(m->mpl_h_factor[2], 0.7);
    EXPECT_EQ(msg(), "");
}

TEST_F(FactorCheck, HistoryCutToThePoolsLife)
{
    history(5, {0.9, 0.95, 1.0, 1.0, 1.0});
    m->mpl_asof_mon = m->mpl_issue_mo - 1;
    EXPECT_EQ(pool_factors_check(m), 0);
    EXPECT_EQ(m->mpl_n_hist, 1);

    // Two months old: the as-of month and the two before it.
    history(5, {0.9, 0.95, 1.0, 1.0, 1.0});
    m->mpl_asof_mon = m->mpl_issue_mo + 2;
    EXPECT_EQ(pool_factors_check(m), 0);
    EXPECT_EQ(m->mpl_n_hist, 3);
}

TEST_F(FactorCheck, ReadDetailCopiedInHistoryMode)
{
    history(2, {0.9, 0.95}, 1);
    m->mpl_v_wac[1] = 7.25;
    m->mpl_v_net[1] = 6.5;
    m->mpl_v_wam[1] = 300;
    m->mpl_v_wala[1] = 55;
    EXPECT_EQ(pool_factors_check(m), 0);
    EXPECT_DOUBLE_EQ(m->mpl_h_factor[1], 0.95);
    EXPECT_DOUBLE_EQ(m->mpl_h_wac[1], 7.25);
    EXPECT_DOUBLE_EQ(m->mpl_h_net[1], 6.5);
    EXPECT_EQ(m->mpl_h_wam[1], 300);
    EXPECT_EQ(m->mpl_h_wala[1], 55);
}

TEST_F(FactorCheck, OlderMonthsWithoutAHistorySource)
{
    history(4, {0.9, 0.95});
    m->mpl_hist_kind = 1;
    EXPECT_EQ(pool_factors_check(m), 5);
    EXPECT_EQ(msg(), "ERROR: ALMONT factor history file no longer supported\n");

    history(4, {0.9, 0.95});
    m->mpl_hist_kind = 0;
    EXPECT_EQ(pool_factors_check(m), 5);
    EXPECT_EQ(msg(), "");

    // Yearly history files serve agency pools only, not monthly pool files.
    history(4, {0.9, 0.95});
    m->mpl_hist_kind = 2;
    m->mpl_source = 5;
    EXPECT_EQ(pool_factors_check(m), 5);
}

}  // namespace
