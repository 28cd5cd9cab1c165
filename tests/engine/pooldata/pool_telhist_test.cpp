// Pool history files: version lines and formats, the header and history
// record readers (factor corrections, the GNMA age code) and the writers,
// with the age writer-reader round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_files.h"
#include "engine/pooldata/pool_telhist.h"
#include "support/tempdir.h"
#include "sys/commutil_mem.h"

namespace {

// tests/data/pooldata/FNMA.HDR: pool 123456, net 7.000, 9201-2201, WAC
// 7.750, WAM 360, original balance 1,000,000.00, CUSIP 31371ABC1, type CL.
const char kHeader[] = "12345607000920122010775036000010000000031371ABC1CL";

// A format-1 cell (20 characters): factor 1+8, WAC 2+3, WAM, WALA.
std::string cell1(const char *factor9, const char *wac5, const char *wam3, const char *wala3)
{
    return std::string(factor9) + wac5 + wam3 + wala3;
}

// A history record of twelve cells and the two unread bytes.
std::string record(const std::string &pool, const std::string cells[12])
{
    std::string r = pool;
    for (int i = 0; i < 12; i++) r += cells[i];
    return r + "  ";
}

class PoolTelhist : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = pool_init_conn(nullptr);
        ASSERT_NE(m, nullptr);
        m->mpl_agency = 1;
        m->mpl_asof_date = 19940601;
    }
    void TearDown() override { pool_fini_conn(&m); }
    testsupport::TempDir dir;
    MPL *m = nullptr;
};

TEST_F(PoolTelhist, VersionLineParse)
{
    int f = -1, s = -1, c = -1;
    EXPECT_EQ(telhist_parse_version("000000001108", 12, &f, &s, &c), 0);
    EXPECT_EQ(f, 1);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(c, 8);
    EXPECT_EQ(telhist_parse_version("000000001108", 11, &f, &s, &c), 1);
    EXPECT_EQ(telhist_parse_version("123456001108", 12, &f, &s, &c), 1);
}

TEST_F(PoolTelhist, YearFileWithVersionRecord)
{
    // 1994/FNMA.DA4: the version record (format 1, not scrambled, 12
    // months) and one pool, each 248 bytes.
    std::string cells[12];
    for (int i = 0; i < 12; i++) cells[i] = cell1("095000000", "07750", "330", "028");
    cells[1] = cell1("094000000", "07740", "329", "029");
    const std::string version = std::string("000000001012") + std::string(236, ' ');
    const std::string pool = record("123456", cells);
    ASSERT_EQ(pool.size(), 248u);
    mkdir((dir / "1994").c_str(), 0700);
    dir.write("1994/fnma.da4", version + pool);
    m->mpl_source = 4;
    m->mpl_tape = 'C';
    pool_mpl_set_datadir(m, (dir / "1994").c_str());
    MPL_FILE *f = pool_get_mplfile(m, 1);
    ASSERT_NE(f, nullptr) << m->mpl_msg;
    EXPECT_STREQ(f->mplf_name, "FNMA.DA4");
    EXPECT_EQ(f->mplf_version, 1);
    EXPECT_EQ(f->mplf_month_count, 12);
    EXPECT_EQ(f->mplf_reclen, 248);
    EXPECT_STREQ(f->mplf_mode, "r");
    snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "123456");
    char *rec = pool_ffsearch_mplfile(m, f);
    ASSERT_NE(rec, nullptr);
    // June 1994: cells January to June, the latest at entry 0.
    m->mpl_issue_mo = 1992 * 12;
    m->mpl_asof_mon = 1994 * 12 + 5;
    pool_read_telhist(m, f, rec);
    norvasys_free(rec, 0, nullptr, nullptr);
    EXPECT_EQ(m->mpl_n_factors, 6);
    EXPECT_DOUBLE_EQ(m->mpl_v_factor[0], 0.95);
    EXPECT_DOUBLE_EQ(m->mpl_v_factor[4], 0.94);  // February
    EXPECT_DOUBLE_EQ(m->mpl_curwac, 7.75);
    EXPECT_EQ(m->mpl_curwala, 28);
    // WAM 330 as of the issue month, moved on to June 1994: 330 + 29.
    EXPECT_EQ(m->mpl_curwam, 359);
}

