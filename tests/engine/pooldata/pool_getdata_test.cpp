// The monthly pool read: a KVR pool read and repaired month after month
// (the carried fallbacks, the net-coupon check), the sources and codes of
// the read, starred pool numbers, multi-substitution files (the walk, the
// factor months, names that are not plain file names), whole-loan reads by
// issuer, and the repairs' date, state and ARM steps.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "engine/calc/cmbs.h"
#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_fix.h"
#include "engine/pooldata/pool_getdata.h"
#include "engine/pooldata/pool_kvr.h"
#include "support/fileio.h"
#include "support/tempdir.h"

namespace {

long mon(int y, int m) { return (long)y * 12 + m - 1; }

// An FNMA pool record of 72 bytes (the form before August 1994), fields
// as text with the points dropped: pool 123456, CUSIP 31371ABC1, type CL,
// balance 1,000,000.00, factor 0.95, net 7.000, original WAC 7.750, WAC
// 7.740, issued 9201, maturing 2201, 360 months, WAM 330, WALA 28, NY.
std::string fnma_rec(const std::string &pool = "123456", const std::string &net = "07000",
                     const std::string &curwac = "07740", const std::string &wam = "330",
                     const std::string &wala = "028", const std::string &type = "CL")
{
    std::string r = pool + "31371ABC1" + type + "000100000000" + "095000000" + net + "07750" + curwac + "9201" +
                    "2201" + "360" + wam + wala + "NY";
    EXPECT_EQ(r.size(), 72u);
    return r;
}

class GetData : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = pool_init_conn(nullptr);
        ASSERT_NE(m, nullptr);
        pool_clean_mpl_all(m);
        mb = static_cast<MB *>(calloc(1, sizeof(MB)));
        cmbs__init(mb);
        asof(1994, 7);
    }
    void TearDown() override
    {
        pool_fini_conn(&m);
        free(mb);
    }
    void asof(int y, int mo) { m->mpl_asof_date = (long)y * 10000 + mo * 100 + 1; }
    // Writes a file of a folder of the temporary directory.
    void put(const std::string &rel, const std::string &content)
    {
        const size_t slash = rel.find('/');
        if (slash != std::string::npos) mkdir((dir.path() + "/" + rel.substr(0, slash)).c_str(), 0700);
        dir.write(rel, content);
    }
    // The FNMA file of a month's folder.
    std::string month_dir(const std::string &name, const std::string &records)
    {
        put(name + "/fnma.txt", records);
        return dir.path() + "/" + name;
    }
    int read(const std::string &d, const char *pool, MB *block)
    {
        return pool_get_data(m, block, 3, 1, d.c_str(), pool, 0);
    }
    std::string msg() const { return m->mpl_msg; }
    // The messages without the slot cache's notes on opened files.
    std::string repairs() const
    {
        std::string out, text = m->mpl_msg;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            end = end == std::string::npos ? text.size() : end + 1;
            const std::string line = text.substr(at, end - at);
            if (line.rfind("NOTE: data file (", 0) != 0) out += line;
            at = end;
        }
        return out;
    }
    testsupport::TempDir dir;
    MPL *m = nullptr;
    MB *mb = nullptr;
};

TEST_F(GetData, KvrPoolReadAndRepaired)
{
    const std::string d = month_dir("9407", fnma_rec("100000") + fnma_rec() + fnma_rec("150000"));
    ASSERT_EQ(read(d, "123456", mb), 0) << msg();
    EXPECT_EQ(m->mpl_asof_mon, mon(1994, 7));
    EXPECT_STREQ(m->mpl_cusip, "31371ABC1");
    EXPECT_DOUBLE_EQ(m->mpl_v_factor[0], 0.95);
    EXPECT_DOUBLE_EQ(m->mpl_netrate, 7.0);
    EXPECT_NEAR(m->mpl_servspread, 0.74, 1e-12);
    EXPECT_EQ(m->mpl_origterm, 360);
    // The WAM refers to the issue month: 330 less the 30 months since.
    EXPECT_EQ(m->mpl_wam, 300);
    EXPECT_EQ(m->mpl_wala, 28);
    EXPECT_EQ(m->mpl_age, 30);
    EXPECT_EQ(m->mpl_remterm, 330);
    EXPECT_DOUBLE_EQ(mb->mb_net_coupon, 7.0);
    EXPECT_EQ(mb->mb_wala, 28);
    EXPECT_EQ(mb->mb_orig_term, 360);
    EXPECT_EQ(mb->mb_freq, 12);
    EXPECT_EQ(repairs(), "");
    // Without a block nothing is repaired: the carried values stay.
    pool_clean_mpl_all(m);
    ASSERT_EQ(read(d, "150000", nullptr), 0);
    EXPECT_DOUBLE_EQ(m->mpl_netrate, 0.0);
    EXPECT_DOUBLE_EQ(m->mpl_curnet, 7.0);
}

