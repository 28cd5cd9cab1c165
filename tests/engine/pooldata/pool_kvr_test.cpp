// Agency pool records: the pool record in its 72- and 74-byte forms, tape
// "Q" and GNMA issue-type codes, ARM records with the agencies' repairs,
// FNMA plan subtypes, FHLMC component shares, geographic lines from the
// first of a pool, agencies without ARM or geographic records (read on,
// with an "ERROR:" line), and write-read round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_files.h"
#include "engine/pooldata/pool_kvr.h"
#include "support/fileio.h"
#include "support/tempdir.h"
#include "sys/compdate.h"
#include "sys/commutil_mem.h"

namespace {

// Returns the file's contents as one string, which lets tests cut single records out of it by
// offset, such as substr(0, 160) for the first ARM record.
std::string kvr_fixture(const std::string &rel)
{
    return testsupport::slurp(std::string(TEST_DATA_DIR) + "/pooldata/kvr/" + rel);
}

// Counts months from year 0, so that subtracting two values gives the months between them: January
// 1992 is 23904, July 1994 is 23934, and the difference is 30.
long mon(int y, int m) { return (long)y * 12 + m - 1; }

// A pool record from its fields as text (the numbers written without
// points); wide: the 74-byte form with 2+4 WACs.
std::string fix_rec(const std::string &pool, const std::string &type, const std::string &origwac,
                    const std::string &curwac, const std::string &issue, const std::string &wam,
                    const std::string &wala, const std::string &state = "NY")
{
    // Nothing is padded here, so callers must pass full-width fields. The widths 6+9+2+12+9+5, two
    // WACs, then 4+4+3+3+3+2 give 72 bytes with 5-digit WACs and 74 with 6-digit ones. The points
    // are implied: 000100000000 is 1000000.00, 095000000 is 0.95 and 07000 is 7.000.
    return pool + "31371ABC1" + type + "000100000000" + "095000000" + "07000" + origwac + curwac + issue + "2201" +
           "360" + wam + wala + state;
}

// Gives each test its own connection and its own temporary data directory. TearDown runs before
// the members are destroyed, so the connection is released while the directory still exists.
class Kvr : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = pool_init_conn(nullptr);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may use m
        // without checking it.
        ASSERT_NE(m, nullptr);
        m->mpl_source = 3;
        pool_mpl_set_datadir(m, dir.path().c_str());
    }
    void TearDown() override { pool_fini_conn(&m); }
    // Sets the as-of time in both forms the connection holds, a yyyymmdd date and a month count;
    // 1994 and 7 give 19940701 and 23934. Setting just one would leave the connection with two
    // different months.
    void asof(int y, int mo)
    {
        m->mpl_asof_date = (long)y * 10000 + mo * 100 + 1;
        m->mpl_asof_mon = mon(y, mo);
    }
    void key(const char *k) { snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "%s", k); }
    // Collects the linked list in its own order, head first. The pointers still belong to the
    // connection and are dead after pool_free_armp, so take a new vector after each read.
    std::vector<MPL_ARM *> arms()
    {
        std::vector<MPL_ARM *> v;
        for (MPL_ARM *a = m->mpl_armp; a; a = a->mplarm_next) v.push_back(a);
        return v;
    }
    std::vector<MPL_GEO *> geos()
    {
        std::vector<MPL_GEO *> v;
        for (MPL_GEO *g = m->mpl_geo; g; g = g->mplgeo_next) v.push_back(g);
        return v;
    }
    // Opens the agency's ARM file of the month from the fixtures.
    MPL_FILE *arm_slot(int agency, const char *fixture, const char *lower)
    {
        // The fixture has to be in the data directory before pool_get_mplfile looks for it.
        dir.write(lower, kvr_fixture(fixture));
        m->mpl_agency = agency;
        // State 2 marks the ARM pass as wanted. pool_get_kvr_arm moves it to 3 when it finds
        // records and to 0 when it finds none, so it must be set again before every lookup.
        m->mpl_arm_access = 2;
        // Drops the components of an earlier lookup, so that the counts the tests check belong to
        // the new one.
        pool_free_armp(&m->mpl_armp);
        return pool_get_mplfile(m, 1);
    }
    testsupport::TempDir dir;
    MPL *m = nullptr;
};