TEST_F(PoolTelhist, FormatsByAgencyAndMonth)
{
    const std::string plain(212 * 2, '1');
    dir.write("h.dat", plain);
    pool_mpl_set_datadir(m, dir.path().c_str());
    struct Row {
        int source, agency;
        long asof;
        const char *head;
        int rc, reclen;
        const char *msg;
    } rows[] = {
        {4, 2, 19920101, "", 0, 248, ""},   // FHLMC from 1992: format 1
        {4, 2, 19911201, "", 0, 212, ""},
        {4, 1, 19920101, "", 0, 212, ""},
        {4, 1, 19940101, "000000002012", 23, 0, "MBSPOOL data format 2 not supported in this version"},
        {32, 1, 19940101, "", 0, 50, ""},
        {32, 1, 19940101, "000000001012", 23, 0, "MBSPOOL header format 1 not supported in this version"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.source) + "/" + std::to_string(r.agency) + " " + r.head);
        dir.write("h.dat", std::string(r.head) + plain);
        m->mpl_source = r.source;
        m->mpl_agency = r.agency;
        m->mpl_asof_date = r.asof;
        m->mpl_msg[0] = '\0';
        MPL_FILE f{};
        EXPECT_EQ(pool_init_mplfile(m, &f, "H.DAT"), r.rc);
        if (r.rc == 0) { EXPECT_EQ(f.mplf_reclen, r.reclen); }
        EXPECT_EQ(std::string(m->mpl_msg).find(r.msg), 0u) << m->mpl_msg;
        pool_fini_mplfile(m, &f);
    }
}

TEST_F(PoolTelhist, HeaderRecord)
{
    dir.write("fnma.hdr", kHeader);
    m->mpl_source = 32;
    pool_mpl_set_datadir(m, dir.path().c_str());
    MPL_FILE *f = pool_get_mplfile(m, 1);
    ASSERT_NE(f, nullptr) << m->mpl_msg;
    snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "123457");
    EXPECT_EQ(pool_get_telhist_header(m, f), 2);
    snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "123456");
    ASSERT_EQ(pool_get_telhist_header(m, f), 0);
    EXPECT_EQ(m->mpl_poolnum_value, 123456);
    EXPECT_DOUBLE_EQ(m->mpl_curnet, 7.0);
    EXPECT_EQ(m->mpl_issue_mo, 1992 * 12);
    EXPECT_EQ(m->mpl_mature_mo, 2022 * 12);
    EXPECT_DOUBLE_EQ(m->mpl_origwac, 7.75);
    EXPECT_EQ(m->mpl_origwam, 360);
    EXPECT_DOUBLE_EQ(m->mpl_factor_origbal, 1000000.0);
    EXPECT_STREQ(m->mpl_cusip, "31371ABC1");
    EXPECT_STREQ(m->mpl_pooltype, "CL");

    // The writer's fields: "%6.3f" and "%13.2f" without the point (blanks, not zeros, lead).
    char buf[51];
    ASSERT_EQ(pool_write_telhist_header(m, 0, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "123456 700092012201 7750360   10000000031371ABC1CL");
    EXPECT_EQ(pool_write_telhist_header(m, 1, buf, sizeof buf), 1);

    // FHLMC: the type is taken from the pool number; "GG" marks the state.
    std::string fh = kHeader;
    fh.replace(48, 2, "GG");
    m->mpl_agency = 2;
    snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "360001");
    pool_read_mpl_telhist_header(m, fh.c_str());
    EXPECT_STREQ(m->mpl_pooltype, "36");
    EXPECT_STREQ(m->mpl_state, "GG");
    snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "G10001");
    pool_read_mpl_telhist_header(m, kHeader);
    EXPECT_STREQ(m->mpl_pooltype, "GO");
}