TEST_F(GetData, ThreeMonthsCarryTheFallbacks)
{
    // May reports everything (28 months after issue: WAM 330 - 28); June
    // nothing: the previous month's values serve. July starts a new pool:
    // the original terms serve.
    asof(1994, 5);
    const std::string may = month_dir("9405", fnma_rec());
    const std::string jun = month_dir("9406", fnma_rec("123456", "00000", "00000", "000", "999"));
    ASSERT_EQ(read(may, "123456", mb), 0);
    EXPECT_EQ(m->mpl_wam, 302);
    asof(1994, 6);
    ASSERT_EQ(read(jun, "123456", mb), 0) << msg();
    EXPECT_EQ(repairs(), "SNOTE: netrate for pool ( 123456 ) not reported, previous month value used\n"
                         "SNOTE: update wac for pool (123456) not reported, previous month value used\n"
                         "SNOTE: update wam for pool (123456) not reported, previous month value of 302 used\n"
                         "SNOTE: wala for pool (123456) not reported, previous month value of 28 used\n");
    EXPECT_DOUBLE_EQ(m->mpl_netrate, 7.0);
    EXPECT_NEAR(m->mpl_servspread, 0.74, 1e-12);
    EXPECT_EQ(m->mpl_wam, 302);
    EXPECT_EQ(m->mpl_wala, 28);
    EXPECT_DOUBLE_EQ(mb->mb_net_coupon, 7.0);

    pool_clean_mpl_all(m);
    asof(1994, 7);
    const std::string jul = month_dir("9407", fnma_rec("123456", "00000", "00000", "000", "999"));
    ASSERT_EQ(read(jul, "123456", mb), 0);
    // Original WAC 7.75; WAM 360 - 30 months; WALA from the terms, 30.
    EXPECT_EQ(repairs(), "SNOTE: netrate for pool ( 123456 ) not reported, previous month value used\n"
                         "SNOTE: update wac for pool (123456) not reported, original wac used\n"
                         "NOTE: update wam for pool (123456) not reported, original wam used\n");
    EXPECT_NEAR(m->mpl_servspread, 7.75, 1e-12);
    EXPECT_EQ(m->mpl_wam, 330);
    EXPECT_EQ(m->mpl_wala, 30);
}

TEST_F(GetData, NetCouponCheckSeesThePreviousMonth)
{
    // A rate of 25 lies inside the first check's range (1 to 40) but not
    // the second's (1 to 20): the previous month's 7.0 stays. A rate of 8
    // is a change of more than 0.5 from the previous month.
    struct Row {
        const char *net;
        double want;
        const char *text;
    } rows[] = {
        {"25000", 7.0, "SNOTE: netrate for pool ( 123456 ) not reported, previous month value used\n"},
        {"08000", 8.0, "SWARNING: netrate for pool ( 123456 ) changed from 7.000000 to 8.000000\n"},
        {"07250", 7.25, ""},
    };
    const std::string jun = month_dir("9406", fnma_rec());
    for (const Row &r : rows) {
        SCOPED_TRACE(r.net);
        pool_clean_mpl_all(m);
        asof(1994, 6);
        ASSERT_EQ(read(jun, "123456", mb), 0);
        asof(1994, 7);
        const std::string jul = month_dir(std::string("9407_") + r.net, fnma_rec("123456", r.net, "07740"));
        ASSERT_EQ(read(jul, "123456", mb), 0);
        EXPECT_DOUBLE_EQ(m->mpl_netrate, r.want);
        EXPECT_NE(msg().find(r.text), std::string::npos) << msg();
        if (!*r.text) {
            EXPECT_EQ(msg().find("netrate"), std::string::npos) << msg();
        }
    }
}

