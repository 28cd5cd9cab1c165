// Private-label collateral records: the loan lines of May and July 1996
// (the two layouts) read into a connection field by field, the choice
// among a loan's lines, delinquency and liquidation, the three kinds of
// trustee-factor line around May 1997 and the makers of deal names and
// CUSIP-like identifiers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_files.h"
#include "engine/pooldata/pool_phm.h"
#include "tests/engine/pooldata/wl_fixture.h"

namespace {

using wltest::cols;
using wltest::install;

// Counts months from year 0 with January as 0, so that plain subtraction gives a span across
// years: July 1996 is 1996 x 12 + 6 = 23958, December 1993 is 23927, and the difference is 31.
long absmon(int year, int month) { return (long)year * 12 + month - 1; }

// Gives each test a new connection and temporary directory. A test calls request() to describe a
// loan and month, file() to open the data file for it, one of the readers, and then looks at the
// connection or, through rec(), at the raw record.
class Phm : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = pool_init_conn(nullptr);
        // A fatal failure here makes the test framework skip the test body, so the tests use m
        // without checking it again.
        ASSERT_NE(m, nullptr);
        pool_clean_mpl_all(m);
        // This source and agency pair leads pool_get_mplfile to the PHM loan file of the requested
        // month, so a test only supplies the file.
        m->mpl_source = 5;
        m->mpl_agency = 31;
        m->mpl_access_flag = 0;
    }
    void TearDown() override { pool_fini_conn(&m); }
    // Prepares the connection for one loan. The loan and deal pointers are stored as they are, so
    // the texts must live until the reads are done.
    void request(const std::string &dir, int year, int month, const char *loan, const char *deal = nullptr)
    {
        // Cleaning comes before the assignments so that nothing read for an earlier loan stays; a
        // lookup that finds no loan then leaves the original balance at 0. Values a test sets by
        // hand, such as the previous factor, belong after this call.
        pool_clean_mpl(m);
        // The day is fixed at the 15th: year 1996 and month 7 give 19960715.
        m->mpl_asof_date = m->mpl_date = (long)year * 10000 + month * 100 + 15;
        m->mpl_asof_mon = m->mpl_month = absmon(year, month);
        pool_mpl_set_datadir(m, dir.c_str());
        m->mpl_poolid = loan;
        snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "%s", loan);
        m->mpl_dealname = deal;
    }
    // Needs request() first, since the month and directory choose the file. ASSERT cannot be used
    // in a function that returns a value, so callers check the result for null again.
    MPL_FILE *file()
    {
        MPL_FILE *f = pool_get_mplfile(m, 1);
        EXPECT_NE(f, nullptr) << m->mpl_msg;
        return f;
    }
    // A view of the record held by the connection, not a copy. It is meaningful only after a read
    // has succeeded.
    const PHM_COLL_REC *rec() const { return static_cast<const PHM_COLL_REC *>(m->mpl_wl_raw); }
    testsupport::TempDir dir;
    MPL *m = nullptr;
};