TEST_F(PoolTelhist, FactorCorrections)
{
    // An 8-month file: a zero factor of a month it covers reads 1e-20; of
    // a later month it stays 0.
    std::string cells[12];
    for (int i = 0; i < 12; i++) cells[i] = cell1("090000000", "07500", "300", "040");
    cells[1] = cell1("250000000", "07500", "300", "040");  // 2.5 reads 1.0
    cells[2] = cell1("000000000", "07500", "300", "040");  // March, zero
    cells[3] = cell1("000000001", "07500", "300", "040");  // exactly 1e-8
    cells[7] = cell1("000000000", "07500", "300", "040");  // August, zero
    const std::string rec = record("123456", cells);
    MPL_FILE f{};
    f.mplf_version = 1;
    f.mplf_month_count = 8;
    pool_read_telhist_rec(m, &f, rec.c_str(), 12, 0);
    const double want[12] = {0.9, 1.0, 1e-20, 1e-20, 0.9, 0.9, 0.9, 0.0, 0.9, 0.9, 0.9, 0.9};
    for (int i = 0; i < 12; i++) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(m->mpl_v_factor[11 - i], want[i]);
    }
    EXPECT_EQ(m->mpl_n_factors, 12);
}

TEST_F(PoolTelhist, GnmaAgeCodeAndWriterRoundTrip)
{
    m->mpl_agency = 0;
    MPL_FILE f{};  // format 0
    char c[18];
    // March carries the code 123: cell i has WALA 123 + i - 2 - 12.
    std::string cells[12];
    for (int i = 0; i < 12; i++) {
        ASSERT_EQ(pool_write_telhist_cell(m, 0, c, sizeof c, 300, 0, 0.9, i == 2 ? 99.123 : 7.5), 0);
        cells[i] = std::string(c, 17);
    }
    pool_mpl_set_hist(m, 12, 1);
    pool_read_telhist_rec(m, &f, record("123456", cells).substr(0, 212).c_str(), 12, 0);
    for (int i = 0; i < 12; i++) EXPECT_EQ(m->mpl_v_wala[11 - i], 123 + i - 2 - 12) << i;

    // Every age and month: cells up to month p published, the age written
    // into the first unpublished cell and read back for month p.
    for (int p = 1; p <= 12; p++)
        for (int age = 0; age <= 480; age++) {
            std::string cl[12];
            for (int i = 0; i < 12; i++) {
                pool_write_telhist_cell(m, 0, c, sizeof c, 300, 0, i < p ? 0.9 : 0.0, i < p ? 7.5 : 0.0);
                cl[i] = std::string(c, 17);
            }
            std::string rec = record("123456", cl).substr(0, 212);
            const std::string before = rec;
            pool_write_patched_wala(m, rec.data(), p, age);
            m->mpl_curwala = -1;
            pool_read_telhist_rec(m, &f, rec.c_str(), p, 1);
            if (p == 12) {
                EXPECT_EQ(rec, before);  // no unpublished cell
                EXPECT_EQ(m->mpl_curwala, 999);
            } else if (m->mpl_curwala != age) {
                ADD_FAILURE() << "month " << p << " age " << age << " read " << m->mpl_curwala;
                return;
            }
        }
}

TEST_F(PoolTelhist, CellWriter)
{
    char c[21];
    struct Row {
        int format;
        double factor, wac;
        int wam, wala;
        const char *want;
    } rows[] = {
        {1, 0.95, 7.75, 330, 28, "095000000 7750330028"},
        {1, -0.5, 7.75, 330, -1, "000000000 7750330999"},
        {1, 1e-12, 7.75, 330, 5, "000000001 7750330005"},
        {0, 1.0, 10.125, 12, 7, "10000000010125012"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.want);
        ASSERT_EQ(pool_write_telhist_cell(m, r.format, c, sizeof c, r.wam, r.wala, r.factor, r.wac), 0);
        EXPECT_STREQ(c, r.want);
    }
    m->mpl_msg[0] = '\0';
    EXPECT_EQ(pool_write_telhist_cell(m, 2, c, sizeof c, 1, 1, 1, 1), 1);
    EXPECT_STREQ(m->mpl_msg, "HISTORY data format 2 not supported in this version");
}

// A format-1 year record whose month i (0 = January) has factor
// 0.99 - 0.01 i and WAM 300 - i.
std::string year_record(const char *pool)
{
    std::string cells[12];
    char f9[16], wam[8];
    for (int i = 0; i < 12; i++) {
        snprintf(f9, sizeof f9, "0%08d", 99000000 - 1000000 * i);
        snprintf(wam, sizeof wam, "%03d", 300 - i);
        cells[i] = cell1(f9, "07500", wam, "010");
    }
    return record(pool, cells);
}