TEST_F(GetData, SourcesAndCodes)
{
    const std::string d = month_dir("9407", fnma_rec());
    // A pool the file does not hold, a starred pool (the file is not
    // searched), a file that is missing, a source without a reader.
    EXPECT_EQ(read(d, "999999", nullptr), 2);
    EXPECT_EQ(m->mpl_n_factors, 1);
    EXPECT_EQ(read(d, "*123456", nullptr), 2);
    EXPECT_EQ(m->mpl_poolid_starred, 1);
    EXPECT_DOUBLE_EQ(m->mpl_v_factor[0], 0.0);
    EXPECT_EQ(read(dir.path() + "/none", "123456", nullptr), 15);
    EXPECT_NE(msg().find("ERROR: data file ("), std::string::npos) << msg();
    EXPECT_NE(msg().find("not found\n"), std::string::npos) << msg();
    EXPECT_EQ(pool_get_data(m, nullptr, 99, 1, d.c_str(), "123456", 0), 21);
    EXPECT_EQ(pool_get_data(m, nullptr, 5, 12, d.c_str(), "123456", 0), 21);
    // A read of source 33 leaves the as-of month alone.
    m->mpl_asof_mon = 4242;
    pool_get_data(m, nullptr, 33, 1, d.c_str(), "123456", 0);
    EXPECT_EQ(m->mpl_asof_mon, 4242);
    // A pool number longer than the search key is refused, not cut.
    EXPECT_EQ(read(d, "1234561234561234561234561", nullptr), 2);
    EXPECT_NE(msg().find("ERROR: pool number too long"), std::string::npos);
}

TEST_F(GetData, OverridesApplyInOrder)
{
    // The override files of source 3 are 0 FNMA.OVR, 1 FNMA9407.OVR, 2
    // FNMAMEGA.OVR and 5 FNMADSCR.OVR (3 and 4 serve deal files only);
    // each sets the state of pool 123456, and the later file wins, also
    // over a starred pool whose record is not read.
    const char *const files[6] = {"fnma.ovr", "fnma9407.ovr", "fnmamega.ovr", nullptr, nullptr, "fnmadscr.ovr"};
    const char *const states[6] = {"CA", "TX", "FL", "", "", "WA"};
    std::string dirs[6];
    for (int i = 0; i < 6; i++) {
        if (!files[i]) continue;
        dirs[i] = dir.path() + "/ovr" + std::to_string(i);
        put("ovr" + std::to_string(i) + "/" + files[i],
                  std::string("! POOLPIPE: t\n=END_WITH_NEWLINE\n=FORMAT\n SNAME__ REPTYPE LENGTH\n"
                              " POOLNUM CHAR    6\n STATE   CHAR    2\n=END\n123456") +
                      states[i] + "\n");
    }
    struct Row {
        int n;           // override directories 0 .. n - 1 given
        const char *pool;
        int rc;
        const char *want;
        int index;       // the last override file searched
    } rows[] = {{0, "123456", 0, "NY", -1}, {1, "123456", 0, "CA", 0}, {2, "123456", 0, "TX", 1},
                {3, "123456", 0, "FL", 2},  {6, "123456", 0, "WA", 5}, {6, "*123456", 2, "WA", 5},
                {6, "100000", 0, "NY", 5}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.n << " " << r.pool);
        // A fresh connection: the override files are opened with the slot.
        pool_fini_conn(&m);
        m = pool_init_conn(nullptr);
        pool_clean_mpl_all(m);
        asof(1994, 7);
        for (int i = 0; i < r.n; i++) m->mpl_ovr_dirs[i] = files[i] ? dirs[i].c_str() : nullptr;
        const std::string d = month_dir("9407", fnma_rec("100000") + fnma_rec());
        EXPECT_EQ(read(d, r.pool, nullptr), r.rc) << msg();
        EXPECT_STREQ(m->mpl_state, r.want);
        EXPECT_EQ(m->mpl_ovr_fileno, r.index);
    }
}