// Loan 00012399 in July 1996, later layout (the ARM flag in column 120):
// B0 100,000, B 49,000, gross 8.25, servicing 0.25, original coupon 8.00,
// issued 01/94, maturing 01/24, last paid 04/01/96, property 125,000.
TEST_F(Phm, LaterLayoutLoanIntoTheConnection)
{
    const std::string d = install(dir, "loans_9607/PHM9607.DAT");
    request(d, 1996, 7, "00012399");
    MPL_FILE *f = file();
    ASSERT_NE(f, nullptr);
    // The record length differs with the month of the file: 617 bytes here against 501 in May
    // 1996.
    EXPECT_EQ(f->mplf_reclen, 617);
    ASSERT_EQ(pool_get_phmcoll(m, f), 0);
    EXPECT_STREQ(rec()->phmc_loanid, "00012399");
    EXPECT_STREQ(rec()->phmc_code7, "CODE7777");
    EXPECT_DOUBLE_EQ(rec()->phmc_amts[5], 6.0);
    EXPECT_EQ(rec()->phmc_count, 1); // a count of 0 reads as 1
    EXPECT_STREQ(m->mpl_cusip, "");
    EXPECT_STREQ(m->mpl_pooltype, "SF");
    EXPECT_DOUBLE_EQ(m->mpl_origbal, 100000.0);
    // The factor is the current over the original balance: 49,000 / 100,000.
    EXPECT_DOUBLE_EQ(m->mpl_v_factor[0], 0.49);
    // The net coupon is the gross less servicing: 8.25 - 0.25. The gross itself is kept in
    // mpl_curwac.
    EXPECT_DOUBLE_EQ(m->mpl_curnet, 8.0);
    EXPECT_DOUBLE_EQ(m->mpl_origwac, 8.0);
    EXPECT_DOUBLE_EQ(m->mpl_curwac, 8.25);
    // The stored issue month is the one before the 01/94 of the line, December 1993. The age below
    // is counted from it.
    EXPECT_EQ(m->mpl_issue_mo, absmon(1994, 1) - 1);
    EXPECT_EQ(m->mpl_mature_mo, absmon(2024, 1));
    EXPECT_EQ(m->mpl_origwam, 360);
    EXPECT_DOUBLE_EQ(m->mpl_curpmt, 751.27);
    EXPECT_EQ(m->mpl_balloon, 0);
    EXPECT_EQ(m->mpl_curwala, 31); // July 1996 less December 1993
    EXPECT_STREQ(m->mpl_state, "CA");
    EXPECT_STREQ(m->mpl_zip, "94105");
    EXPECT_STREQ(m->mpl_property, "SF");
    EXPECT_STREQ(m->mpl_occupancy, "O");
    EXPECT_STREQ(m->mpl_loantype, "CV");
    EXPECT_STREQ(m->mpl_purpose, "PU");
    EXPECT_STREQ(m->mpl_doc, "FD");
    EXPECT_STREQ(m->mpl_insurcode, "PM");
    EXPECT_STREQ(m->mpl_feature, "F");
    EXPECT_DOUBLE_EQ(m->mpl_actfactor, 0.49);
    // ARM terms; resets in January (rate) and February (payment) 1997.
    EXPECT_EQ(m->mpl_armkind, 1);
    const MPL_ARM *a = m->mpl_armp;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->mplarm_grossused, 1);
    EXPECT_EQ(a->mplarm_index, 5); // CMT_1YR
    EXPECT_DOUBLE_EQ(a->mplarm_margin, 2.75);
    EXPECT_EQ(a->mplarm_resetper, 12);
    EXPECT_EQ(a->mplarm_monthtoreset, 7);     // 6 months ahead + 1
    EXPECT_EQ(a->mplarm_paymresetper, 12);
    EXPECT_EQ(a->mplarm_monthtopaymreset, 7); // 7 months ahead
    EXPECT_DOUBLE_EQ(a->mplarm_lifecap, 14.0);
    EXPECT_DOUBLE_EQ(a->mplarm_lifeflr, 5.0);
    EXPECT_DOUBLE_EQ(a->mplarm_resetcap, 2.0);
    EXPECT_DOUBLE_EQ(a->mplarm_resetflr, 2.0);
    EXPECT_DOUBLE_EQ(a->mplarm_paymresetcap, 7.5);
    EXPECT_EQ(a->mplarm_negam, 1);
    EXPECT_DOUBLE_EQ(a->mplarm_maxnegam, 125.0);
    EXPECT_EQ(a->mplarm_convertable, 1);
    EXPECT_EQ(a->mplarm_lookback, 45);
    EXPECT_DOUBLE_EQ(a->mplarm_nextwac, 8.5);
    EXPECT_DOUBLE_EQ(a->mplarm_origrate, 8.0);
    // Last paid in April 1996: 3 months, one less before September 1997.
    ASSERT_NE(m->mpl_delinq, nullptr);
    // For one to three months the tests expect a status equal to the count, here 2; codes for
    // foreclosure, sale and the like use higher numbers.
    EXPECT_EQ(m->mpl_delinq->mpldq_status, 2);
    EXPECT_EQ(m->mpl_delinq->mpldq_months, 2);
    EXPECT_DOUBLE_EQ(m->mpl_delinq->mpldq_balance, 49000.0);
    EXPECT_EQ(m->mpl_n_factors, 1);
    EXPECT_DOUBLE_EQ(m->mpl_prepay_frac, 0.015); // (1,000 + 500) / 100,000
    EXPECT_DOUBLE_EQ(m->mpl_loss_frac, 0.0);
    // Agrees with the original balance over the property value, 100,000 / 125,000, in percent.
    EXPECT_DOUBLE_EQ(m->mpl_orig_ltv, 80.0);
    EXPECT_DOUBLE_EQ(m->mpl_cur_ltv, 39.2);      // 49,000 / 125,000
    // 1,000 x 8 / 1200 over 100,000 x 8 / 1200
    EXPECT_DOUBLE_EQ(m->mpl_intshort_mos, 0.01);
    EXPECT_EQ(m->mpl_remterm, 0);
    EXPECT_EQ(m->mpl_wala_fix, 0);
}

