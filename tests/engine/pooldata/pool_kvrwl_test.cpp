// Agency whole-loan records: the two layouts, the mapping into the pool
// fields, ARM stage and delinquency record, the original-balance check,
// the early RFC negative-amortisation limit, and write-read round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_kvrwl.h"
#include "support/fileio.h"

namespace {

// Counts months from year 0 with January as 0, so plain subtraction gives an age: mon(1996, 7) -
// mon(1995, 1) = 23958 - 23940 = 18.
long mon(int y, int m) { return (long)y * 12 + m - 1; }

// tests/data/pooldata/kvr/RFC9607.DAT (make_fixtures.py gives its fields).
std::string rfc_rec() { return testsupport::slurp(std::string(TEST_DATA_DIR) + "/pooldata/kvr/RFC9607.DAT"); }

// Overwrites text.size() bytes at off in a by-value copy, so the caller's record is untouched and
// calls can be nested to patch several fields. The length is kept only while the text ends inside
// the record, and an off beyond the end throws.
std::string with(std::string r, int off, const std::string &text) { return r.replace((size_t)off, text.size(), text); }

// Each test starts with a fresh connection, set up so that the unpatched record reads without a
// message. Tests that loop over rows reuse that one connection, so state from one read is still
// there when the next begins.
class KvrWl : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = pool_init_conn(nullptr);
        ASSERT_NE(m, nullptr);
        m->mpl_agency = 11;
        m->mpl_dealname = "RFC96S1";
        // Half a unit away from the tape's 100000.00, which is inside the tolerance of the
        // original-balance check.
        m->mpl_origbal = 100000.5;
        // The as-of month selects the record layout and is the base for the ages and months to
        // reset, so it must be set before a record is read.
        asof(1996, 7);
        snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "RFC0000001");
    }
    void TearDown() override { pool_fini_conn(&m); }
    void asof(int y, int mo) { m->mpl_asof_mon = mon(y, mo); }
    const KVRWL_REC *raw() const { return static_cast<const KVRWL_REC *>(m->mpl_kvrwl_raw); }
    MPL *m = nullptr;
};