TEST_F(GetData, AnOverrideFileInErrorIsNamedAndStartsTheMessages)
{
    // The override file carries a field no override may set: its error
    // starts the buffer afresh with a warning line naming the file, and
    // the error is a line of its own; the pool is read without it. The
    // file is named as the opener spelled it (upper case here).
    const std::string od = dir.path() + "/ovr0";
    put("ovr0/fnma.ovr", "! POOLPIPE: t\n=END_WITH_NEWLINE\n=FORMAT\n SNAME__ REPTYPE LENGTH\n"
                         " POOLNUM CHAR    6\n BOGUS   CHAR    2\n=END\n123456CA\n");
    m->mpl_ovr_dirs[0] = od.c_str();
    const std::string d = month_dir("9407", fnma_rec());
    EXPECT_EQ(read(d, "123456", nullptr), 0) << msg();
    EXPECT_STREQ(m->mpl_state, "NY");
    const std::string want = "WARNING: error in file \"" + od + "/FNMA.OVR\"\n"
                             "ERROR: data field name \"BOGUS\" is not a supported POOLPIPE field name\n";
    EXPECT_EQ(msg().substr(0, want.size()), want) << msg();
}

TEST_F(GetData, GnmaConstructionAndProjectPools)
{
    struct Row {
        const char *type;
        int construction, project;
    } rows[] = {{"CL", 1, 0}, {"CS", 1, 0}, {"PN", 0, 1}, {"RX", 0, 1}, {"SF", 0, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type);
        // The case-folding open looks for lower-case names.
        std::string sub = std::string("g") + r.type;
        for (char &c : sub) c = (char)tolower((unsigned char)c);
        put(sub + "/gnma.txt", fnma_rec("123456", "07000", "07740", "330", "028", r.type));
        ASSERT_EQ(pool_get_data(m, nullptr, 3, 0, (dir.path() + "/" + sub).c_str(), "123456", 0), 0) << msg();
        EXPECT_EQ(m->mpl_gnma_construction, r.construction);
        EXPECT_EQ(m->mpl_gnma_project, r.project);
    }
}

TEST_F(GetData, WholeLoanByIssuer)
{
    // tests/data/pooldata/kvr/RFC9607.DAT: loan RFC0000001, 100,000.00 at
    // first, 95,000.00 now.
    put("wl/rfc9607.dat", testsupport::slurp(std::string(TEST_DATA_DIR) + "/pooldata/kvr/RFC9607.DAT"));
    asof(1996, 7);
    m->mpl_origbal = 100000.0;
    const std::string d = dir.path() + "/wl";
    ASSERT_EQ(pool_get_data(m, nullptr, 3, 11, d.c_str(), "RFC0000001", 0), 0) << msg();
    EXPECT_DOUBLE_EQ(m->mpl_v_factor[0], 0.95);
    EXPECT_STREQ(m->mpl_pooltype, "WL");
    EXPECT_EQ(m->mpl_term_rpt, 84);
    // The month's factor of a loan for a history.
    MPL_FILE *f = &m->mpl_files[0];
    double factor = -1;
    EXPECT_EQ(pool_get_kvrwl_hist(m, f, &factor), 0);
    EXPECT_DOUBLE_EQ(factor, 0.95);
    snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "RFC0000009");
    EXPECT_EQ(pool_get_kvrwl_hist(m, f, &factor), 2);
    EXPECT_DOUBLE_EQ(factor, 0.0);
    // An agency that has no KVR reader.
    m->mpl_agency = 12;
    m->mpl_msg[0] = '\0';
    EXPECT_EQ(pool_get_kvr(m, f), 22);
    EXPECT_EQ(msg().rfind("ERROR: WL agency not supported in KVR, ", 0), 0u) << msg();
}

