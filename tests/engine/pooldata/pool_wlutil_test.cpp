// Whole-loan and trustee-factor helpers: the text helpers, the CUSIP and
// deal-name tables (with their key limits), the choice between two lines
// of a CUSIP, the original-term repair, the terms inherited from the
// deal's collateral description, the whole-loan factor history and the
// loss file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_wlutil.h"
#include "support/fileio.h"
#include "tests/engine/pooldata/wl_fixture.h"

namespace {

using wltest::cols;
using wltest::install;

TEST(WlUtilText, Helpers)
{
    // Of "12-34_5.6,7+8" the first nine characters end at the 6.
    char t1[] = "12-34_5.6,7+8";
    get_rid_of_special_symbol(t1);
    EXPECT_STREQ(t1, "123456");
    char t2[] = "A.B";
    get_rid_of_special_symbol(t2);
    EXPECT_STREQ(t2, "AB");
    get_rid_of_special_symbol(nullptr);

    struct Row {
        const char *in;
        const char *want; // none: none
    } rows[] = {
        {"\tABC  ", "ABC"},
        {"  ABC  ", "  ABC"},  // a leading blank stays
        {"   ", nullptr},
        {"", nullptr},
        {"\r\n", nullptr},
        {"\nA B\n", "A B"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.in);
        std::string buf = r.in;
        char *got = word_get_shorty(buf.data());
        if (!r.want) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, r.want);
            EXPECT_GE(got, buf.data());
        }
    }
    EXPECT_EQ(word_get_shorty(nullptr), nullptr);
}

TEST(WlUtilText, RecordWordAndItsLimit)
{
    char w[WLUTIL_KEY_MAX + 1];
    EXPECT_EQ(wlutil_read_record_word(w, sizeof w, "PHM97003         00012345", 17), 0);
    EXPECT_STREQ(w, "00012345");
    EXPECT_EQ(wlutil_read_record_word(w, sizeof w, "PHM97003  X", 8), 1); // a blank at the column
    EXPECT_STREQ(w, "");
    EXPECT_EQ(wlutil_read_record_word(w, sizeof w, "SHORT", 37), 1);      // past the end
    const std::string k79(79, 'K'), k80(80, 'K');
    EXPECT_EQ(wlutil_read_record_word(w, sizeof w, (k79 + " X").c_str(), 0), 0);
    EXPECT_EQ(std::string(w), k79);
    EXPECT_EQ(wlutil_read_record_word(w, sizeof w, (k80 + " X").c_str(), 0), 1);
    EXPECT_STREQ(w, "");
}

TEST(WlUtilText, DealNameTableKeyAndValue)
{
    char out[WLUTIL_KEY_MAX + 1];
    struct Row {
        std::string line;
        int col;
        const char *want;
    } rows[] = {
        {"PHMSC 97-11  (NORVA: x)\n", 0, "PHMSC 97-11"},
        {"   PHMSC 97-14   \n", 0, "PHMSC 97-14"},
        {"(NORVA at the start\n", 0, "(NORVA at the start"}, // the marker counts only once begun
        {"PHMSC (NORVAX\n", 0, "PHMSC"},
        {"A(NORV\n", 0, "A(NORV"},
        {cols(50, {{0, "SSE 97-1"}, {43, "SSE97001XYZ"}}), 43, "SSE97001"}, // eight columns
        {cols(46, {{0, "KEY"}, {43, " AB"}}), 43, "AB"},
        {"SHORT\n", 43, ""},
        {"\n", 0, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(srttfac_get_series_or_dealn(r.line.c_str(), r.col, out, sizeof out), 0);
        EXPECT_STREQ(out, r.want);
    }
    // A key of 79 characters fits the key buffer; one of 80 is refused.
    EXPECT_EQ(srttfac_get_series_or_dealn((std::string(79, 'K') + "\n").c_str(), 0, out, sizeof out), 0);
    EXPECT_EQ(strlen(out), 79u);
    EXPECT_EQ(srttfac_get_series_or_dealn((std::string(80, 'K') + "\n").c_str(), 0, out, sizeof out), 1);
    EXPECT_STREQ(out, "");
}

TEST(WlUtilTables, CusipTable)
{
    testsupport::TempDir dir;
    const std::string d = install(dir, "tables/mkcusip.tbl");
    struct Row {
        const char *pool, *deal;
        int rc;
        const char *cusip;
    } rows[] = {
        {"00012345", "PHM97003", 0, "71677RAB1"},
        {"\t00012399  ", "phm97003", 0, "71677RAC9"}, // trimmed; table and names upper-cased
        {"00012345", "PHM97004", 0, "71677RAD7"},
        {"00054321", "PHM97003", 1, ""},              // the line has no CUSIP
        {"99999999", "PHM97003", 1, ""},
        {"00012345", "PHM99999", 1, ""},
        {"", "PHM97003", 1, ""},
        {"   ", "PHM97003", 1, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.pool) + "/" + r.deal);
        std::string pool = r.pool, deal = r.deal;
        char cusip[10] = "junk";
        EXPECT_EQ(wlutil_tfac_get_cusip(d.c_str(), pool.data(), deal.data(), cusip, sizeof cusip), r.rc);
        EXPECT_STREQ(cusip, r.cusip);
    }
    std::string pool = "00012345", deal = "PHM97003";
    char small[9];
    EXPECT_EQ(wlutil_tfac_get_cusip(d.c_str(), pool.data(), deal.data(), small, sizeof small), 1);
    std::string p80(80, '1');
    char cusip[10];
    EXPECT_EQ(wlutil_tfac_get_cusip(d.c_str(), p80.data(), deal.data(), cusip, sizeof cusip), 1);
    EXPECT_EQ(wlutil_tfac_get_cusip((dir / "none").c_str(), pool.data(), deal.data(), cusip, sizeof cusip), 1);
}