TEST_F(Kvr, FnmaPoolRecordNarrowAndWide)
{
    m->mpl_agency = 1;
    key("123456");
    struct Row {
        int y, mo;
        std::string rec;
        double origwac, curwac;
    };
    // The same pool in two neighbouring months. The extra digit in each WAC moves every later
    // field, so reading with the wrong form would spoil the dates, WAM, WALA and state as well.
    const Row rows[] = {
        // July 1994: 72 bytes, WACs 2+3.
        {1994, 7, fix_rec("123456", "CL", "07750", "07740", "9201", "330", "028"), 7.75, 7.74},
        // August 1994: 74 bytes, WACs 2+4 (the current WAC at offset 49).
        {1994, 8, fix_rec("123456", "CL", "077525", "077415", "9201", "330", "028"), 7.7525, 7.7415},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.mo);
        asof(r.y, r.mo);
        // Checks the hand-built record against the reader's own choice of form. It must come after
        // asof, because kvr_fix_is_wide depends on the connection's month and agency.
        ASSERT_EQ(r.rec.size(), (size_t)(kvr_fix_is_wide(m) ? 74 : 72));
        ASSERT_EQ(pool_read_mpl_kvr_fix(m, r.rec.c_str()), 0);
        EXPECT_EQ(m->mpl_poolnum_value, 123456);
        EXPECT_STREQ(m->mpl_cusip, "31371ABC1");
        EXPECT_STREQ(m->mpl_pooltype, "CL");
        EXPECT_DOUBLE_EQ(m->mpl_factor_origbal, 1000000.0);
        EXPECT_DOUBLE_EQ(m->mpl_v_factor[0], 0.95);
        EXPECT_DOUBLE_EQ(m->mpl_curnet, 7.0);
        EXPECT_DOUBLE_EQ(m->mpl_origwac, r.origwac);
        EXPECT_DOUBLE_EQ(m->mpl_curwac, r.curwac);
        EXPECT_EQ(m->mpl_issue_mo, mon(1992, 1));
        EXPECT_EQ(m->mpl_mature_mo, mon(2022, 1));
        EXPECT_EQ(m->mpl_origwam, 360);
        EXPECT_EQ(m->mpl_curwam, 330);
        EXPECT_EQ(m->mpl_curwala, 28);
        EXPECT_STREQ(m->mpl_state, "NY");
        // Still 1 after the second row: a read replaces the factor and does not add another.
        EXPECT_EQ(m->mpl_n_factors, 1);
    }
    // FNEY keeps the narrow form after July 1994.
    m->mpl_agency = 94;
    // The as-of month is still August 1994 from the last row, so the change of agency alone turns
    // the answer from wide to narrow.
    EXPECT_EQ(kvr_fix_is_wide(m), 0);
}

TEST_F(Kvr, FhlmcPoolTypeFromPoolNumber)
{
    m->mpl_agency = 2;
    asof(1994, 7);
    const struct {
        // The record's own type is XX in both rows and must not survive. A pool number starting
        // with a letter A gives GO, and 360001 gives its first two digits.
        const char *pool, *type;
    } rows[] = {{"A12345", "GO"}, {"360001", "36"}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.pool);
        key(r.pool);
        const std::string rec = fix_rec(r.pool, "XX", "07750", "07740", "9201", "330", "028");
        pool_read_mpl_kvr_fix(m, rec.c_str());
        EXPECT_STREQ(m->mpl_pooltype, r.type);
    }
}

TEST_F(Kvr, WamOfMonthsSinceIssueAndNegativeWala)
{
    m->mpl_agency = 1;
    asof(1994, 7);
    key("123456");
    // Issued January 1992, as of July 1994: 30 months since issue.
    const struct {
        // A WAM no greater than the 30 months since issue is read as 0, so 030 and 029 both vanish
        // while 031 is kept. A WALA may carry a minus sign inside its three characters: -02 is -2.
        const char *wam, *wala;
        int cur_wam, cur_wala;
    } rows[] = {{"030", "028", 0, 28}, {"031", "-02", 31, -2}, {"029", "028", 0, 28}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.wam);
        const std::string rec = fix_rec("123456", "CL", "07750", "07740", "9201", r.wam, r.wala);
        pool_read_mpl_kvr_fix(m, rec.c_str());
        EXPECT_EQ(m->mpl_curwam, r.cur_wam);
        EXPECT_EQ(m->mpl_curwala, r.cur_wala);
    }
}

TEST_F(Kvr, GnmaIssueTypeCodes)
{
    m->mpl_agency = 0;
    asof(1994, 7);
    key("123456");
    // The original WAC field also carries the issue type for GNMA: 99200 reads as 99.2, which
    // stands for M. The number itself is left in mpl_origwac.
    const std::string rec = fix_rec("123456", "CL", "99200", "07740", "9201", "330", "028");
    pool_read_mpl_kvr_fix(m, rec.c_str());
    EXPECT_STREQ(m->mpl_property, "M");
    EXPECT_DOUBLE_EQ(m->mpl_origwac, 99.2);
    // A construction pool keeps its reported WAM as its IO age.
    EXPECT_EQ(m->mpl_io_age, 330);

    const struct {
        const char *code;
        // With the last argument 1, the call turns a code into a WAC. An empty or unlisted code
        // leaves the caller's WAC alone, here 7.5.
        double wac;
    } enc[] = {{"C", 99.1}, {"M", 99.2}, {"X", 99.3}, {"", 7.5}, {"Z", 7.5}};
    for (const auto &r : enc) {
        SCOPED_TRACE(r.code);
        char code[4];
        snprintf(code, sizeof code, "%s", r.code);
        double wac = 7.5;
        kvrcnn_code_gnma_type(m, code, sizeof code, &wac, 1);
        EXPECT_DOUBLE_EQ(wac, r.wac);
    }
    const struct {
        double wac;
        // With the last argument 0, the call goes the other way. 99.9 also becomes X, so several
        // WACs share that code, while 99.0 and ordinary rates give an empty one.
        const char *code;
    } dec[] = {{99.1, "C"}, {99.3, "X"}, {99.9, "X"}, {99.0, ""}, {7.75, ""}};
    for (const auto &r : dec) {
        SCOPED_TRACE(r.wac);
        // Starts as a character that is no valid answer, which shows that an ordinary rate clears
        // the buffer and does not merely leave it alone.
        char code[4] = "?";
        double wac = r.wac;
        kvrcnn_code_gnma_type(m, code, sizeof code, &wac, 0);
        EXPECT_STREQ(code, r.code);
    }
}