class MultiSubst : public GetData {
protected:
    // A multi-substitution file: per record the pool, the deal, the
    // substitution month and flag, the factor month (blank: not given),
    // the factor and the current balance (blank: not given).
    static std::string rec(const char *pool, const char *deal, const char *date, const char *flag,
                           const char *nmon, const char *factor, const char *curbal)
    {
        char line[128];
        snprintf(line, sizeof line, "%-6s%-6s%9s%2s%3s%11s%11s\n", pool, deal, date, flag, nmon, factor, curbal);
        return line;
    }
    void SetUp() override
    {
        GetData::SetUp();
        std::string text = "! POOLPIPE: substituted pools\n"
                           "=END_WITH_NEWLINE\n"
                           "=FORMAT\n"
                           " SNAME_____________ REPTYPE_ LENGTH DECIMALS\n"
                           " POOLNUM            CHAR          6\n"
                           " DEALNAME           CHAR          6\n"
                           " SUBST_DATE         YYYYMMDD      9\n"
                           " SUBST_FLAG         INT           2\n"
                           " SUBST_HIST_NMON    INT           3\n"
                           " FACTOR             FLOAT        11        8\n"
                           " CURBAL             FLOAT        11        2\n"
                           "=END\n";
        text += rec("100000", "DEAL1", "19940701", "2", "0", "", "");
        text += rec("100000", "DEAL1", "19940701", "2", "1", "0.98000000", "");
        text += rec("100000", "", "19940701", "2", "2", "", "500000.00");
        text += rec("123456", "DEAL1", "19940701", "2", "", "", "");
        text += rec("150000", "OTHER", "19940701", "2", "", "", "");
        text += rec("200000", "", "19940601", "2", "", "", "");
        text += rec("300000", "", "19940701", "2", "", "", "");
        put("subst/subst.pp", text);
        data = month_dir("9407", fnma_rec("100000") + fnma_rec() + fnma_rec("150000") + fnma_rec("200000") +
                                     fnma_rec("300000"));
        mult_dir = dir.path() + "/subst";
        m->mpl_mult_dir = mult_dir.c_str();
        m->mpl_mult_mode = 2;
        m->mpl_dealname = "DEAL1";
        m->mpl_origbal = 1000000.0;
    }
    std::string data, mult_dir;
};

TEST_F(MultiSubst, ReadsWalkTheCandidatesAndStartAgain)
{
    const char *const want[] = {"100000", "123456", "300000", "100000"};
    for (const char *w : want) {
        SCOPED_TRACE(w);
        EXPECT_EQ(read(data, "MULT:subst.pp", nullptr), 0) << msg();
        EXPECT_STREQ(m->mpl_poolnum, w);
        EXPECT_STREQ(m->mpl_subst_name, w);
    }
    // The first pool's factor months: month 1 given, month 2 from the
    // balance over the original balance.
    EXPECT_EQ(m->mpl_factors_set, 1);
    EXPECT_DOUBLE_EQ(m->mpl_v_factor[1], 0.98);
    EXPECT_DOUBLE_EQ(m->mpl_v_factor[2], 0.5);
    // The short form names the same file.
    EXPECT_EQ(read(data, "MT:subst.pp", nullptr), 0);
    EXPECT_STREQ(m->mpl_poolnum, "123456");
}

TEST_F(MultiSubst, MissingFilesAndNamesThatAreNotPlain)
{
    // A name from the data may not reach outside the directory: the read
    // goes on with the pool number unchanged, which no file holds.
    struct Row {
        const char *pool;
        const char *text;
    } rows[] = {
        {"MULT:../subst/subst.pp", "ERROR: multi-subst file name is not a plain file name: ../subst/subst.pp\n"},
        {"MT:/etc/passwd", "ERROR: multi-subst file name is not a plain file name: /etc/passwd\n"},
        {"MULT:a\\b", "ERROR: multi-subst file name is not a plain file name: a\\b\n"},
        {"MULT:", "ERROR: multi-subst file name is not a plain file name: \n"},
        {"MULT:none.pp", "ERROR: multi-subst file not found: "},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.pool);
        EXPECT_EQ(read(data, r.pool, nullptr), 2);
        EXPECT_EQ(repairs().rfind(r.text, 0), 0u) << msg();
        EXPECT_STREQ(m->mpl_poolnum, r.pool);
    }
    // No candidate for the month.
    asof(1994, 5);
    EXPECT_EQ(read(data, "MULT:subst.pp", nullptr), 2);
    EXPECT_NE(msg().find("ERROR: no multi-subst pools found in file " + mult_dir + "/subst.pp"), std::string::npos)
        << msg();
}

class Repairs : public GetData {
protected:
    // A pool month as the readers leave it: FNMA 30-year, issued January
    // 1992, read July 1994.
    void pool()
    {
        pool_clean_mpl_all(m);
        m->mpl_source = 3;
        m->mpl_agency = 1;
        m->mpl_poolid = "123456";
        snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "123456");
        snprintf(m->mpl_pooltype, sizeof m->mpl_pooltype, "CL");
        m->mpl_asof_mon = mon(1994, 7);
        m->mpl_issue_mo = mon(1992, 1);
        m->mpl_mature_mo = mon(2022, 1);
        m->mpl_curnet = 7.0;
        m->mpl_curwac = 7.74;
        m->mpl_origwam = 360;
        m->mpl_curwam = 330;
        m->mpl_curwala = 28;
        m->mpl_v_factor[0] = 0.95;
        m->mpl_msg[0] = '\0';
    }
};