TEST(WlUtilTables, DealNameTables)
{
    testsupport::TempDir dir;
    const std::string d = install(dir, "tables/PHPLDEAL.TBL");
    install(dir, "tables/SSEDEAL.TBL");
    install(dir, "tables/RYLDEAL.TBL");
    struct Row {
        const char *series, *table, *want;
    } rows[] = {
        {"PHMSC 97-11", "PHPLDEAL.TBL", "PHPL9711"},
        {"phmsc 97-12", "PHPLDEAL.TBL", "PHPL9712"},
        {"\tPHMSC 97-14 ", "PHPLDEAL.TBL", "PHPL9714"},
        {"PHMSC", "PHPLDEAL.TBL", "PHPLNORV"},
        {"PHMSC 97-13", "PHPLDEAL.TBL", "????????"}, // no value
        {"PHMSC 97-15", "PHPLDEAL.TBL", "????????"}, // no marker: the key runs on to the value
        {"PHMSC 97-99", "PHPLDEAL.TBL", "????????"},
        {"* SERIES", "PHPLDEAL.TBL", "????????"},    // comment lines are passed over
        {"SSE 97-1", "SSEDEAL.TBL", "SSE97001"},     // value column 43
        {"RYL 97-1", "RYLDEAL.TBL", "RYL97001"},     // value column 78
        {"", "PHPLDEAL.TBL", "????????"},
        {"PHMSC 97-11", "MISSING.TBL", "????????"},
        {"PHMSC 97-11", "../PHPLDEAL.TBL", "????????"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.series) + " in " + r.table);
        std::string s = r.series;
        char out[9];
        srttfac_find_dealn(d.c_str(), s.data(), r.table, out, sizeof out);
        EXPECT_STREQ(out, r.want);
    }
    // Series of 79 and 80 characters against a table with a 79-character key.
    const std::string k79(79, 'S');
    dir.write("longdeal.tbl", cols(96, {{0, k79}, {80, "(NORVA"}, {88, "LONG0001"}}) + "\n");
    std::string s79 = k79, s80 = k79 + "S";
    char out[9];
    srttfac_find_dealn(d.c_str(), s79.data(), "LONGDEAL.TBL", out, sizeof out);
    EXPECT_STREQ(out, "LONG0001");
    srttfac_find_dealn(d.c_str(), s80.data(), "LONGDEAL.TBL", out, sizeof out);
    EXPECT_STREQ(out, "????????");
}

TEST(WlUtilTables, MergeSameCusip)
{
    struct Row {
        const char *second;
        bool second_wins;
    } rows[] = {
        {"A B C D C\n", true},
        {"A B C D\n", false},
        {"A B C D C E\n", true}, // a sixth word is never read
        {"C", true},
        {"A B C\n", false},      // the read at the newline gives an empty word
        {"", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.second);
        FILE *fp = tmpfile();
        ASSERT_NE(fp, nullptr);
        EXPECT_GE(srttfac_merg_same_cusip("FIRST\n", r.second, fp), 0);
        rewind(fp);
        char buf[64] = "";
        const size_t n = fread(buf, 1, sizeof buf - 1, fp);
        buf[n] = '\0';
        fclose(fp);
        EXPECT_EQ(std::string(buf), r.second_wins ? std::string(r.second) : std::string("FIRST\n"));
    }
}