TEST_F(KvrWl, RfcLoanIntoTheConnection)
{
    const std::string rec = rfc_rec();
    // The reader takes a bare pointer with no length, so a fixture of the wrong size has to stop
    // the test before the read.
    ASSERT_EQ(rec.size(), (size_t)kvrwl_reclen(m));
    ASSERT_EQ(pool_read_mpl_kvr_wl(m, rec.c_str()), 0);
    EXPECT_STREQ(raw()->kwl_loanid, "RFC0000001");
    EXPECT_STREQ(raw()->kwl_zip, "94105");
    EXPECT_STREQ(raw()->kwl_text1, "ABCDEFGH");
    EXPECT_STREQ(m->mpl_pooltype, "WL");
    EXPECT_STREQ(m->mpl_cusip, "");
    EXPECT_EQ(m->mpl_loan_kind, 110);
    EXPECT_DOUBLE_EQ(m->mpl_factor_origbal, 100000.0);
    // 95,000 current over the tape's 100,000, not over the caller's 100,000.50.
    EXPECT_DOUBLE_EQ(m->mpl_v_factor[0], 0.95);
    EXPECT_EQ(m->mpl_n_factors, 1);
    EXPECT_DOUBLE_EQ(m->mpl_curnet, 7.75);  // 8.25 - 0.5
    EXPECT_DOUBLE_EQ(m->mpl_origwac, 8.5);
    EXPECT_DOUBLE_EQ(m->mpl_curwac, 8.25);
    EXPECT_DOUBLE_EQ(m->mpl_mastfee_rate, 0.25);
    EXPECT_DOUBLE_EQ(m->mpl_mastfee_amt, 10.0);
    // First payment February 1995: issued January 1995, 18 months old.
    EXPECT_EQ(m->mpl_issue_mo, mon(1995, 1));
    EXPECT_EQ(m->mpl_curwala, 18);
    // Balloon at 84 of a 360-month term.
    EXPECT_EQ(m->mpl_balloon, 84);
    EXPECT_EQ(m->mpl_amortterm, 360);
    EXPECT_EQ(m->mpl_term_rpt, 84);
    EXPECT_EQ(m->mpl_origwam, 0);
    EXPECT_EQ(m->mpl_curwam, 0);
    // Maturity follows the 84-month balloon and not the 360-month amortisation: January 1995 plus
    // 84 is January 2002.
    EXPECT_EQ(m->mpl_mature_mo, mon(1995, 1) + 84);
    EXPECT_STREQ(m->mpl_state, "CA");
    EXPECT_STREQ(m->mpl_zip, "94105");
    EXPECT_STREQ(m->mpl_property, "SF");
    EXPECT_STREQ(m->mpl_loantype, "FIX");
    EXPECT_STREQ(m->mpl_loansource, "R");
    EXPECT_STREQ(m->mpl_insurance, "PMI");
    EXPECT_STREQ(m->mpl_capitalized, "N");
    // An RFC deal: the sixth code is the feature, the tenth the buydown.
    EXPECT_STREQ(m->mpl_feature, "B2");
    EXPECT_STREQ(m->mpl_buydown, "Y");
    EXPECT_DOUBLE_EQ(m->mpl_actfactor, 0.94);
    EXPECT_DOUBLE_EQ(m->mpl_curpmt, 768.91);
    EXPECT_DOUBLE_EQ(m->mpl_orig_ltv, 80.0);
    // ARM: next reset February 1997 (7 + 1 months), payment March 1997.
    EXPECT_EQ(m->mpl_arm_access, 1);
    const MPL_ARM *a = m->mpl_armp;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->mplarm_grossused, 1);
    EXPECT_EQ(a->mplarm_index, 5);
    EXPECT_DOUBLE_EQ(a->mplarm_margin, 2.75);
    EXPECT_DOUBLE_EQ(a->mplarm_paymresetcap, 7.5);
    EXPECT_DOUBLE_EQ(a->mplarm_lifecap, 14.5);
    EXPECT_DOUBLE_EQ(a->mplarm_maxnegam, 25.0);
    EXPECT_EQ(a->mplarm_convertable, 1);
    EXPECT_DOUBLE_EQ(a->mplarm_origrate, 8.5);
    EXPECT_DOUBLE_EQ(a->mplarm_kvr_rate1, 9.0);
    EXPECT_EQ(a->mplarm_monthtoreset, 8);
    EXPECT_EQ(a->mplarm_monthtopaymreset, 8);
    EXPECT_EQ(a->mplarm_inteaser, 1);
    EXPECT_EQ(a->mplarm_lookback, 45);
    // Status 2, paid to May 1996: one month delinquent.
    ASSERT_NE(m->mpl_delinq, nullptr);
    EXPECT_EQ(m->mpl_delinq->mpldq_status, 1);
    EXPECT_EQ(m->mpl_delinq->mpldq_months, 1);
    EXPECT_DOUBLE_EQ(m->mpl_delinq->mpldq_balance, 95000.0);
    // 1,500 prepaid of 100,000; shortfall 12.34 / (100,000 x 7.75 / 1200).
    EXPECT_DOUBLE_EQ(m->mpl_prepamt, 0.015);
    EXPECT_DOUBLE_EQ(m->mpl_netloss, 0.0);
    EXPECT_NEAR(m->mpl_intshort, 0.019107096774193547, 1e-15);
    // The balances differ by 0.50: no message.
    EXPECT_STREQ(m->mpl_msg, "");
}

TEST_F(KvrWl, DelinquencyByStatus)
{
    // For status 02 the result is the as-of month less the paid-to month less one: July less May
    // gives 1, April gives 2, and June gives 0, which means no record. A blank date counts as 3.
    // The other statuses here give the same result whatever the date.
    const struct {
        const char *status, *paidto;
        int want; // -1: no record
    } rows[] = {
        {"02", "  050196", 1}, {"02", "  040196", 2}, {"02", "        ", 3}, {"02", "  060196", -1},
        {"00", "  010196", -1}, {"05", "  010196", -1}, {"03", "  050196", 4}, {"04", "  050196", 5},
        {"06", "  050196", 6}, {"08", "  050196", 8}, {"09", "  050196", 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.status) + "/" + r.paidto);
        // The paid-to date fills the eight bytes from 319, two blanks first, and the status
        // follows directly at 327.
        const std::string rec = with(with(rfc_rec(), 327, r.status), 319, r.paidto);
        pool_read_mpl_kvr_wl(m, rec.c_str());
        if (r.want < 0) {
            // The row before this kind of row may have left a delinquency record on the shared
            // connection, so a null here also shows that a new read drops the old one.
            EXPECT_EQ(m->mpl_delinq, nullptr);
        } else {
            ASSERT_NE(m->mpl_delinq, nullptr);
            EXPECT_EQ(m->mpl_delinq->mpldq_status, r.want);
        }
    }
    // Status 7: months since the status date (June 1996) and the loss.
    const std::string rec = with(with(rfc_rec(), 327, "07"), 337, "0000000250000");
    pool_read_mpl_kvr_wl(m, rec.c_str());
    ASSERT_NE(m->mpl_delinq, nullptr);
    EXPECT_EQ(m->mpl_delinq->mpldq_status, 7);
    EXPECT_EQ(m->mpl_delinq->mpldq_mos_since_sale, 1);
    EXPECT_DOUBLE_EQ(m->mpl_delinq->mpldq_balance, 2500.0);
    EXPECT_DOUBLE_EQ(m->mpl_netloss, 0.025);
}