TEST_F(PoolTelhist, MultiYearHistory)
{
    // October 1994 to February 1995; the 1995 file is missing.
    mkdir((dir / "1994").c_str(), 0700);
    dir.write("1994/fnma.da4", std::string("000000001012") + std::string(236, ' ') + year_record("123456"));
    pool_mpl_set_hist(m, 12, 1);
    const std::string root = dir.path();
    m->mpl_hist_dir = root.c_str();
    m->mpl_source = 3;
    m->mpl_access_flag = 4;
    m->mpl_tape = 'A';
    m->mpl_asof_mon = 777;
    pool_mpl_set_datadir(m, "/elsewhere");
    snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "123456");
    m->mpl_issue_mo = 1992 * 12;
    EXPECT_EQ(telhist(m, 19941015, 5, 5), 5);
    EXPECT_NE(strstr(m->mpl_msg, "ERROR: telerate hist file for 1995 not found\n"), nullptr) << m->mpl_msg;
    EXPECT_DOUBLE_EQ(m->mpl_h_factor[4], 0.90);  // October: 0.99 - 0.09
    EXPECT_DOUBLE_EQ(m->mpl_h_factor[3], 0.89);
    EXPECT_DOUBLE_EQ(m->mpl_h_factor[2], 0.88);
    EXPECT_EQ(m->mpl_h_wam[4], 291);
    EXPECT_EQ(m->mpl_h_factor[1], 0.0);
    // Restored.
    EXPECT_EQ(m->mpl_source, 3);
    EXPECT_EQ(m->mpl_access_flag, 4);
    EXPECT_EQ(m->mpl_tape, 'A');
    EXPECT_EQ(m->mpl_asof_mon, 777);
    EXPECT_STREQ(m->mpl_datadir, "/elsewhere");

    // An output position outside the vectors is not written.
    m->mpl_h_factor[0] = -1;
    // From index 29 down: months 0 to 5 fall outside the 24 entries,
    // July (index 23) to December (18) are written.
    EXPECT_EQ(telhist(m, 19940101, 12, 30), 0);
    EXPECT_EQ(m->mpl_h_factor[0], -1);
    EXPECT_DOUBLE_EQ(m->mpl_h_factor[23], 0.93);
    EXPECT_DOUBLE_EQ(m->mpl_h_factor[18], 0.88);
    // Nothing wanted, or all before the issue month: nothing read.
    EXPECT_EQ(telhist(m, 19940101, 0, 1), 0);
    m->mpl_hist_dir = nullptr;
    EXPECT_EQ(telhist(m, 19940101, 3, 3), 5);
}

TEST_F(PoolTelhist, LatestMonthOfYearFile)
{
    auto year = [&](int y, const std::string &body) {
        mkdir((dir / std::to_string(y)).c_str(), 0700);
        dir.write(std::to_string(y) + "/fnma.da4", body);
    };
    const std::string pad(236, ' ');
    year(1995, "000000001003" + pad + year_record("123456"));
    year(1996, "000000001008" + pad + year_record("123456"));
    {
        // 1997 without a version record (format 0, 17-character cells):
        // factors January to June only.
        std::string cells[12];
        for (int i = 0; i < 12; i++) cells[i] = std::string(i < 6 ? "095000000" : "000000000") + "07500300";
        year(1997, record("123456", cells));
    }
    // 1998: a version record that gives no count; the first pool decides.
    year(1998, "000000001000" + pad + year_record("123456"));
    EXPECT_EQ(pool_latest_telhist_yymm(1, dir.path().c_str(), 1994, 'C'), 12);
    EXPECT_EQ(pool_latest_telhist_yymm(1, dir.path().c_str(), 1995, 'C'), 5);
    EXPECT_EQ(pool_latest_telhist_yymm(1, dir.path().c_str(), 1996, 'C'), 8);
    EXPECT_EQ(pool_latest_telhist_yymm(1, dir.path().c_str(), 1997, 'X'), 6);
    EXPECT_EQ(pool_latest_telhist_yymm(1, dir.path().c_str(), 1998, 'C'), 12);
    EXPECT_EQ(pool_latest_telhist_yymm(1, dir.path().c_str(), 1999, 'C'), 0);
}