TEST(WlUtilLoans, FixOrigTerm)
{
    // The payment of 100,000 over 360 months at 8% is 733.76: the term it
    // implies is ln(x1 / x2) / ln(1 + r) + 0.5 = 360.51 with r = 8 / 1200,
    // x1 = 733.76 / r, x2 = x1 - 100,000 (a python check). 1,161.08 pays
    // 100,000 over 120 months at 7% (N = 120.32).
    struct Row {
        int t;
        long i, mat, cur;
        double rate, pmt, bal;
        int want_t;
        long want_i, want_m;
    } rows[] = {
        {300, 1000, 1360, 1100, 0.0, 733.76, 100000, 360, 1000, 1360},   // rate 0: the longer span
        {360, 1000, 1300, 1100, 0.0, 733.76, 100000, 360, 1000, 1360},
        {360, 1000, 1360, 1100, 8.0, 733.76, 100000, 360, 1000, 1360},   // consistent
        {300, 1000, 1360, 1100, 8.0, 733.76, 100000, 360, 1000, 1360},   // the span is right
        {300, 1000, 1240, 1100, 8.0, 733.76, 100000, 300, 1000, 1300},   // neither: the default
        {120, 1000, 1130, 1200, 7.0, 1161.08, 100000, 120, 1010, 1130},  // kept, issue moved
        {360, 1000, 1300, 1100, 8.0, 0.5, 100000, 360, 1000, 1360},      // payment below 1
        {360, 1000, 1300, 1100, 8.0, 733.76, 0.5, 360, 1000, 1360},      // balance below 1
        {240, 1000, 1300, 1100, 8.0, 600.0, 100000, 300, 1000, 1300},    // interest not covered
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.t << " " << r.i << "-" << r.mat << " " << r.rate << " " << r.pmt);
        int t = r.t;
        long i = r.i, m = r.mat;
        EXPECT_EQ(pool_wlutil_fix_orig_term(&t, &i, &m, r.cur, r.rate, r.pmt, r.bal), 0);
        EXPECT_EQ(t, r.want_t);
        EXPECT_EQ(i, r.want_i);
        EXPECT_EQ(m, r.want_m);
    }
}

class WlConn : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = pool_init_conn(nullptr);
        ASSERT_NE(m, nullptr);
        pool_clean_mpl_all(m);
    }
    void TearDown() override
    {
        pool_fini_conn(&m);
    }
    void month(long yyyymmdd)
    {
        m->mpl_asof_date = m->mpl_date = yyyymmdd;
        m->mpl_asof_mon = m->mpl_month = (yyyymmdd / 10000) * 12 + (yyyymmdd / 100) % 100 - 1;
    }
    MPL *m = nullptr;
};