TEST_F(Repairs, DatesStatesAndArmLimits)
{
    // Missing dates of a pool without a factor: nothing else is repaired.
    pool();
    m->mpl_issue_mo = 0;
    m->mpl_v_factor[0] = 0.0;
    EXPECT_EQ(pool_fix_data(m, mb), 0);
    EXPECT_EQ(msg(), "");
    EXPECT_EQ(m->mpl_wala, 999);
    // The same with fill-in dates: issued this month, the factor 1.0.
    pool();
    m->mpl_issue_mo = 0;
    m->mpl_v_factor[0] = 0.0;
    m->mpl_fill_dates = 1;
    pool_fix_data(m, mb);
    EXPECT_EQ(m->mpl_issue_mo, m->mpl_asof_mon);
    EXPECT_DOUBLE_EQ(m->mpl_v_factor[0], 1.0);
    m->mpl_fill_dates = 0;
    // A read before the issue month moves the as-of month to it.
    pool();
    m->mpl_asof_mon = mon(1991, 12);
    pool_fix_data(m, mb);
    EXPECT_NE(msg().find("WARNING: current date (9112) < issue date (9201) for pool (123456) - please investigate\n"),
              std::string::npos)
        << msg();
    EXPECT_EQ(m->mpl_asof_mon, mon(1992, 1));
    // Past maturity.
    pool();
    m->mpl_mature_mo = mon(1994, 1);
    pool_fix_data(m, mb);
    EXPECT_NE(msg().find("SWARNING: current date (9407) > matur date (9401) for pool (123456) - please investigate\n"),
              std::string::npos)
        << msg();
    // A state that is not a postal code takes the ZIP code's.
    struct Row {
        const char *state, *zip, *want;
    } rows[] = {{"ZZ", "10001", "NY"}, {"", "94105", "CA"}, {"TX", "10001", "TX"}, {"ZZ", "1000", "ZZ"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.zip);
        pool();
        snprintf(m->mpl_state, 6, "%s", r.state);
        snprintf(m->mpl_zip, 11, "%s", r.zip);
        pool_fix_data(m, mb);
        EXPECT_STREQ(m->mpl_state, r.want);
    }
    // ARM stages without reset limits get 999.
    pool();
    MPL_ARM *a = pool_mpl_armp(m);
    a->mplarm_resetcap = a->mplarm_resetflr = 0.0;
    pool_fix_data(m, mb);
    EXPECT_DOUBLE_EQ(a->mplarm_resetcap, 999.0);
    EXPECT_DOUBLE_EQ(a->mplarm_resetflr, 999.0);
}

TEST_F(Repairs, HistoryVectorsOldestFirst)
{
    pool();
    pool_mpl_set_hist(m, 3, 1);
    m->mpl_netrate = 7.0;
    m->mpl_origwac = 7.75;
    m->mpl_origterm = 360;
    // Month 2 back reports nothing, month 1 back its own values.
    m->mpl_h_wac[2] = 0.0;
    m->mpl_h_wam[2] = 0;
    m->mpl_h_wala[2] = 0;
    m->mpl_h_wac[1] = 7.7;
    m->mpl_h_wam[1] = 329;
    m->mpl_h_wala[1] = 29;
    EXPECT_EQ(pool_fix_hist_data(m), 0);
    // The oldest month: the original WAC; WAM 360 less its 28 months; the
    // WALA of a reported 0 (which counts for FNMA).
    EXPECT_DOUBLE_EQ(m->mpl_h_wac[2], 7.75);
    EXPECT_EQ(m->mpl_h_wam[2], 332);
    EXPECT_EQ(m->mpl_h_wala[2], 0);
    EXPECT_DOUBLE_EQ(m->mpl_h_wac[1], 7.7);
    EXPECT_EQ(m->mpl_h_wam[1], 329);
    EXPECT_EQ(m->mpl_h_wala[1], 29);
    // Entry 0 as of the issue month.
    EXPECT_DOUBLE_EQ(m->mpl_h_net[0], 7.0);
    EXPECT_DOUBLE_EQ(m->mpl_h_wac[0], 7.75);
    EXPECT_EQ(m->mpl_h_wam[0], 360);
    EXPECT_EQ(m->mpl_msg[0], '\0');
}

} // namespace