TEST_F(Kvr, TapeQKeepsTheCallersTerms)
{
    asof(1994, 7);
    key("123456");
    for (int agency : {0, 7}) {
        SCOPED_TRACE(agency);
        m->mpl_agency = agency;
        m->mpl_tape = 'Q';
        // These are the caller's terms. They are set again for each agency because the read
        // changes some of them, such as the WACs and WALA, and they differ from the record's
        // values so that any overwrite shows.
        m->mpl_factor_origbal = 5.0;
        m->mpl_v_factor[0] = 0.5;
        m->mpl_curnet = 8.0;
        m->mpl_origwac = 8.5;
        m->mpl_curwac = 8.6;
        m->mpl_issue_mo = mon(1993, 1);
        m->mpl_mature_mo = mon(2023, 1);
        m->mpl_origwam = 359;
        snprintf(m->mpl_state, 6, "TX");
        // The record: net 7.000, current WAC 7.740, WALA 10.
        const std::string rec = fix_rec("123456", "SF", "07750", "07740", "9201", "330", "010");
        pool_read_mpl_kvr_fix(m, rec.c_str());
        EXPECT_DOUBLE_EQ(m->mpl_factor_origbal, 5.0);
        EXPECT_DOUBLE_EQ(m->mpl_v_factor[0], 0.5);
        EXPECT_DOUBLE_EQ(m->mpl_curnet, 8.0);
        EXPECT_DOUBLE_EQ(m->mpl_origwac, 8.5);
        EXPECT_EQ(m->mpl_issue_mo, mon(1993, 1));
        EXPECT_EQ(m->mpl_mature_mo, mon(2023, 1));
        EXPECT_EQ(m->mpl_origwam, 359);
        EXPECT_STREQ(m->mpl_state, "TX");
        // GNMA: the WAC is the caller's; GNMA II: the record's moved by the
        // coupon difference, 8.0 - 7.0 + 7.74.
        EXPECT_NEAR(m->mpl_curwac, agency == 0 ? 8.6 : 8.74, 1e-12);
        // WALA 10 plus the 18 months from January 1993 to July 1994.
        EXPECT_EQ(m->mpl_curwala, 28);
    }
}

TEST_F(Kvr, PoolRecordRoundTrip)
{
    key("123456");
    // Agency 0 in July 1994 takes the narrow form, and agency 1 in August 1994 the wide one.
    for (int wide : {0, 1}) {
        SCOPED_TRACE(wide);
        m->mpl_agency = wide ? 1 : 0;
        asof(1994, wide ? 8 : 7);
        snprintf(m->mpl_cusip, sizeof m->mpl_cusip, "36200ABC1");
        snprintf(m->mpl_pooltype, sizeof m->mpl_pooltype, "SF");
        m->mpl_factor_origbal = 1234567.89;
        m->mpl_v_factor[0] = 0.87654321;
        m->mpl_curnet = 7.125;
        // Each value has as many decimals as its form can hold, three in the narrow record and
        // four in the wide one. A longer value would be rounded on writing and would not compare
        // equal afterwards.
        m->mpl_origwac = wide ? 7.6543 : 7.654;
        m->mpl_curwac = wide ? 7.6012 : 7.601;
        m->mpl_issue_mo = mon(1993, 3);
        m->mpl_mature_mo = mon(2023, 2);
        m->mpl_origwam = 360;
        // Far above the 16 or 17 months since issue; a WAM at or below that age would come back as
        // 0.
        m->mpl_curwam = 340;
        m->mpl_curwala = -3;
        snprintf(m->mpl_state, 6, "CA");
        snprintf(m->mpl_property, sizeof m->mpl_property, "%s", wide ? "" : "X");
        char buf[80];
        // A buffer too small for the record is refused with 1. The real call needs room for 74
        // characters and the terminating zero.
        EXPECT_EQ(pool_write_mpl_kvr_fix(m, buf, 10), 1);
        ASSERT_EQ(pool_write_mpl_kvr_fix(m, buf, sizeof buf), 0);
        ASSERT_EQ(strlen(buf), (size_t)(wide ? 74 : 72));
        // GNMA's issue type "X" went into the WAC before writing.
        const double origwac = wide ? 7.6543 : 99.3;
        // Pool number, CUSIP and type take 6 + 9 + 2 = 17 characters. They are checked in the text
        // because the connection's copies are not cleared before the record is read back.
        EXPECT_EQ(std::string(buf, 17), "12345636200ABC1SF");
        // Everything compared below is wiped first, so that a field the reader skips shows up as 0
        // or empty instead of passing with its old value.
        m->mpl_factor_origbal = m->mpl_v_factor[0] = m->mpl_curnet = m->mpl_origwac = m->mpl_curwac = 0;
        m->mpl_issue_mo = m->mpl_mature_mo = 0;
        m->mpl_origwam = m->mpl_curwam = m->mpl_curwala = 0;
        m->mpl_state[0] = m->mpl_property[0] = '\0';
        pool_read_mpl_kvr_fix(m, buf);
        EXPECT_DOUBLE_EQ(m->mpl_factor_origbal, 1234567.89);
        EXPECT_DOUBLE_EQ(m->mpl_v_factor[0], 0.87654321);
        EXPECT_DOUBLE_EQ(m->mpl_curnet, 7.125);
        EXPECT_DOUBLE_EQ(m->mpl_origwac, origwac);
        EXPECT_DOUBLE_EQ(m->mpl_curwac, wide ? 7.6012 : 7.601);
        EXPECT_EQ(m->mpl_issue_mo, mon(1993, 3));
        EXPECT_EQ(m->mpl_mature_mo, mon(2023, 2));
        EXPECT_EQ(m->mpl_origwam, 360);
        EXPECT_EQ(m->mpl_curwam, 340);
        EXPECT_EQ(m->mpl_curwala, -3);
        EXPECT_STREQ(m->mpl_state, "CA");
        // The GNMA code makes the whole trip: X is written as 99.3 in the WAC field and turned
        // back into X by the reader. The original WAC of 7.654 is lost on the way.
        EXPECT_STREQ(m->mpl_property, wide ? "" : "X");
    }
}