TEST_F(Phm, EarlyLayoutLoan)
{
    const std::string d = install(dir, "loans_9605/PHM9605.DAT");
    request(d, 1996, 5, "00012399");
    MPL_FILE *f = file();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->mplf_reclen, 501);
    ASSERT_EQ(pool_get_phmcoll(m, f), 0);
    EXPECT_STREQ(rec()->phmc_loanid, "00012399");
    EXPECT_EQ(rec()->phmc_rate_resetper, 12);
    EXPECT_STREQ(m->mpl_feature, ""); // later layout only
    EXPECT_DOUBLE_EQ(m->mpl_v_factor[0], 0.5);
    // Only column 118 marks an ARM in the early layout.
    EXPECT_EQ(m->mpl_armkind, 0);
    // May 1996 less December 1993, two months younger than the same loan in the July file.
    EXPECT_EQ(m->mpl_curwala, 29);
    // Last paid April 1996: 1 month, less one: current.
    EXPECT_EQ(m->mpl_delinq, nullptr);

    // A loan that is not in the file gives 2, not an error of 1, and the search works on the file
    // already open.
    request(d, 1996, 5, "00099999");
    EXPECT_EQ(pool_get_phmcoll(m, f), 2);
    EXPECT_DOUBLE_EQ(m->mpl_origbal, 0.0);
}

TEST_F(Phm, ParseWithoutConnectionUsesTheLaterLayout)
{
    // The numbers in cols are offsets from 0: four blanks precede the loan id, as in the short
    // line further down. Without a connection there is no month to choose the layout, and the ARM
    // flag is found at 120.
    const std::string line = cols(616, {{4, "ABCDEFGH"}, {120, "A"}, {225, "  06"}});
    // The record is left uninitialised, so the fields checked below get their values from the
    // reader alone, the empty ones included.
    PHM_COLL_REC r;
    phm_read_coll_record(&r, nullptr, line.c_str());
    EXPECT_STREQ(r.phmc_loanid, "ABCDEFGH");
    EXPECT_EQ(r.phmc_arm, 1);
    EXPECT_EQ(r.phmc_rate_resetper, 6);
    // A line that ends early leaves the later fields empty.
    phm_read_coll_record(&r, nullptr, "    SHORT");
    EXPECT_STREQ(r.phmc_loanid, "SHORT");
    EXPECT_EQ(r.phmc_deal_year, 0);
}

// Loan 00012345 has two lines in May 1996: deal 1994-003 paid off and
// deal 1995-012 with 95,000.
TEST_F(Phm, LoanChoiceByDealName)
{
    const std::string d = install(dir, "loans_9605/PHM9605.DAT");
    struct Row {
        const char *deal;
        // The deal year tells which of the two lines was chosen.
        int year;
    } rows[] = {
        {nullptr, 1994}, {"FUR97001", 1994}, {"#2", 1995},       {"#1", 1994},       {"#99", 1995},
        {"PHM95012", 1995}, {"PHM94003", 1994}, {"PHM99999", 1994}, {"NMB95012", 1995}, {"#3", 1994},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.deal ? r.deal : "(none)");
        request(d, 1996, 5, "00012345", r.deal);
        MPL_FILE *f = file();
        ASSERT_NE(f, nullptr);
        // Only the raw record is read here, so the checks look at rec() and not at the loan terms
        // of the connection.
        ASSERT_EQ(pool_get_phm_raw(m, f), 0);
        EXPECT_EQ(rec()->phmc_deal_year, r.year);
        EXPECT_DOUBLE_EQ(rec()->phmc_curbal, r.year == 1995 ? 95000.0 : 0.0);
        EXPECT_EQ(m->mpl_access_flag, 0);
        // Choosing a line by deal must not alter the loan number or the access flag that the
        // request set.
        EXPECT_STREQ(m->mpl_poolnum, "00012345");
    }
}

