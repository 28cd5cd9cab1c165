// Pool deals: the read of each kind, pool numbers of deal names, the data
// directory, factor gaps, the latest month with history data under a fixed
// clock, and a pool filled from the pool-data connection.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/dealdb/cmombs_pooldeal.h"
#include "engine/pooldata/pool_conn.h"
#include "sys/commutil_mem.h"
#include "sys/sys_internal.h"
#include "support/formula_deal.h"
#include "support/tempdir.h"

namespace {

using testsupport::FormulaDeal;

TEST(PoolDeal, ReadOfEachKindAndUnknownKinds)
{
    struct Row {
        int kind, source, agency, hist_kind, history_ok;
    } rows[] = {
        {2, 4, 2, 2, 1},  {3, 4, 1, 2, 1},  {4, 4, 0, 2, 1},  {5, 4, 7, 2, 1},   {6, 3, 9, 0, 0},
        {7, 5, 31, 4, 0}, {8, 3, 11, 4, 0}, {9, 3, 36, 4, 0}, {11, 4, 95, 2, 1}, {12, 4, 94, 2, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.kind);
        FormulaDeal d;
        MBSPOOL_READ rd{};
        ASSERT_EQ(d.trapped([&] { cm_mbspool_read_of_kind(d.cmop, r.kind, &rd); }), 0) << d.msg();
        EXPECT_EQ(rd.mbsr_source, r.source);
        EXPECT_EQ(rd.mbsr_agency, r.agency);
        EXPECT_EQ(rd.mbsr_hist_kind, r.hist_kind);
        EXPECT_EQ(rd.mbsr_history_ok, r.history_ok);
    }
    // FNMF (10) has no pool-data source; 1 and 13 are no pool-deal kinds.
    for (int kind : {1, 10, 13}) {
        FormulaDeal d;
        MBSPOOL_READ rd{};
        EXPECT_NE(d.trapped([&] { cm_mbspool_read_of_kind(d.cmop, kind, &rd); }), 0);
        EXPECT_NE(d.msg().find("Unknown CMO_MBSPOOL_xxx code for deal"), std::string::npos) << d.msg();
    }
}

TEST(PoolDeal, PoolNumberOfTheDealName)
{
    FormulaDeal d;
    const char *num = nullptr;
    ASSERT_EQ(d.trapped([&] { num = cm_mbspool_poolnum(d.cmop, "FNM#AB1234"); }), 0) << d.msg();
    EXPECT_STREQ(num, "AB1234");
    // Twenty characters fit; twenty-one do not.
    const std::string twenty = "FNM#" + std::string(20, '7');
    ASSERT_EQ(d.trapped([&] { num = cm_mbspool_poolnum(d.cmop, twenty.c_str()); }), 0) << d.msg();
    EXPECT_EQ(strlen(num), 20u);

    struct Bad {
        const char *name, *msg;
    } bad[] = {
        {"FNM123456", "Poolnum requires a \"#\" char FNM123456"},
        {"FNM#777777777777777777777", "Poolnum too long for deal FNM#777777777777777777777"},
    };
    for (const Bad &b : bad) {
        FormulaDeal e;
        EXPECT_NE(e.trapped([&] { cm_mbspool_poolnum(e.cmop, b.name); }), 0);
        EXPECT_NE(e.msg().find(b.msg), std::string::npos) << e.msg();
    }
}

TEST(PoolDeal, DataDirectory)
{
    struct Row {
        int kind, yymm;
        const char *root, *want;
    } rows[] = {
        {8, 1503, "/data", "/data/KVR1503/A"},        // RFC, a month folder
        {7, 9407, "/data", "/data/KVR9407/A"},        // PHM
        {3, 9407, "/data", "/data"},                  // FNMA: the root
        {3, 0, "/data", "/data/mbspools"},            // no month: the sub-directory
        {3, 0, "/data/", "/data/mbspools"},
        {6, 0, "/data", "/data/bonds"},               // bonds
        {3, 0, "/x/mbspools/1994", "/x/mbspools"},    // cut after the sub-directory
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.kind) + " " + r.root);
        FormulaDeal d;
        d.cmop->cmo_pool_deal_type = r.kind;
        char *p = nullptr;
        ASSERT_EQ(d.trapped([&] { p = cm_mbspool_path(d.cmop, r.root, r.yymm); }), 0) << d.msg();
        EXPECT_STREQ(p, r.want);
        norvasys_free(p, (int64_t)strlen(p) + 1, &d.cmop->cmo_sys, nullptr);
    }
}