TEST_F(Kvr, FnmaArmComponentsFromTheFile)
{
    asof(1996, 6);
    key("123456");
    MPL_FILE *f = arm_slot(1, "FNMA.AR2", "fnma.ar2");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->mplf_reclen, 160);
    // A return of 0 does not tell whether the pool was found. The pass state does: 3 here, and 0
    // for pool 999999 further down.
    EXPECT_EQ(pool_get_kvr_arm(m, f), 0);
    EXPECT_EQ(m->mpl_arm_access, 3);
    EXPECT_STREQ(m->mpl_poolnum, "123456");
    const auto v = arms();
    // Fatal on purpose, since the next line indexes both elements.
    ASSERT_EQ(v.size(), 2u);
    const MPL_ARM *a = v[0], *b = v[1];
    // A: plan subtype "243" with index code 2: CMT_1YR, caps 2.0 and 5.0,
    // lookback 45.
    EXPECT_EQ(a->mplarm_index, 5);
    // The subtype lookup supplies the caps and the lookback of 45. Component B skips that lookup
    // and keeps its lookback of 30.
    EXPECT_DOUBLE_EQ(a->mplarm_resetcap, 2.0);
    EXPECT_DOUBLE_EQ(a->mplarm_initresetcap, 5.0);
    EXPECT_EQ(a->mplarm_lookback, 45);
    EXPECT_DOUBLE_EQ(a->mplarm_margin, 1.75);
    EXPECT_DOUBLE_EQ(a->mplarm_lifecap, 12.0);
    EXPECT_EQ(a->mplarm_resetper, 12);
    EXPECT_EQ(a->mplarm_initresetper, 36);
    EXPECT_EQ(a->mplarm_kvr_int, 7);
    EXPECT_EQ(a->mplarm_roundingmeth, 1);
    EXPECT_DOUBLE_EQ(a->mplarm_origpmt, 0.12345);
    EXPECT_DOUBLE_EQ(a->mplarm_maxnegam, 110.0);
    EXPECT_EQ(a->mplarm_negam, 0);
    EXPECT_EQ(a->mplarm_convertable, 1);
    EXPECT_EQ(a->mplarm_monthtoreset, 5);
    EXPECT_EQ(a->mplarm_grossused, 0);
    EXPECT_DOUBLE_EQ(a->mplarm_comp_coupon, 6.25);
    EXPECT_DOUBLE_EQ(a->mplarm_kvr_frac, 0.5);
    EXPECT_DOUBLE_EQ(a->mplarm_comp_pct, 60.0);
    // June 1996: the index value is read.
    EXPECT_DOUBLE_EQ(a->mplarm_indexval, 5.5);
    // B: code 57 is CMT_7YR without a subtype lookup; its lookback stays.
    EXPECT_EQ(b->mplarm_index, 7);
    EXPECT_EQ(b->mplarm_lookback, 30);
    EXPECT_DOUBLE_EQ(b->mplarm_resetcap, 1.0);
    // With component A's 60 percent this makes up the whole pool.
    EXPECT_DOUBLE_EQ(b->mplarm_comp_pct, 40.0);
    EXPECT_STREQ(m->mpl_fnmarm_subtype, "3");

    // March 1996 and earlier: no index value.
    asof(1996, 3);
    key("200000");
    // Opens the slot again for the new month, which also sets the pass state back to 2 and empties
    // the component list.
    f = arm_slot(1, "FNMA.AR2", "fnma.ar2");
    ASSERT_NE(f, nullptr);
    pool_get_kvr_arm(m, f);
    ASSERT_EQ(arms().size(), 1u);
    EXPECT_EQ(arms()[0]->mplarm_index, 3);
    EXPECT_DOUBLE_EQ(arms()[0]->mplarm_indexval, 0.0);

    // A pool without ARM records.
    key("999999");
    f = arm_slot(1, "FNMA.AR2", "fnma.ar2");
    pool_get_kvr_arm(m, f);
    // A pool without ARM records is not an error: the state falls to 0 and the list stays empty.
    EXPECT_EQ(m->mpl_arm_access, 0);
    EXPECT_TRUE(arms().empty());
}