TEST_F(WlConn, TermsFromTheCollateralDescription)
{
    // No age, no pool, no issue month: the age stays unknown and the
    // remaining term takes the current WAM.
    month(19960715);
    m->mpl_netrate = 7.5;
    m->mpl_servfee = 0.5;
    m->mpl_wala = 0;
    m->mpl_curwam = 300;
    m->mpl_amort_term = 360;
    EXPECT_EQ(pool_initialize_mpl_from_cdh_info(m), 0);
    EXPECT_EQ(m->mpl_cdh_done, 1);
    EXPECT_DOUBLE_EQ(m->mpl_curwac, 8.0);
    EXPECT_EQ(m->mpl_origterm, 360);
    EXPECT_EQ(m->mpl_curwala, 999);
    EXPECT_EQ(m->mpl_mature_mo, 0);
    EXPECT_EQ(m->mpl_remterm, 300);

    // A balloon of 84 months 12 months old: r = 72.
    pool_clean_mpl_all(m);
    month(19960715);
    m->mpl_asof_mon = 0; // the requested month counts, not the file naming's
    m->mpl_balloon = 84;
    m->mpl_wala = 12;
    m->mpl_curwam = 348;
    pool_initialize_mpl_from_cdh_info(m);
    EXPECT_EQ(m->mpl_origterm, 84);
    EXPECT_EQ(m->mpl_curwala, 12);
    EXPECT_EQ(m->mpl_issue_mo, m->mpl_month - 12);
    EXPECT_EQ(m->mpl_origwam, 84);
    EXPECT_EQ(m->mpl_wam_iss, 84);
    EXPECT_EQ(m->mpl_mature_mo, m->mpl_month - 12 + 84);
    EXPECT_EQ(m->mpl_amortterm, 348 + 12);
    EXPECT_EQ(m->mpl_remterm, 348);

    // A new pool with payment-plan months: issued this month, or prefunded.
    POOL_INFO pi{};
    CMO_PISERV_INFO serv{};
    pi.pi_gtpm_term = 6;
    pi.pi_gtpm_type = 4;
    pi.pi_servp = &serv;
    for (int prefund : {0, 3}) {
        SCOPED_TRACE(prefund);
        pool_clean_mpl_all(m);
        month(19960715);
        m->mpl_asof_mon = 0;
        m->mpl_pip = &pi;
        m->mpl_wala = 0;
        m->mpl_curwam = 360;
        serv.cmpiserv_prefund_nmos = prefund;
        pool_initialize_mpl_from_cdh_info(m);
        EXPECT_EQ(m->mpl_curwala, 0);
        EXPECT_EQ(m->mpl_wam_iss, 360);
        EXPECT_EQ(m->mpl_prefund_term, prefund ? 6 : 0);
        EXPECT_EQ(m->mpl_prefund_type, prefund ? 4 : 0);
        EXPECT_EQ(m->mpl_issue_mo, prefund ? 0 : m->mpl_month);
        EXPECT_EQ(m->mpl_mature_mo, prefund ? 0 : m->mpl_month + 360);
    }
}

TEST_F(WlConn, WlhistUnsupportedIssuer)
{
    m->mpl_agency = 0;
    month(19960815);
    EXPECT_EQ(wlhist(m, 19960501, 3, 4), 6);
    EXPECT_STREQ(m->mpl_msg, "ERROR: GNMA not supported in WLHIST\n");
    EXPECT_EQ(m->mpl_asof_date, 19960815);
}

// PHM loan 00012345 of deal 1995-012 in May 1996 (0.95) and July 1996
// (0.94); June 1996 has no file.
TEST_F(WlConn, WlhistPhmMonthByMonth)
{
    testsupport::TempDir dir;
    install(dir, "loans_9605/PHM9605.DAT", "9605");
    install(dir, "loans_9607/PHM9607.DAT", "9607");
    // The month is replaced wherever it stands in the directory.
    if (dir.path().find("9608") != std::string::npos) GTEST_SKIP() << "temporary path holds 9608";
    const std::string flat = install(dir, "loans_9605/PHM9605.DAT", "flat");
    install(dir, "loans_9607/PHM9607.DAT", "flat");
    struct Row {
        std::string dir;
        int n, k;
        double want[4];
    } rows[] = {
        // entries k - 1 down to k - n, oldest first; entry 0 untouched
        {dir / "9608", 3, 4, {0.5, 0.94, 1.0, 0.95}},
        // the months run out at k: entry 0 becomes 0
        {dir / "9608", 4, 4, {0.0, 0.94, 1.0, 0.95}},
        // a directory without the requested month: one directory for all
        {flat, 3, 4, {0.5, 0.94, 1.0, 0.95}},
        {dir / "9608", 0, 4, {0.5, 0.5, 0.5, 0.5}},
        {dir / "9608", 1, 1, {0.0, 0.5, 0.5, 0.5}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.dir + " n " + std::to_string(r.n) + " k " + std::to_string(r.k));
        pool_clean_mpl_all(m);
        pool_mpl_set_hist(m, 12, 0);
        for (int i = 0; i < 4; i++) m->mpl_h_factor[i] = 0.5;
        m->mpl_source = 5;
        m->mpl_agency = 31;
        m->mpl_poolid = "00012345";
        snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "00012345");
        m->mpl_dealname = "PHM95012";
        m->mpl_access_flag = 4;
        month(19960815);
        pool_mpl_set_datadir(m, r.dir.c_str());
        char *const dirp = m->mpl_datadir;
        EXPECT_EQ(wlhist(m, r.k == 4 ? 19960501 : 19960801, r.n, r.k), 0);
        for (int i = 0; i < 4; i++) EXPECT_DOUBLE_EQ(m->mpl_h_factor[i], r.want[i]) << "entry " << i;
        EXPECT_EQ(m->mpl_asof_date, 19960815);
        EXPECT_EQ(m->mpl_date, 19960815);
        EXPECT_EQ(m->mpl_asof_mon, 1996 * 12 + 7);
        EXPECT_EQ(m->mpl_access_flag, 4);
        EXPECT_EQ(m->mpl_datadir, dirp);
        EXPECT_EQ(std::string(m->mpl_datadir), r.dir);
    }
}