// Liquidation and delinquency of October 1997 lines (619-byte records).
TEST_F(Phm, DelinquencyAndLiquidation)
{
    struct Row {
        const char *name;
        // Texts placed in the line as they are. The dates run month, year, day: 099716 is 16
        // September 1997, and an empty text leaves the field blank.
        const char *origbal, *curbal, *actbal, *loss, *lastpaid, *sale, *status;
        int want_status;       // -1: no delinquency record
        // The current balance for a live loan. For a sold one it is the loss, which also turns
        // status 6 into 7 when it is not 0.
        double want_balance;
    } rows[] = {
        // 5 months delinquent, sold 1 month ago: 5 + 1 - 1 = 5 >= 4
        {"sold fc", "100000", "0", "0", "0", "059701", "099716", "", 6, 0.0},
        // sold 3 months ago: 5 + 1 - 3 = 3 < 4
        {"sold early", "100000", "0", "0", "0", "059701", "079716", "", -1, 0.0},
        {"sold reo", "100000", "0", "0", "1234.5", "059701", "099716", "", 7, 1234.5},
        {"no sale", "100000", "0", "0", "0", "059701", "", "", -1, 0.0},
        {"fc", "100000", "5000", "5000", "0", "099701", "", "FF", 4, 5000.0},
        {"reo", "100000", "5000", "5000", "0", "099701", "", "RE", 5, 5000.0},
        {"bankrupt", "100000", "5000", "5000", "0", "", "", "BB", 9, 5000.0},
        {"90", "100000", "5000", "5000", "0", "079701", "", "", 3, 5000.0},
        {"30", "100000", "5000", "5000", "0", "099701", "", "", 1, 5000.0},
        {"current", "100000", "5000", "5000", "0", "", "", "", -1, 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // No current coupon: the net falls back to the original coupon.
        const std::string line = cols(618, {{4, "00077777"}, {34, r.origbal}, {45, r.curbal},
                                            {66, "0197"}, {70, "0127"}, {82, "0.500"}, {87, "360"},
                                            {91, r.status}, {111, r.lastpaid}, {200, "8.000"}, {447, r.loss},
                                            {459, r.actbal}, {471, "1000"}, {495, r.sale}}) +
                                 "\n";
        // Each row writes the same file name again, so the file has to be closed at the end of the
        // loop before the next row is written and opened.
        dir.write("phm9710.dat", line);
        request(dir.path(), 1997, 10, "00077777");
        // Set after request(), which cleans the connection. The shortfall of the first row is
        // measured on this factor, because the current one is already 0.
        m->mpl_prev_factor = 0.5;
        MPL_FILE *f = file();
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(pool_get_phmcoll(m, f), 0);
        if (r.want_status < 0) {
            EXPECT_EQ(m->mpl_delinq, nullptr);
        } else {
            ASSERT_NE(m->mpl_delinq, nullptr);
            EXPECT_EQ(m->mpl_delinq->mpldq_status, r.want_status);
            EXPECT_DOUBLE_EQ(m->mpl_delinq->mpldq_balance, r.want_balance);
        }
        // The record is known to exist here, as this row expects status 6 and the branch above has
        // asserted the pointer. The 5 months run from May to October 1997, without the deduction
        // of one that applied before September.
        if (std::string(r.name) == "sold fc") {
            EXPECT_EQ(m->mpl_delinq->mpldq_months, 5);
            EXPECT_EQ(m->mpl_delinq->mpldq_mos_since_sale, 1);
            // Paid off in full last month on the 16th: 0.5 (1 - 12 x 15 / 365).
            EXPECT_NEAR(m->mpl_intshort_mos, 0.2534246575, 1e-9);
            // A loan with neither balance nor coupon keeps its original
            // coupon; the net is the original coupon less servicing.
            EXPECT_DOUBLE_EQ(m->mpl_curwac, 8.0);
            EXPECT_DOUBLE_EQ(m->mpl_curnet, 7.5);
        }
        pool_fini_mplfile(m, f);
    }
}

TEST_F(Phm, NoOriginalBalanceLeavesRatiosNotKnown)
{
    // The line has a current balance of 5,000 but an original balance of 0, so each ratio to the
    // original balance would divide by zero.
    const std::string line = cols(618, {{4, "00077777"}, {24, "8.000"}, {34, "0"}, {45, "5000"}, {82, "0.500"},
                                        {459, "5000"}, {471, "1000"}, {483, "200"}}) +
                             "\n";
    dir.write("phm9710.dat", line);
    request(dir.path(), 1997, 10, "00077777");
    MPL_FILE *f = file();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(pool_get_phmcoll(m, f), 0);
    // A current balance is there but its share cannot be worked out, so the factor is the tiny
    // marker 1e-20 and not 0, which would read as paid off. The other two use 8888888.0 for a
    // value not known.
    EXPECT_DOUBLE_EQ(m->mpl_v_factor[0], 1e-20);
    EXPECT_DOUBLE_EQ(m->mpl_actfactor, 8888888.0);
    EXPECT_DOUBLE_EQ(m->mpl_intshort_mos, 8888888.0);
    EXPECT_DOUBLE_EQ(m->mpl_prepay_frac, 0.0);
    EXPECT_DOUBLE_EQ(m->mpl_loss_frac, 0.0);
    // Starts at a value neither call should leave, so the checks show that the factor is written
    // both for a loan found and for one that is missing, where it becomes 0.
    double entry = -1;
    request(dir.path(), 1997, 10, "00077777");
    EXPECT_EQ(pool_get_phm_hist(m, f, &entry), 0);
    EXPECT_DOUBLE_EQ(entry, 1e-20);
    request(dir.path(), 1997, 10, "00011111");
    EXPECT_EQ(pool_get_phm_hist(m, f, &entry), 2);
    EXPECT_DOUBLE_EQ(entry, 0.0);
}

// The trustee-factor fixture: kind 1 and kind 2 of April 1997, kind 3 of
// May 1997.
std::string tfac_line(int i)
{
    // Returns line i of the fixture, counted from 0 and with its line end. The index must be below
    // the number of lines: past the last one find gives npos, npos + 1 is 0, and the count starts
    // again at the top.
    const std::string all = wltest::fixture("tfac/TFAC.TXT");
    size_t at = 0;
    for (int k = 0; k < i; k++) at = all.find('\n', at) + 1;
    return all.substr(at, all.find('\n', at) - at + 1);
}

TEST_F(Phm, TrusteeFactorKinds)
{
    const std::string tables = install(dir, "tables/PHPLDEAL.TBL");
    // The record carries input as well as output: deal kind, month and directories must be set
    // before the reader is called. Starting from zeros leaves the inputs not used by a test empty.
    PHM_TFAC_REC r{};
    r.phmtf_dealkind = PHM_DN_PHM;
    r.phmtf_month = (int)absmon(1997, 4);
    phm_read_tfac_record(&r, tfac_line(0).c_str());
    EXPECT_EQ(r.phmtf_kind, 1);
    // Trailing blanks of the fixed columns are kept in this text, while the deal name made from it
    // further down has none.
    EXPECT_STREQ(r.phmtf_series_text, "1997-3 ");
    EXPECT_STREQ(r.phmtf_cusip, "71677RAB1");
    EXPECT_STREQ(r.phmtf_id2, "ID2000001");
    EXPECT_EQ(r.phmtf_int, 42);
    EXPECT_EQ(r.phmtf_date, 19970425);
    EXPECT_STREQ(r.phmtf_class, "A-1 ");
    EXPECT_STREQ(r.phmtf_text4, "RES ");
    const double k1[8] = {100000.0, 250000.0, 0.95, 123.45, 7.5, 1000.0, 200.0, 12.0};
    for (int i = 0; i < 8; i++) EXPECT_DOUBLE_EQ(r.phmtf_amt[i], k1[i]) << "amount " << i + 1;
    EXPECT_STREQ(r.phmtf_shelf, "PHMSC");
    EXPECT_STREQ(r.phmtf_classcode, "A-1 ");
    // The reader has already made the deal name for this kind: series 1997-3 becomes PHM97003,
    // with the number padded to three digits.
    EXPECT_STREQ(r.phmtf_dealname, "PHM97003");

    PHM_TFAC_REC r2{};
    r2.phmtf_dealkind = PHM_DN_PHPL;
    r2.phmtf_month = (int)absmon(1997, 4);
    // The directory is needed for PHPL deals, whose names come from a table; with no directory the
    // name is a row of question marks.
    r2.phmtf_tfac_dir = tables.c_str();
    phm_read_tfac_record(&r2, tfac_line(1).c_str());
    EXPECT_EQ(r2.phmtf_kind, 2);
    EXPECT_EQ(r2.phmtf_code1, 'X');
    EXPECT_STREQ(r2.phmtf_shelf, "PHMSC       ");
    EXPECT_STREQ(r2.phmtf_series_text, "97-11");
    // The two-digit year of the text gets its century, so 97-11 is stored as 1997-11 with a blank
    // behind it.
    EXPECT_STREQ(r2.phmtf_series, "1997-11 ");
    EXPECT_STREQ(r2.phmtf_cusip, "71677RBB0");
    EXPECT_EQ(std::string(r2.phmtf_desc).substr(0, 12), "SENIOR CLASS");
    EXPECT_EQ(r2.phmtf_code2, 'Y');
    EXPECT_STREQ(r2.phmtf_text10, "TEN CHARS1");
    EXPECT_STREQ(r2.phmtf_datetext, "04/25/1997");
    EXPECT_EQ(r2.phmtf_date, 19970425);
    EXPECT_STREQ(r2.phmtf_text5, "FIVE5");
    EXPECT_STREQ(r2.phmtf_classcode, "A-2            ");
    EXPECT_STREQ(r2.phmtf_text10b, "TEN CHARS2");
    EXPECT_EQ(r2.phmtf_component, 'N');
    const double k2[8] = {300000.0, 280000.0, 0.93, 100.0, 7.25, 1500.0, 70.0, 80.0};
    for (int i = 0; i < 8; i++) EXPECT_DOUBLE_EQ(r2.phmtf_amt[i], k2[i]) << "amount " << i + 1;
    // Amounts 9 to 12 sit in an array of their own, so element 0 is amount 9.
    for (int i = 0; i < 4; i++) EXPECT_DOUBLE_EQ(r2.phmtf_amt9[i], 9.0 + i) << "amount " << i + 9;
    // PHPL: shelf and series text (before May 1997) looked up in PHPLDEAL.TBL.
    phm_make_dealname(&r2);
    EXPECT_STREQ(r2.phmtf_dealname, "PHPL9711");
    // Overwrites the CUSIP read from the line, 71677RBB0. The result is COMPONENT even though the
    // component flag of this record is 'N'.
    phm_make_cusip(&r2);
    EXPECT_STREQ(r2.phmtf_cusip, "COMPONENT");

    PHM_TFAC_REC r3{};
    r3.phmtf_dealkind = PHM_DN_NMB;
    // The month is an input to the choice of layout: this line is read as May 1997, the two before
    // it as April.
    r3.phmtf_month = (int)absmon(1997, 5);
    phm_read_tfac_record(&r3, tfac_line(2).c_str());
    EXPECT_EQ(r3.phmtf_kind, 3);
    EXPECT_EQ(r3.phmtf_code1, 'Z');
    EXPECT_STREQ(r3.phmtf_shelf, "NASCO       ");
    EXPECT_STREQ(r3.phmtf_series, "1997-12");
    EXPECT_STREQ(r3.phmtf_dealname, "NMB97012");
    EXPECT_STREQ(r3.phmtf_series_text, "1997-12 ");
    EXPECT_STREQ(r3.phmtf_cusip, "65535VAA1");
    EXPECT_EQ(r3.phmtf_code2, 'Q');
    EXPECT_EQ(r3.phmtf_date, 19970525);
    EXPECT_STREQ(r3.phmtf_classcode, "A-1"); // NMB: the blank becomes "-", three blanks end it
    EXPECT_EQ(r3.phmtf_component, 'N');
    EXPECT_DOUBLE_EQ(r3.phmtf_units, 500.0);
    const double k3[8] = {1000000.0, 900000.0, 0.9, 200.0, 6.75, 600.0, 77.0, 88.0};
    for (int i = 0; i < 8; i++) EXPECT_DOUBLE_EQ(r3.phmtf_amt[i], k3[i]) << "amount " << i + 1;
    // Amounts 9 and 10 per thousand of 500 units: 10 and 4 become 20 and 8.
    const double k3b[4] = {20.0, 8.0, 13.0, 14.0};
    for (int i = 0; i < 4; i++) EXPECT_DOUBLE_EQ(r3.phmtf_amt9[i], k3b[i]) << "amount " << i + 9;
}

TEST_F(Phm, TrusteeFactorBalanceFromTheMonthsFile)
{
    // The kind-3 line without its balance; the family's file of the month
    // gives it (columns 139-147 the CUSIP, 269 on the balance).
    std::string line = tfac_line(2);
    // Blanks replace the balance one for one. A different length would shift the columns behind it
    // and the later amounts would be misread.
    line.replace(155, 14, std::string(14, ' '));
    // The balance text is 15 characters from offset 269, which fills the line to exactly 284
    // columns.
    const std::string ntl = cols(284, {{139, "65535VAA1"}, {269, "      500000.00"}}) + "\n";
    struct Row {
        int year, month;
        // The directory and file names change with the year: 2001 uses 200105 and phm105.ntl,
        // while 1997 uses 9709 and phm9709.ntl.
        const char *sub, *file, *units;
        double want_amt9;
    } rows[] = {
        {2001, 5, "200105", "phm105.ntl", "      500.00", 20.0},  // 10 x 1000 / 500
        {1997, 9, "9709", "phm9709.ntl", "        0.01", 2.0},    // 10 / 0.01 / 500,000 x 1000
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.file);
        std::filesystem::create_directories(dir / r.sub);
        dir.write(std::string(r.sub) + "/" + r.file, ntl);
        std::string l = line;
        // Right-aligns the units in their 13 columns: 500.00 is given with 12 characters and gets
        // one more blank. A text longer than 13 would make the unsigned subtraction wrap.
        l.replace(211, 13, std::string(13 - strlen(r.units), ' ') + r.units);
        PHM_TFAC_REC t{};
        t.phmtf_dealkind = PHM_DN_PHM;
        t.phmtf_month = (int)absmon(r.year, r.month);
        t.phmtf_ntl_root = dir.path().c_str();
        phm_read_tfac_record(&t, l.c_str());
        // The blank balance has been filled from the month's file, found by CUSIP; the ninth
        // amount depends on it only when the units are 0.01.
        EXPECT_DOUBLE_EQ(t.phmtf_amt[1], 500000.0);
        EXPECT_DOUBLE_EQ(t.phmtf_amt9[0], r.want_amt9);
    }
    // Without the file the balance stays as read.
    PHM_TFAC_REC t{};
    t.phmtf_dealkind = PHM_DN_PHM;
    // No directory was made for January 2002, so the lookup finds nothing and the blank field
    // reads as 0.
    t.phmtf_month = (int)absmon(2002, 1);
    t.phmtf_ntl_root = dir.path().c_str();
    phm_read_tfac_record(&t, line.c_str());
    EXPECT_DOUBLE_EQ(t.phmtf_amt[1], 0.0);
}