TEST(PoolDeal, FactorGaps)
{
    // A gap between two known factors is a straight line; a gap running to
    // the end is 1.0; entries before the first known one stay.
    double a[] = {0.9, 0, 0, 0.6};
    cm_mbspool_fill_factor_gaps(nullptr, 4, a);
    EXPECT_DOUBLE_EQ(a[1], 0.8);
    EXPECT_DOUBLE_EQ(a[2], 0.7);
    EXPECT_DOUBLE_EQ(a[3], 0.6);
    double b[] = {0.9, 0, 0};
    cm_mbspool_fill_factor_gaps(nullptr, 3, b);
    EXPECT_DOUBLE_EQ(b[1], 1.0);
    EXPECT_DOUBLE_EQ(b[2], 1.0);
    double c[] = {0, 0.5, 1e-20, 0.3};
    cm_mbspool_fill_factor_gaps(nullptr, 4, c);
    EXPECT_DOUBLE_EQ(c[0], 0.0);
    EXPECT_DOUBLE_EQ(c[2], 0.4);
}

time_t g_now;
time_t fixed_now() { return g_now; }

time_t at_year(int year)
{
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = 5;
    t.tm_mday = 15;
    t.tm_hour = 12;
    return mktime(&t);
}

// A history file of the year whose version record says n months.
void year_file(const testsupport::TempDir &dir, int year, int n)
{
    mkdir((dir / std::to_string(year)).c_str(), 0700);
    char version[16];
    snprintf(version, sizeof version, "00000000100%d", n);
    std::string rec = "123456";
    for (int i = 0; i < 12; i++) rec += "09900000007500300010";
    dir.write(std::to_string(year) + "/fnma.da4", version + std::string(236, ' ') + rec + "  ");
}

TEST(PoolDeal, LatestMonthFollowsTheClockSeam)
{
    // The latest month with history data is searched from today's year as
    // the system clock gives it, so a fixed clock fixes the answer.
    testsupport::TempDir dir;
    year_file(dir, 1996, 8);
    year_file(dir, 1997, 6);
    NORVASYS_NOWFCN saved = norvasys_set_now(fixed_now);
    struct Row {
        int year, want;
    } rows[] = {
        {1997, 9706}, // this year's file
        {1999, 9706}, // no file: back a year at a time
        {1996, 9608}, // a clock in 1996 does not see 1997
        {1993, 9412}, // before 1995 every year is whole: forward, then back
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.year);
        g_now = at_year(r.year);
        EXPECT_EQ(cm_mbspool_latest_yymm(1, dir.path().c_str(), 'C'), r.want);
    }
    norvasys_set_now(saved);
}

TEST(PoolDeal, PoolFromTheConnection)
{
    FormulaDeal d;
    MPL *m = pool_init_conn(nullptr);
    ASSERT_NE(m, nullptr);
    snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, " 123456  ");
    m->mpl_agency = 1;
    snprintf(m->mpl_pooltype, sizeof m->mpl_pooltype, "CL");
    m->mpl_origbal = 1000000.0;
    m->mpl_origterm = 360;
    m->mpl_netrate = 7.0;
    m->mpl_servspread = 0.75;
    m->mpl_wam = 330;
    m->mpl_wala = 30;
    m->mpl_age = -1;
    double factors[13] = {0.95};
    double *saved_h = m->mpl_h_factor;
    const int saved_n = m->mpl_n_hist;
    m->mpl_h_factor = factors;
    m->mpl_n_hist = 1;
    POOL_INFO pool{};
    ASSERT_EQ(d.trapped([&] { cm_mpl_to_pip(d.cmop, m, &pool); }), 0) << d.msg();
    EXPECT_STREQ(pool.pi_pnum, "123456");
    EXPECT_STREQ(pool.pi_type, "CL");
    EXPECT_EQ(pool.pi_agency, 1);
    EXPECT_DOUBLE_EQ(pool.pi_curbal, 950000.0);
    EXPECT_DOUBLE_EQ(pool.pi_factors[0], 0.95);
    EXPECT_DOUBLE_EQ(pool.pi_coupon, 7.0);
    EXPECT_DOUBLE_EQ(pool.pi_servfee, 0.75);
    EXPECT_EQ(pool.pi_remterm, 330);
    EXPECT_EQ(pool.pi_wala, 30);
    EXPECT_EQ(pool.pi_bv_wala_raw, 30); // unknown: original less remaining term
    EXPECT_FLOAT_EQ(pool.pi_prephist_cpr[0], 99999.0f);

    // Terms past the original term are cut; a tiny original balance is 1.0.
    m->mpl_wam = 400;
    m->mpl_wala = 500;
    m->mpl_origbal = 0.0001;
    factors[0] = 1.0;
    POOL_INFO p2{};
    ASSERT_EQ(d.trapped([&] { cm_mpl_to_pip(d.cmop, m, &p2); }), 0) << d.msg();
    EXPECT_EQ(p2.pi_remterm, 360);
    EXPECT_EQ(p2.pi_wala, 360);
    EXPECT_DOUBLE_EQ(p2.pi_origbal, 1.0);
    EXPECT_DOUBLE_EQ(p2.pi_curbal, 1.0);

    m->mpl_h_factor = saved_h;
    m->mpl_n_hist = saved_n;
    pool_fini_conn(&m);
}