TEST_F(KvrWl, OriginalBalanceCheck)
{
    // A difference of 0.9 passes and 1.5 does not; a tape balance of 0 is not compared. On a
    // mismatch agency 11 takes the tape's balance with a note, while agency 38 keeps the caller's
    // and reports an error.
    const struct {
        int agency;
        const char *tape;
        double caller;
        const char *msg;
        double after;
    } rows[] = {
        {11, "0000010000000", 100000.9, "", 100000.9},
        {11, "0000000000000", 100000.0, "", 100000.0},
        {11, "0000010000000", 100001.5,
         "NOTE: origbal in CDH(100001.500000) and tape(100000.000000) not match for loan (RFC0000001), tape origbal "
         "used\n",
         100000.0},
        {38, "0000010000000", 100001.5,
         "ERROR: origbal in CDH(100001.500000) and tape(100000.000000) not match for loan (RFC0000001)\n", 100001.5},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.msg);
        m->mpl_agency = r.agency;
        m->mpl_origbal = r.caller;
        // Cleared by hand so that each row sees only the text of its own read.
        m->mpl_msg[0] = '\0';
        pool_read_mpl_kvr_wl(m, with(rfc_rec(), 96, r.tape).c_str());
        EXPECT_STREQ(m->mpl_msg, r.msg);
        EXPECT_DOUBLE_EQ(m->mpl_origbal, r.after);
    }
    // A tape balance of 0 takes the caller's for the ratios.
    m->mpl_agency = 11;
    m->mpl_origbal = 50000.0;
    pool_read_mpl_kvr_wl(m, with(rfc_rec(), 96, "0000000000000").c_str());
    // 1,500 prepaid over the caller's 50,000. The factor does not use this fallback: 95,000 /
    // 50,000 would be 1.9, yet 0 is expected.
    EXPECT_DOUBLE_EQ(m->mpl_prepamt, 0.03);
    EXPECT_DOUBLE_EQ(m->mpl_v_factor[0], 0.0);
}

TEST_F(KvrWl, MultifamilyAndOtherDeals)
{
    // FNMR: pool type MF, the caller's balance and spread, no issue month.
    m->mpl_agency = 43;
    m->mpl_dealname = "FNMR93";
    m->mpl_origbal = 200000.0;
    m->mpl_servspread = 1.25;
    pool_read_mpl_kvr_wl(m, rfc_rec().c_str());
    EXPECT_STREQ(m->mpl_pooltype, "MF");
    EXPECT_EQ(m->mpl_loan_kind, 2);
    // 95,000 over the caller's 200,000; the net rate below is 8.25 - 1.25.
    EXPECT_DOUBLE_EQ(m->mpl_v_factor[0], 0.475);
    EXPECT_DOUBLE_EQ(m->mpl_curnet, 7.0);
    EXPECT_EQ(m->mpl_issue_mo, 0);
    EXPECT_EQ(m->mpl_balloon, 84);
    EXPECT_EQ(m->mpl_origwam, 360); // the balloon rule is RFC's
    // Not an RFC deal: a sixth code beginning with "B" is the buydown.
    EXPECT_STREQ(m->mpl_buydown, "B2");
    EXPECT_STREQ(m->mpl_feature, " ");
    // A marker no record would yield, so finding it after the read proves the field was not
    // written.
    m->mpl_actfactor = 8888888.0;
    m->mpl_agency = 38;
    m->mpl_origbal = 100000.0;
    pool_read_mpl_kvr_wl(m, with(rfc_rec(), 30, "F   ").c_str());
    EXPECT_STREQ(m->mpl_feature, "F");
    // The code that is not present is a single blank, not an empty string.
    EXPECT_STREQ(m->mpl_buydown, " ");
    EXPECT_DOUBLE_EQ(m->mpl_actfactor, 8888888.0); // not for FNWL
}