TEST_F(WlConn, WlhistLimits)
{
    pool_mpl_set_hist(m, 12, 0);
    m->mpl_source = 5;
    m->mpl_agency = 31;
    month(19960815);
    // A month's directory of 111 characters is read (here: no file, 1.0);
    // one of 112 is refused.
    const std::string d111 = "/tmp/" + std::string(101, 'd') + "/9608";
    ASSERT_EQ(d111.size(), 111u);
    pool_mpl_set_datadir(m, d111.c_str());
    EXPECT_EQ(wlhist(m, 19960701, 2, 2), 0);
    EXPECT_DOUBLE_EQ(m->mpl_h_factor[1], 1.0);
    const std::string d112 = "/tmp/" + std::string(102, 'd') + "/9608";
    pool_mpl_set_datadir(m, d112.c_str());
    m->mpl_msg[0] = '\0';
    m->mpl_h_factor[1] = 0.5;
    EXPECT_EQ(wlhist(m, 19960701, 2, 2), 1);
    EXPECT_NE(strstr(m->mpl_msg, "too long in WLHIST"), nullptr);
    EXPECT_DOUBLE_EQ(m->mpl_h_factor[1], 0.5);
    EXPECT_EQ(std::string(m->mpl_datadir), d112);
    // A history longer than the vectors (12 + 12 entries) is refused.
    EXPECT_EQ(wlhist(m, 19940801, 25, 25), 1);
    EXPECT_NE(strstr(m->mpl_msg, "does not fit in WLHIST"), nullptr);
}

TEST_F(WlConn, WlhistNmbAndRfcReaders)
{
    testsupport::TempDir dir;
    // The month is replaced wherever it stands in the directory.
    if (dir.path().find("9608") != std::string::npos) GTEST_SKIP() << "temporary path holds 9608";
    dir.write("nmb9607.dat", std::string(616, ' ') + "\n");
    // tests/data/pooldata/kvr/RFC9607.DAT: loan RFC0000001, balance
    // 100,000.00, current balance 95,000.00.
    dir.write("rfc9607.dat", testsupport::slurp(std::string(TEST_DATA_DIR) + "/pooldata/kvr/RFC9607.DAT"));
    pool_mpl_set_hist(m, 12, 0);
    m->mpl_source = 3;
    month(19960815);
    pool_mpl_set_datadir(m, dir.path().c_str());
    // NMB: a pool the month's file does not hold sets 0; June has no file
    // and keeps 1.0.
    m->mpl_agency = 36;
    m->mpl_poolid = "00012345";
    snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "00012345");
    m->mpl_h_factor[1] = 0.5;
    m->mpl_h_factor[2] = 0.5;
    EXPECT_EQ(wlhist(m, 19960601, 2, 3), 0);
    EXPECT_DOUBLE_EQ(m->mpl_h_factor[2], 1.0);
    EXPECT_DOUBLE_EQ(m->mpl_h_factor[1], 0.0);
    // RFC: the whole-loan record of July gives 95,000 / 100,000; a loan
    // the file does not hold gives 0.
    m->mpl_agency = 11;
    for (const char *loan : {"RFC0000001", "RFC0000002"}) {
        SCOPED_TRACE(loan);
        m->mpl_poolid = loan;
        snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "%s", loan);
        m->mpl_h_factor[1] = 0.5;
        EXPECT_EQ(wlhist(m, 19960701, 1, 2), 0);
        EXPECT_DOUBLE_EQ(m->mpl_h_factor[1], loan[9] == '1' ? 0.95 : 0.0);
    }
}

TEST_F(WlConn, LossFileKeepsNothing)
{
    testsupport::TempDir dir;
    const std::string d = install(dir, "loss/PHM9607.LOS");
    pool_mpl_set_datadir(m, d.c_str());
    m->mpl_poolid = "00012345";
    MPL before;
    memcpy(&before, m, sizeof before);
    wl_read_loss_info(m, "PHM", 9607);
    wl_read_loss_info(m, "PHM", 9608);
    wl_read_loss_info(m, "../PHM", 9607);
    EXPECT_EQ(memcmp(&before, m, sizeof before), 0);
}

} // namespace