TEST_F(PoolTelhist, PoolTermsAndHistory)
{
    // <root>/mbspools: the header file and the 1994 year file of FNMA.
    mkdir((dir / "mbspools").c_str(), 0700);
    mkdir((dir / "mbspools/fnma").c_str(), 0700);
    mkdir((dir / "mbspools/1994").c_str(), 0700);
    std::string second = kHeader;
    second.replace(0, 6, "123457");
    dir.write("mbspools/fnma.hdr", std::string(kHeader) + second);
    dir.write("mbspools/1994/fnma.da4", std::string("000000001012") + std::string(236, ' ') + year_record("123456"));
    const std::string data = dir / "mbspools/fnma";
    auto prepare = [&](const char *pool, long asof, const std::string &datadir) {
        pool_clean_mpl(m);
        for (int i = 0; i < MPL_N_FILES; i++) pool_fini_mplfile(m, &m->mpl_files[i]);
        snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "%s", pool);
        m->mpl_source = 4;
        m->mpl_access_flag = 4;
        m->mpl_asof_date = asof;
        m->mpl_asof_mon = (asof / 10000) * 12 + (asof / 100) % 100 - 1;
        pool_mpl_set_datadir(m, datadir.c_str());
        m->mpl_msg[0] = '\0';
    };
    prepare("123456", 19940601, data);
    ASSERT_EQ(pool_get_telhist(m, nullptr), 0) << m->mpl_msg;
    EXPECT_EQ(m->mpl_issue_mo, 1992 * 12);
    EXPECT_DOUBLE_EQ(m->mpl_origwac, 7.75);
    EXPECT_EQ(m->mpl_n_factors, 6);
    EXPECT_DOUBLE_EQ(m->mpl_v_factor[0], 0.94);  // June: 0.99 - 0.05
    EXPECT_DOUBLE_EQ(m->mpl_v_factor[5], 0.99);
    EXPECT_EQ(m->mpl_curwam, 295 + 29);          // June's WAM, as of the issue month
    EXPECT_EQ(m->mpl_geo_access, 4);             // pending, not requested
    EXPECT_EQ(m->mpl_www_access, 4);
    EXPECT_EQ(m->mpl_source, 4);                 // restored
    EXPECT_EQ(m->mpl_access_flag, 4);
    EXPECT_EQ(std::string(m->mpl_datadir), data);

    struct Row {
        const char *pool;
        long asof;
        std::string datadir;
        double fallback;
        int rc;
        const char *msg;
    } rows[] = {
        {"123456", 19940601, dir / "pools/fnma", 0, 27, "ERROR: bad path for HISTORY, "},
        {"123456", 19940601, dir / "telhist/fnma", 0, 13, "ERROR: data file ("},
        {"999999", 19940601, data, 0, 12, ""},   // in neither the header nor an .HSP file
        {"123457", 19940601, data, 0, 2, ""},    // in the header, not in the year file
        {"123456", 19950601, data, 0, 3, ""},    // no 1995 file
        {"123456", 19950601, data, 1, 0, ""},    // ... December 1994 instead
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.pool) + " " + std::to_string(r.asof) + " " + r.datadir);
        prepare(r.pool, r.asof, r.datadir);
        m->mpl_hist_fallback = r.fallback;
        EXPECT_EQ(pool_get_telhist(m, nullptr), r.rc) << m->mpl_msg;
        EXPECT_NE(std::string(m->mpl_msg).find(r.msg), std::string::npos) << m->mpl_msg;
        EXPECT_EQ(m->mpl_source, 4);
        EXPECT_EQ(m->mpl_access_flag, 4);
        EXPECT_EQ(std::string(m->mpl_datadir), r.datadir);
    }
    EXPECT_DOUBLE_EQ(m->mpl_v_factor[0], 0.88);  // the fallback read December 1994
    EXPECT_EQ(m->mpl_asof_mon, 1994 * 12 + 11);
}

} // namespace