TEST(PoolDeal, HistoricalSpeeds)
{
    // A 7.0 pool at age 30 with factors k months back: a factor of exactly
    // 1.0 three months back means no data (99999), except in an FHL# deal
    // numbered with a digit; a factor of 0 is no data.
    auto pool = [] {
        POOL_INFO p{};
        snprintf(p.pi_pnum, sizeof p.pi_pnum, "123456");
        p.pi_agency = 1;
        p.pi_origbal = 1000000.0;
        p.pi_origterm = 360;
        p.pi_remterm = 330;
        p.pi_wala = p.pi_wala_raw = 30;
        p.pi_coupon = 7.0;
        p.pi_servfee = 0.75;
        p.pi_factors[0] = p.pi_factors[1] = p.pi_factors[2] = 0.95;
        p.pi_curbal = 950000.0;
        p.pi_pct_princ = p.pi_pct_int = 100.0;
        return p;
    };
    double f[13] = {0.95, 0.955, 0.96, 1.0, 0.965, 0.97, 0.0, 0.975, 0.978, 0.98, 0.985, 0.99, 0.995};
    struct Row {
        const char *name;
        bool three_month_known;
    } rows[] = {{"FNM#123456", false}, {"FHL#123456", true}, {"FHL#G12345", false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        FormulaDeal d;
        char *saved = d.cmop->cmo_dealname;
        std::string name = r.name;
        d.cmop->cmo_dealname = name.data();
        POOL_INFO p = pool();
        ASSERT_EQ(d.trapped([&] { cm_mbspool_hist_speeds(d.cmop, &p, f, 13); }), 0) << d.msg();
        d.cmop->cmo_dealname = saved;
        for (const float *v : {p.pi_prephist_cpr, p.pi_prephist_psa}) {
            EXPECT_GT(v[0], 0.0f);           // since issue
            EXPECT_LT(v[0], 99999.0f);
            EXPECT_LT(v[1], 99999.0f);       // one month
            EXPECT_EQ(v[2] == 99999.0f, !r.three_month_known);
            EXPECT_EQ(v[3], 99999.0f);       // factor 0 six months back
            EXPECT_LT(v[5], 99999.0f);       // twelve months
        }
    }
    // A pool not older than the span takes the since-issue speed.
    FormulaDeal d;
    POOL_INFO p = pool();
    p.pi_wala = p.pi_wala_raw = 3;
    p.pi_remterm = 357;
    ASSERT_EQ(d.trapped([&] { cm_mbspool_hist_speeds(d.cmop, &p, f, 13); }), 0) << d.msg();
    EXPECT_LT(p.pi_prephist_cpr[1], 99999.0f);
    for (int i = 2; i <= 5; i++) EXPECT_EQ(p.pi_prephist_cpr[i], p.pi_prephist_cpr[0]) << i;
}

TEST(PoolDeal, LoopAgencies)
{
    struct Row {
        int agency;
        const char *fmt, *master;
        int kind, monthly;
    } rows[] = {
        {0, "%sGNM#%s", "P#MASTER", 4, 0},  {1, "%sFNM#%s", "M#MASTER", 3, 0},  {2, "%sFHL#%s", "G#MASTER", 2, 0},
        {7, "%sGN2#%s", "P#NASTER", 5, 0},  {9, "%sBDC#%s", "B#MASTER", 6, 1},  {11, "%sRFC#%s", "M#MASTER", 8, 1},
        {31, "%sPHM#%s", "M#MASTER", 7, 1}, {32, "%sFNM#%s", "D#MASTER", 10, 0}, {36, "%sNMB#%s", "M#MASTER", 9, 1},
        {94, "%sFNE#%s", "M#MASTER", 12, 0}, {95, "%sFHE#%s", "G#MASTER", 11, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.agency);
        MBSPOOL_LOOP_AGENCY a{};
        ASSERT_EQ(cm_mbspool_loop_agency(r.agency, &a), 1);
        EXPECT_STREQ(a.mbsla_name_fmt, r.fmt);
        EXPECT_STREQ(a.mbsla_master, r.master);
        EXPECT_EQ(a.mbsla_kind, r.kind);
        EXPECT_EQ(a.mbsla_monthly_files, r.monthly);
        EXPECT_STREQ(a.mbsla_start_key, r.agency == 11 ? "zzzzzzzzzz" : "zzzzzz");
    }
    MBSPOOL_LOOP_AGENCY a{};
    EXPECT_EQ(cm_mbspool_loop_agency(3, &a), 0);
    EXPECT_EQ(cm_mbspool_loop_agency(-1, &a), 0);
}

TEST(PoolDeal, MonthsWithFactorData)
{
    struct Row {
        int agency;
        char tape;
        int yymm;
        double factor;
        int want;
    } rows[] = {
        {1, 'C', 9412, 0.0, 1},            // FNMA: a zero up to May 1995 counts
        {1, 'C', 9505, 0.0, 1},
        {1, 'C', 9506, 0.0, 0},
        {1, 'C', 9612, 0.0, 0},
        {1, 'C', 203, 0.0, 0},             // March 2002 is after May 1995
        {1, 'C', 9612, 0.5, 1},
        {1, 'C', 9612, 1e-20, 1},          // not above 1e-20, but above 0
        {1, 'C', 9412, 0.999999999999, 0}, // the placeholder
        {0, 'A', 9412, 0.0, 0},            // GNMA tape A: neither
        {0, 'A', 9612, 0.0, 0},
        {0, 'A', 9612, 0.5, 1},
        {7, 'B', 9412, 0.0, 0},
        {0, 'C', 9412, 0.0, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.agency) + r.tape + std::to_string(r.yymm));
        EXPECT_EQ(cm_mbspool_month_has_factor(r.agency, r.tape, r.yymm, r.factor), r.want);
    }
    // Ranges across the century.
    int lo = 0, hi = 0;
    cm_mbspool_widen_range(&lo, &hi, 9407);
    EXPECT_EQ(lo, 9407);
    EXPECT_EQ(hi, 9407);
    cm_mbspool_widen_range(&lo, &hi, 203);
    cm_mbspool_widen_range(&lo, &hi, 9312);
    cm_mbspool_widen_range(&lo, &hi, 0);
    EXPECT_EQ(lo, 9312);
    EXPECT_EQ(hi, 203);
}