TEST_F(KvrWl, LayoutsAndEarlyRfcNegamLimit)
{
    // The same record, holding 25, is read each time. The limit becomes 100 only when the deal is
    // RFC and the month is before July 1995; changing either one alone restores the tape's value.
    const struct {
        int y, mo;
        const char *deal;
        double maxnegam;
    } rows[] = {{1995, 6, "RFC96S1", 100.0}, {1995, 7, "RFC96S1", 25.0}, {1995, 6, "OTHER", 25.0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.mo);
        asof(r.y, r.mo);
        m->mpl_dealname = r.deal;
        pool_read_kvrwl_raw(m, rfc_rec().c_str());
        EXPECT_DOUBLE_EQ(raw()->kwl_maxnegam, r.maxnegam);
    }
    asof(1995, 3);
    EXPECT_EQ(kvrwl_reclen(m), 500);
    asof(1995, 2);
    EXPECT_EQ(kvrwl_reclen(m), 420);
    // The 420-byte layout: six one-digit codes, the balance at 30, the
    // current balance at 173, maximum negative amortisation at 151.
    std::string old(420, ' ');
    old = with(with(with(with(old, 0, "L1"), 10, "123456"), 30, "0000010000000"), 173, "0000005000000");
    old = with(with(old, 151, "050000"), 16, "TX");
    // The last row left the deal as OTHER, under which the early limit would not apply.
    m->mpl_dealname = "RFC96S1";
    pool_read_kvrwl_raw(m, old.c_str());
    EXPECT_STREQ(raw()->kwl_loanid, "L1");
    EXPECT_EQ(raw()->kwl_small_codes[0], 1);
    EXPECT_EQ(raw()->kwl_small_codes[5], 6);
    // The text codes belong to the 500-byte layout, so they are empty here even though this
    // connection has just read such records.
    EXPECT_STREQ(raw()->kwl_codes[0], "");
    EXPECT_STREQ(raw()->kwl_state, "TX");
    EXPECT_DOUBLE_EQ(raw()->kwl_origbal, 100000.0);
    EXPECT_DOUBLE_EQ(raw()->kwl_curbal, 50000.0);
    // The early RFC limit replaces the value patched in at 151.
    EXPECT_DOUBLE_EQ(raw()->kwl_maxnegam, 100.0);
}

TEST_F(KvrWl, WriteReadRoundTrip)
{
    for (int y : {1996, 1994}) {
        SCOPED_TRACE(y);
        // The fixture is in the 500-byte layout, so it is read under 1996 in both passes; only
        // then does the month move to y, which makes the writer choose 500 or 420 bytes.
        asof(1996, 7);
        pool_read_kvrwl_raw(m, rfc_rec().c_str());
        asof(y, 7);
        // A copy, because the second read refills the connection's raw record.
        const KVRWL_REC before = *raw();
        char buf[600];
        ASSERT_EQ(pool_write_mpl_kvr_wl(m, buf, sizeof buf), 0);
        ASSERT_EQ(strlen(buf), (size_t)kvrwl_reclen(m));
        EXPECT_EQ(std::string(buf, 10), "RFC0000001");
        // Under the RFC name the 1994 pass would read the limit back as 100 instead of the 25
        // written.
        m->mpl_dealname = "OTHER";
        pool_read_kvrwl_raw(m, buf);
        m->mpl_dealname = "RFC96S1";
        const KVRWL_REC &after = *raw();
        EXPECT_STREQ(after.kwl_loanid, before.kwl_loanid);
        EXPECT_STREQ(after.kwl_zip, before.kwl_zip);
        EXPECT_DOUBLE_EQ(after.kwl_origbal, before.kwl_origbal);
        EXPECT_EQ(after.kwl_firstpay, before.kwl_firstpay);
        EXPECT_EQ(after.kwl_arm, before.kwl_arm);
        EXPECT_DOUBLE_EQ(after.kwl_maxnegam, before.kwl_maxnegam);
        EXPECT_DOUBLE_EQ(after.kwl_curpmt, before.kwl_curpmt);
        EXPECT_EQ(after.kwl_paidto, before.kwl_paidto);
        EXPECT_EQ(after.kwl_status_date, before.kwl_status_date);
        EXPECT_STREQ(after.kwl_text1, before.kwl_text1);
        EXPECT_DOUBLE_EQ(after.kwl_short1, before.kwl_short1);
        EXPECT_DOUBLE_EQ(after.kwl_frac, before.kwl_frac);
        // The 420-byte layout has no place for the tenth text code, so it survives only the longer
        // one.
        if (y == 1996) {
            EXPECT_STREQ(after.kwl_codes[9], before.kwl_codes[9]);
        }
    }
    pool_fini_conn(&m);
    // The new connection has had no record read into it, so there is nothing to write and the call
    // must fail. Assigning it to m also leaves TearDown one live connection to release.
    m = pool_init_conn(nullptr);
    char buf[600];
    EXPECT_EQ(pool_write_mpl_kvr_wl(m, buf, sizeof buf), 1);
    EXPECT_STREQ(m->mpl_msg, "ERROR: pool_write_mpl_kvr_wl - null collp or rec_buff");
}

} // namespace