TEST(PhmNames, DealNameMakers)
{
    // The good names have eight characters: the three-letter kinds pad the series number to three
    // digits, PHM97003, and SASI to two, SASI9703. A series number that is missing or has three
    // digits gives eight question marks, as does a kind without a rule.
    struct Row {
        int kind;
        const char *series, *want;
    } rows[] = {
        {PHM_DN_PHM, "1997-3", "PHM97003"},   {PHM_DN_PHM, "1997-12", "PHM97012"},
        {PHM_DN_PHM, "1997-123", "????????"}, {PHM_DN_PHM, "1997-", "????????"},
        {PHM_DN_NMB, "1997-3", "NMB97003"},   {PHM_DN_NMB, "1997-12", "NMB97012"},
        {PHM_DN_SASI, "1997-3", "SASI9703"},  {PHM_DN_SASI, "1997-12", "SASI9712"},
        {PHM_DN_FUR, "1997-3", "FUR97003"},   {PHM_DN_FUR, "1997-12", "FUR97012"},
        {6, "1997-3", "????????"},            {PHM_DN_PHPL, "1997-3", "????????"}, // no table
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.kind << " " << r.series);
        PHM_TFAC_REC t{};
        t.phmtf_dealkind = r.kind;
        t.phmtf_month = (int)absmon(1997, 6);
        // The series is set directly, so the maker is tested without reading a line first.
        snprintf(t.phmtf_series, sizeof t.phmtf_series, "%s", r.series);
        phm_make_dealname(&t);
        EXPECT_STREQ(t.phmtf_dealname, r.want);
    }
}