TEST(PoolDeal, HistoryOfARead)
{
    struct Row {
        int what_for, yymm, agency, history_ok, monthly, hist_len;
        long base;
        int n, speeds, hist_mode, tape, arm;
    } rows[] = {
        {0, 9407, 1, 1, 0, 0, 0, 7, 0, 0, 0, 0},          // the months of the year on annual files
        {0, 9407, 11, 0, 1, 0, 0, 1, 0, 0, 0, 0},         // one month on monthly files
        {1, 9407, 1, 1, 0, 0, 19940101, 13, 1, 0, 0, 2},  // 6 months since the base, at least 13
        {1, 9407, 31, 0, 1, 0, 19940101, 7, 0, 0, 0, 2},  // no history allowed: 6 + 1
        {1, 9407, 7, 1, 0, 0, 19920101, 31, 1, 1, 1, 2},  // GNMA II: history mode, keeps the tape
        {1, 9407, 1, 1, 0, 0, 19940701, 13, 1, 0, 0, 2},  // the base month itself: at least 1, + 1
        {2, 9407, 1, 1, 0, 24, 0, 25, 1, 1, 0, 2},
        {2, 9407, 1, 1, 0, 3, 0, 13, 1, 1, 0, 2},
        {3, 9407, 1, 1, 0, 3, 0, 4, 0, 1, 0, 2},
        {4, 9407, 1, 1, 0, 0, 0, 1, 0, 0, 0, 2},
        {2, 8001, 1, 1, 0, 24, 0, 1, 0, 0, 0, 2},          // no month: one entry, no history
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.what_for) + " " + std::to_string(r.agency));
        FormulaDeal d;
        MBSPOOL_HIST_IN in{r.what_for, r.yymm, r.agency, r.history_ok, r.monthly, r.hist_len, r.base};
        MBSPOOL_HIST out{};
        ASSERT_EQ(d.trapped([&] { cm_mbspool_hist_request(d.cmop, &in, &out); }), 0) << d.msg();
        EXPECT_EQ(out.mbsh_n, r.n);
        EXPECT_EQ(out.mbsh_speeds, r.speeds);
        EXPECT_EQ(out.mbsh_hist_mode, r.hist_mode);
        EXPECT_EQ(out.mbsh_remember_tape, r.tape);
        EXPECT_EQ(out.mbsh_arm_request, r.arm);
    }
    FormulaDeal d;
    MBSPOOL_HIST_IN in{5, 9407, 1, 1, 0, 0, 0};
    MBSPOOL_HIST out{};
    EXPECT_NE(d.trapped([&] { cm_mbspool_hist_request(d.cmop, &in, &out); }), 0);
    EXPECT_NE(d.msg().find("CM_DATACONN_MBSPOOL: bad what_for"), std::string::npos) << d.msg();
}