TEST_F(Kvr, FhlmcArmSharesAndIndexCodes)
{
    asof(1996, 6);
    key("360001");
    // Set by hand because no pool record is read in this test. The ARM reader derives
    // mpl_pooltype_idx from it, as the check for 36 below shows.
    snprintf(m->mpl_pooltype, sizeof m->mpl_pooltype, "36");
    MPL_FILE *f = arm_slot(2, "FHLMC.AR2", "fhlmc.ar2");
    ASSERT_NE(f, nullptr);
    pool_get_kvr_arm(m, f);
    const auto v = arms();
    ASSERT_EQ(v.size(), 2u);
    // 30 and 30 percent scaled to 100.
    EXPECT_DOUBLE_EQ(v[0]->mplarm_comp_pct, 50.0);
    EXPECT_DOUBLE_EQ(v[1]->mplarm_comp_pct, 50.0);
    EXPECT_EQ(v[0]->mplarm_index, 16); // code 82: CONTRACT
    EXPECT_EQ(v[0]->mplarm_roundingmeth, 0);
    EXPECT_DOUBLE_EQ(v[0]->mplarm_comp_serv, 0.75);  // 0 becomes 0.75
    EXPECT_DOUBLE_EQ(v[1]->mplarm_comp_serv, 0.25);
    EXPECT_EQ(v[0]->mplarm_monthtoreset, 13);       // 0: reset period + 1
    EXPECT_EQ(v[0]->mplarm_monthtopaymreset, 13);   // 0: months to reset
    EXPECT_EQ(v[1]->mplarm_monthtoreset, 7);
    EXPECT_EQ(v[1]->mplarm_monthtopaymreset, 7);
    EXPECT_EQ(m->mpl_pooltype_idx, 36);
    // Code 80 stays undefined, named, and the message is written over.
    EXPECT_STREQ(v[1]->mplarm_text, "UNLISTED");
    EXPECT_STREQ(m->mpl_msg, "ERROR: (360001) fhl index type UNLISTED undefined.");

    // A payment-capped pool type.
    pool_free_armp(&m->mpl_armp);
    // The record is read straight from memory, with no file slot. Type 39 brings a payment cap of
    // 7.5 and switches negative amortization on, with 0 as its limit.
    snprintf(m->mpl_pooltype, sizeof m->mpl_pooltype, "39");
    pool_read_mpl_kvr_arm(m, kvr_fixture("FHLMC.AR2").substr(0, 160).c_str());
    EXPECT_DOUBLE_EQ(m->mpl_armp->mplarm_paymresetcap, 7.5);
    EXPECT_EQ(m->mpl_armp->mplarm_negam, 1);
    EXPECT_DOUBLE_EQ(m->mpl_armp->mplarm_maxnegam, 0.0);
}

TEST_F(Kvr, GnmaTwoArmRecord)
{
    asof(1996, 6);
    m->mpl_agency = 7;
    // Differs from the record's 6.25, so that the replacement can be seen.
    m->mpl_curnet = 6.0;
    pool_free_armp(&m->mpl_armp);
    // The FNMA fixture's first record read as GNMA II: lookback 30, its
    // net coupon 6.25 replaces the pool's.
    pool_read_mpl_kvr_arm(m, kvr_fixture("FNMA.AR2").substr(0, 160).c_str());
    ASSERT_NE(m->mpl_armp, nullptr);
    EXPECT_EQ(m->mpl_armp->mplarm_lookback, 30);
    // Code 2 stays 2 for GNMA II, whereas for FNMA the plan subtype 243 turns the same code into
    // 5.
    EXPECT_EQ(m->mpl_armp->mplarm_index, 2);
    EXPECT_DOUBLE_EQ(m->mpl_curnet, 6.25);
}