TEST(PhmNames, CusipMakers)
{
    // Rows give nine characters. Without an id2, kind 3 takes the deal name and adds one character
    // from the class: A-R ends in R, A-P in X, A-1 in W, and B-2 in 2. The text RES turns the W of
    // A-1 into R.
    struct Row {
        int kind;
        // When id2 ends in letters, kind 3 builds the result from it and the class without its
        // hyphen, so X-5 enters P970ZX5VV as X5; an id2 ending in digits gives question marks.
        // Kind 2 looks at the series instead: 1997-L1 gives P970LXYVV, and 1997-11 gives
        // COMPONENT.
        const char *shelf, *series_text, *series, *id2, *cls, *text4;
        // The letter 'C' gives COMPONENT whatever the class says; the A-1 row shows it by
        // differing from an earlier one only here.
        char component;
        const char *want;
    } rows[] = {
        {3, "PHMSC", "1997-03", "", "", "A-R", "", 'N', "PHM97003R"},
        {3, "PHMSC", "1997-03", "", "", "A-P", "", 'N', "PHM97003X"},
        {3, "PHMSC", "1997-03", "", "", "A-1", "", 'N', "PHM97003W"},
        {3, "PHMSC", "1997-03", "", "", "A-1", "RES", 'N', "PHM97003R"},
        {3, "PHMSC", "1997-03", "", "", "A", "", 'N', "PHM97003A"},
        {3, "PHMSC", "1997-03", "", "", "B-2", "", 'N', "PHM970032"},
        {3, "PHMSC", "1997-03", "", "", "B", "", 'N', "PHM97003B"},
        {3, "PHMSC", "1997-03", "", "", "P", "", 'N', "PHM97003P"},
        {3, "SASI", "1997-03", "", "", "A", "", 'N', "SASI9703A"},
        {3, "PHMSC", "1997-03", "", "", "A-1", "", 'C', "COMPONENT"},
        {3, "PHMSC", "1997-03", "", "PHM9701ZZ", "X-5", "", 'N', "P970ZX5VV"},
        {3, "PHMSC", "1997-03", "", "PHM9701ZZ", "XY", "", 'N', "P970ZXYVV"},
        {3, "PHMSC", "1997-03", "", "PHM970123", "XY", "", 'N', "?????????"},
        {2, "PHMSC", "1997-03", "1997-L1", "", "XY", "", 'N', "P970LXYVV"},
        {2, "PHMSC", "1997-03", "1997-11", "", "X-Y", "", 'N', "COMPONENT"},
        {1, "PHMSC", "1997-03", "", "", "Z", "", 'N', "?????????"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.kind << " " << r.shelf << " " << r.cls);
        PHM_TFAC_REC t{};
        t.phmtf_kind = r.kind;
        snprintf(t.phmtf_shelf, sizeof t.phmtf_shelf, "%s", r.shelf);
        snprintf(t.phmtf_series_text, sizeof t.phmtf_series_text, "%s", r.series_text);
        snprintf(t.phmtf_series, sizeof t.phmtf_series, "%s", r.series);
        snprintf(t.phmtf_id2, sizeof t.phmtf_id2, "%s", r.id2);
        snprintf(t.phmtf_classcode, sizeof t.phmtf_classcode, "%s", r.cls);
        snprintf(t.phmtf_text4, sizeof t.phmtf_text4, "%s", r.text4);
        t.phmtf_component = r.component;
        // Works on the fields alone, so they must all be filled before this call; the record
        // starts from zeros, which leaves its CUSIP empty until the maker writes it.
        phm_make_cusip(&t);
        EXPECT_STREQ(t.phmtf_cusip, r.want);
    }
}

} // namespace