TEST(PoolDeal, ArmIndexesOfPoolData)
{
    PI_ARM a{}, b{}, c{};
    a.arm_next = &b;
    b.arm_next = &c;
    a.arm_indexno = 27;
    a.arm_lookback = 45;
    b.arm_indexno = 25;
    c.arm_indexno = ARM_INDEX_NOT_SET;
    EXPECT_EQ(cm_mbspool_arm_indexes(&a), 1);
    EXPECT_EQ(a.arm_indexno, 22);
    EXPECT_STREQ(a.arm_index_subname, "LOOKBK45");
    EXPECT_EQ(b.arm_indexno, 25);
    EXPECT_EQ(c.arm_indexno, ARM_INDEX_NOT_SET);
    // Index -1 (a step schedule): no sub-name.
    PI_ARM s{};
    s.arm_indexno = -1;
    snprintf(s.arm_index_subname, sizeof s.arm_index_subname, "NONAME");
    EXPECT_EQ(cm_mbspool_arm_indexes(&s), 0);
    EXPECT_STREQ(s.arm_index_subname, "NONAME");
    PI_ARM t{};
    t.arm_indexno = 30;
    t.arm_lookback = 7;
    EXPECT_EQ(cm_mbspool_arm_indexes(&t), 1);
    EXPECT_STREQ(t.arm_index_subname, "LOOKBK07");
}

TEST(PoolDeal, ReadResults)
{
    struct Row {
        int code, kind, yymm, in_loop;
        const char *msg;
        int want;         // the code returned, -1 fatal
        const char *text; // of the fatal error
    } rows[] = {
        {0, 3, 9407, 0, "", 0, nullptr},
        {2, 3, 9407, 0, "", 2, nullptr},
        {3, 3, 9407, 0, "", 3, nullptr},
        {2, 6, 9407, 0, "", -1, "BOND data not available FNM#123456"},
        {13, 3, 9407, 0, "", -1, "Pool header file not found"},
        {15, 7, 9512, 0, "", -1, "PHM loan data not available FNM#123456"},
        {15, 8, 9512, 0, "", -1, "RFC loan data not available FNM#123456"},
        {15, 6, 9512, 0, "", -1, "Bond data not available FNM#123456"},
        {15, 3, 9512, 0, "", -1, "Loan data not available"},
        {15, 3, 9601, 0, "", 15, nullptr},
        {15, 7, 203, 0, "", 15, nullptr}, // 2002
        {12, 3, 9407, 1, "", 12, nullptr},
        {12, 3, 9407, 0, "", -1, "Pool not found in header file FNM#123456. Check the pool number"},
        {21, 3, 9407, 0, "NOTE: x\nERROR: WL agency not supported\nERROR: other\n", -1, "WL agency not supported"},
        {21, 3, 9407, 0, "NOTE: nothing here\n", -1, "Error in dataconn"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.code) + " " + std::to_string(r.kind) + " " + std::to_string(r.yymm));
        FormulaDeal d;
        char *saved = d.cmop->cmo_dealname;
        std::string name = "FNM#123456";
        d.cmop->cmo_dealname = name.data();
        int got = -1;
        const int jumped = d.trapped([&] { got = cm_mbspool_read_result(d.cmop, r.code, r.kind, r.yymm, r.in_loop, r.msg); });
        d.cmop->cmo_dealname = saved;
        if (r.want >= 0) {
            ASSERT_EQ(jumped, 0) << d.msg();
            EXPECT_EQ(got, r.want);
        } else {
            EXPECT_NE(jumped, 0);
            EXPECT_NE(d.msg().find(r.text), std::string::npos) << d.msg();
        }
    }
}

} // namespace