TEST_F(Kvr, FnmaPlanSubtypes)
{
    key("123456");
    // The character after the first can change the result: J alone is the unlisted 9011, but J5
    // gives 3 and J9 gives 5; Y gives 4 and Y9 gives 17. Rows with a name are those that also
    // leave a message and a text.
    const struct {
        const char *subtype;
        int index;
        const char *name;
    } rows[] = {
        {"1", 9, nullptr},   {"19", 3, nullptr},  {"2", 5, nullptr},  {"T", 6, nullptr},  {"s", 13, nullptr},
        {"79", 5, nullptr},  {"89", 10, nullptr}, {"J5", 3, nullptr}, {"J9", 5, nullptr}, {"Y", 4, nullptr},
        {"Y9", 17, nullptr}, {"z", 5, nullptr},   {"Z9", 3, nullptr}, {"W", 3, nullptr},
        {"J", 9011, "FHLB_SF_5YR_BORROW"},       {"D9", 9008, "FHLB_NY_5YR"},     {"?", 9000, "UNLISTED"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.subtype);
        MPL_ARM a{};
        a.mplarm_index = 4;
        // Comes back as the initial reset cap in every row, so the lookup copies the periodic cap
        // for these subtypes. For subtype 243 above the initial cap is 5.0 instead.
        a.mplarm_resetcap = 1.5;
        // Cleared for each row, because the named rows leave a message that would break the check
        // for an empty one.
        m->mpl_msg[0] = '\0';
        // The return is 0 even for an unknown subtype. A caller notices it by the index of 9000 or
        // more, the text and the message.
        EXPECT_EQ(pool_fnm_arm_info(m, &a, r.subtype), 0);
        EXPECT_EQ(a.mplarm_index, r.index);
        EXPECT_DOUBLE_EQ(a.mplarm_initresetcap, 1.5);
        EXPECT_EQ(a.mplarm_lookback, 45);
        if (r.name) {
            EXPECT_STREQ(a.mplarm_text, r.name);
            EXPECT_EQ(std::string(m->mpl_msg),
                      std::string("ERROR: (123456) fnm_idx_type (subtype=") + r.subtype + ") undefined. Named " +
                          r.name + " \n");
        } else {
            EXPECT_STREQ(m->mpl_msg, "");
        }
    }
}

TEST_F(Kvr, ArmRecordRoundTrip)
{
    asof(1996, 6);
    for (int agency : {7, 2}) {
        SCOPED_TRACE(agency);
        m->mpl_agency = agency;
        // Seven characters, so the key field has to be filled with blanks up to its ten; the
        // prefix check below expects three of them.
        key("360001B");
        snprintf(m->mpl_pooltype, sizeof m->mpl_pooltype, "36");
        pool_free_armp(&m->mpl_armp);
        // Two records are read so that the list holds more than one component. The test then works
        // on the head, which is also the one the writer puts out.
        pool_read_mpl_kvr_arm(m, kvr_fixture("FHLMC.AR2").substr(160, 160).c_str());
        pool_read_mpl_kvr_arm(m, kvr_fixture("FNMA.AR2").substr(0, 160).c_str());
        MPL_ARM *a = m->mpl_armp;
        // The record's own values after the agency's repairs.
        a->mplarm_index = 11;
        // The share is given with eight decimals for FHLMC and four for GNMA II, so that it comes
        // back from the record unchanged.
        a->mplarm_comp_pct = agency == 2 ? 33.33333333 : 33.3333;
        snprintf(m->mpl_fnmarm_subtype, sizeof m->mpl_fnmarm_subtype, "A5");
        char buf[200];
        ASSERT_EQ(pool_write_mpl_kvr_arm(m, buf, sizeof buf), 0);
        ASSERT_EQ(strlen(buf), 160u);
        EXPECT_EQ(std::string(buf, 10), "360001B   ");
        // A copy by value, because the next line frees the component that a points to.
        const MPL_ARM before = *a;
        // With the list empty, the record read next becomes its head, and the comparison cannot
        // pick up the old component.
        pool_free_armp(&m->mpl_armp);
        pool_read_mpl_kvr_arm(m, buf);
        const MPL_ARM *b = m->mpl_armp;
        EXPECT_EQ(b->mplarm_index, before.mplarm_index);
        EXPECT_DOUBLE_EQ(b->mplarm_margin, before.mplarm_margin);
        EXPECT_EQ(b->mplarm_resetper, before.mplarm_resetper);
        EXPECT_DOUBLE_EQ(b->mplarm_resetcap, before.mplarm_resetcap);
        EXPECT_DOUBLE_EQ(b->mplarm_lifeflr, before.mplarm_lifeflr);
        EXPECT_EQ(b->mplarm_kvr_int, before.mplarm_kvr_int);
        EXPECT_EQ(b->mplarm_lookback, before.mplarm_lookback);
        EXPECT_DOUBLE_EQ(b->mplarm_origindex, before.mplarm_origindex);
        EXPECT_DOUBLE_EQ(b->mplarm_origpmt, before.mplarm_origpmt);
        EXPECT_EQ(b->mplarm_negam, before.mplarm_negam);
        EXPECT_DOUBLE_EQ(b->mplarm_maxnegam, before.mplarm_maxnegam);
        EXPECT_EQ(b->mplarm_convertable, before.mplarm_convertable);
        EXPECT_EQ(b->mplarm_monthtoreset, before.mplarm_monthtoreset);
        EXPECT_EQ(b->mplarm_inteaser, before.mplarm_inteaser);
        EXPECT_DOUBLE_EQ(b->mplarm_indexval, before.mplarm_indexval);
        EXPECT_DOUBLE_EQ(b->mplarm_comp_serv, before.mplarm_comp_serv);
        EXPECT_DOUBLE_EQ(b->mplarm_kvr_rate1, before.mplarm_kvr_rate1);
        EXPECT_DOUBLE_EQ(b->mplarm_kvr_rate2, before.mplarm_kvr_rate2);
        EXPECT_DOUBLE_EQ(b->mplarm_kvr_frac, before.mplarm_kvr_frac);
        EXPECT_DOUBLE_EQ(b->mplarm_comp_pct, before.mplarm_comp_pct);
        if (agency != 2) {
            EXPECT_STREQ(m->mpl_fnmarm_subtype, "A5");
        }
    }
    // No stage, or no room: refused with a message.
    pool_free_armp(&m->mpl_armp);
    m->mpl_msg[0] = '\0';
    char buf[200];
    // The buffer has ample room, so the refusal comes from the empty component list.
    EXPECT_EQ(pool_write_mpl_kvr_arm(m, buf, sizeof buf), 1);
    EXPECT_STREQ(m->mpl_msg, "ERROR: pool_write_mpl_kvr_armtapeuse - null armp or rec_buff");
}

// An ARM-type pool of an agency without ARM records, and FNEY and FHEY
// pools in the geographic pass, are ordinary data: the read goes on with
// an "ERROR:" line and the pass state 0.
TEST_F(Kvr, AgenciesWithoutArmOrGeographicRecordsReadOn)
{
    key("123456");
    const struct {
        int agency;
        bool geo;
        const char *name;
    } rows[] = {{0, false, "GNMA"}, {94, false, "FNEY"}, {95, false, "FHEY"}, {94, true, "FNEY"}, {95, true, "FHEY"}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        m->mpl_agency = r.agency;
        m->mpl_msg[0] = '\0';
        m->mpl_err = 0;
        // An empty slot with no file behind it: the agency has to be turned away before any record
        // is read.
        MPL_FILE f{};
        if (r.geo) {
            m->mpl_geo_access = 2;
            EXPECT_EQ(pool_get_kvr_geo(m, &f), 0);
            EXPECT_EQ(m->mpl_geo_access, 0);
        } else {
            m->mpl_arm_access = 2;
            EXPECT_EQ(pool_get_kvr_arm(m, &f), 0);
            EXPECT_EQ(m->mpl_arm_access, 0);
        }
        // The geographic pass uses the same wording, including "arm info", so the text does not
        // tell which of the two passes wrote it.
        EXPECT_EQ(std::string(m->mpl_msg), std::string("ERROR: arm info for agency ") + r.name + " not supported in KVR\n");
        // The return value is 0 while mpl_err is 1. Code that watches the return alone reads on,
        // and the error flag and message still record what happened.
        EXPECT_EQ(m->mpl_err, 1);
    }
    // GNMA and GNMA II read no geographic lines from a KVR file.
    for (int agency : {0, 7}) {
        // Unlike FNEY and FHEY, these agencies are passed over without a message; the state still
        // drops from 2 to 0.
        m->mpl_agency = agency;
        m->mpl_geo_access = 2;
        m->mpl_msg[0] = '\0';
        MPL_FILE f{};
        EXPECT_EQ(pool_get_kvr_geo(m, &f), 0);
        EXPECT_EQ(m->mpl_geo_access, 0);
        EXPECT_STREQ(m->mpl_msg, "");
    }
}

TEST_F(Kvr, GeographicLinesFromTheFirstOfThePool)
{
    asof(1996, 6);
    m->mpl_agency = 2;
    dir.write("fhlmc.geo", kvr_fixture("FHLMC.GEO"));
    // Runs the same lookups twice, first from the file with no memory budget and then from a copy
    // in memory. Both ways must give the same lines.
    for (double budget : {0.0, 1e6}) {
        SCOPED_TRACE(budget);
        m->mpl_mem_budget = budget;
        // Closes every slot, so that the next pool_get_mplfile opens the file afresh under the new
        // budget. A slot left open would keep the mode of the previous round.
        for (int i = 0; i < MPL_N_FILES; i++) pool_fini_mplfile(m, &m->mpl_files[i]);
        pool_free_geop(&m->mpl_geo);
        key("360001");
        // Whole-file copies are made for access flag 1.
        const int flag = budget > 0 ? 1 : 0;
        m->mpl_access_flag = flag;
        m->mpl_geo_access = 2;
        // The same call as in arm_slot, but with the geographic state at 2 it yields the
        // geographic file, whose records are 30 bytes long.
        MPL_FILE *f = pool_get_mplfile(m, 1);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->mplf_reclen, 30);
        EXPECT_EQ(f->mplf_inmem, budget > 0 ? 1 : 0);
        // The return value is the number of lines read for the pool, so 0 means that the pool has
        // none.
        EXPECT_EQ(pool_get_kvr_geo(m, f), 4);
        EXPECT_EQ(m->mpl_geo_access, 3);
        EXPECT_STREQ(m->mpl_poolnum, "360001");
        // The lookup must leave the caller's access flag as it found it.
        EXPECT_EQ(m->mpl_access_flag, flag);
        const auto g = geos();
        ASSERT_EQ(g.size(), 4u);
        EXPECT_EQ(g[0]->mplgeo_type, 0);
        EXPECT_STREQ(g[0]->mplgeo_state, "CA");
        EXPECT_DOUBLE_EQ(g[0]->mplgeo_curbal_pct, 60.5);
        EXPECT_EQ(g[0]->mplgeo_loan_count, 12);
        EXPECT_DOUBLE_EQ(g[0]->mplgeo_loan_count_pct, 57.14);
        EXPECT_DOUBLE_EQ(g[0]->mplgeo_curbal, 0.0);
        EXPECT_STREQ(g[1]->mplgeo_state, "NY");
        // Type 0 lines carry a state and type 1 lines an origination year, so the type tells which
        // of the two fields to read.
        EXPECT_EQ(g[2]->mplgeo_type, 1);
        EXPECT_EQ(g[2]->mplgeo_orig_year, 1992);
        EXPECT_EQ(g[3]->mplgeo_orig_year, 1993);
        EXPECT_DOUBLE_EQ(g[3]->mplgeo_loan_count_pct, 28.57);
        // The first and last pools of the file, and one not in it.
        pool_free_geop(&m->mpl_geo);
        // Searches backwards in the file after 360001, and the next key jumps forwards again, so a
        // lookup cannot count on where the previous one stopped.
        key("350000");
        EXPECT_EQ(pool_get_kvr_geo(m, f), 1);
        key("370000");
        EXPECT_EQ(pool_get_kvr_geo(m, f), 1);
        key("360000");
        // The state is 3 after the first lookup. Setting it back to 2 before asking for a missing
        // pool shows that the lookup itself puts it to 0.
        m->mpl_geo_access = 2;
        EXPECT_EQ(pool_get_kvr_geo(m, f), 0);
        EXPECT_EQ(m->mpl_geo_access, 0);
    }
}

TEST_F(Kvr, FnmaGeographicRecord)
{
    m->mpl_agency = 1;
    key("123456");
    // Offsets 0-2 and 12-14 and 48-59 are not read.
    const std::string state = "xxx1234561CAyyy0000" "0000123456789" "04550" "000042" "03125" "zzzzzzzzzzzz";
    const std::string year = "xxx1234562  yyy1993" "0000000100050" "10000" "000001" "10000" "zzzzzzzzzzzz";
    ASSERT_EQ(state.size(), 60u);
    pool_read_mpl_kvr_geo(m, state.c_str());
    // Each call adds a line to the end of the list, so the state line stays first.
    pool_read_mpl_kvr_geo(m, year.c_str());
    const auto g = geos();
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0]->mplgeo_type, 0);
    EXPECT_STREQ(g[0]->mplgeo_state, "CA");
    EXPECT_DOUBLE_EQ(g[0]->mplgeo_curbal, 1234567.89);
    EXPECT_DOUBLE_EQ(g[0]->mplgeo_curbal_pct, 45.5);
    EXPECT_EQ(g[0]->mplgeo_loan_count, 42);
    EXPECT_DOUBLE_EQ(g[0]->mplgeo_loan_count_pct, 31.25);
    EXPECT_EQ(g[1]->mplgeo_type, 1);
    EXPECT_EQ(g[1]->mplgeo_orig_year, 1993);
    EXPECT_DOUBLE_EQ(g[1]->mplgeo_curbal, 1000.5);
    // Another agency: the message is written over and an empty line kept.
    m->mpl_agency = 0;
    pool_read_mpl_kvr_geo(m, state.c_str());
    EXPECT_EQ(geos().size(), 3u);
    EXPECT_STREQ(m->mpl_msg, "ERROR: (123456) should not have any geographical info.");
}

} // namespace

namespace {

// ARM terms of a pool-pipe slot come through the pool-pipe reader: a slot
// without a pool-pipe file has no pool (2); a slot that is not a pool-pipe
// slot is refused by that reader with its text over the buffer (1).
TEST(KvrPoolPipe, ArmTermsOfAPoolPipeSlot)
{
    MPL *m = pool_init_conn(nullptr);
    ASSERT_NE(m, nullptr);
    m->mpl_agency = 1;
    // A slot of the test's own, not one of the connection's mpl_files. The flag set next is what
    // sends pool_get_kvr_arm to the pool-pipe reader.
    MPL_FILE f{};
    f.mplf_poolpipe = 1;
    EXPECT_EQ(pool_get_kvr_arm(m, &f), 2);
    // With the flag off, pool_get_kvr_arm would take its ordinary path, so the reader is called
    // directly to reach its refusal.
    f.mplf_poolpipe = 0;
    // A writable array, since the slot holds a plain char pointer; it must outlive the call,
    // because the message quotes the name.
    char name[] = "FNMA.TXT";
    f.mplf_name = name;
    EXPECT_EQ(pool_get_poolpipe(m, &f), 1);
    EXPECT_STREQ(m->mpl_msg, "ERROR: \"FNMA.TXT\" should be POOLPIPE format but not");
    EXPECT_EQ(m->mpl_err, 1);
    pool_fini_conn(&m);
}

} // namespace
