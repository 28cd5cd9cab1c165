// The pool keywords STUDENT_LOAN, REVERSE_MORTGAGE and LOANSTAT read from
// collateral lines, and paid-down removal over a pool list.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/countdown_alloc.h"
#include "tests/support/collat_fixture.h"

namespace {

using collattest::CollatDeal;

// Original balance 100,000, remaining term 120.
const std::string kLine = "M L WL 00 7 1 100000 0.5 0.5 120 120 360";

const PI_STL *stl_of(const POOL_INFO *p) { return cm_pip_stlp(p); }

TEST(StudentLoanKeyword, PerStatusPairsAndDefaults)
{
    CollatDeal d;
    auto e = d.line(kLine + " STUDENT_LOAN ( STATUS \"SCHOOL\" MARGIN (SG 1.5 R 2.0) NMON_TO_REPAY 12 "
                            "NMON_TO_STATUS GRACE 6 UNITS 2.7 LOAN_TYPE STAFFORD GUAR_PCT 97:98 )");
    ASSERT_FALSE(e.raised) << e.msg;
    const PI_STL *s = stl_of(d.pool(0));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(d.cmop->cmo_has_student_loans, 1);
    // Letters written together share the number after them. SG puts 1.5 in the first two slots,
    // and R puts 2.0 in the fifth slot and in the two after it, which the line doesn't name. The
    // two middle slots, left out of the list, stay at 0.
    const double want[STL_N_STATUS] = {1.5, 1.5, 0.0, 0.0, 2.0, 2.0, 2.0};
    for (int i = 0; i < STL_N_STATUS; ++i) EXPECT_EQ(s->pistl_margin[i], want[i]) << stl_status_list[i];
    EXPECT_EQ(s->pistl_status, STL_SCHOOL);
    // The check adds REPAY at the months to repayment: 120 - 12 = 108.
    EXPECT_EQ(s->pistl_status_start[STL_GRACE], 6);
    EXPECT_EQ(s->pistl_status_start[STL_REPAY], 12);
    EXPECT_EQ(s->pistl_repay_term, 108);
    // UNITS 2.7 goes into an integer field, so the fraction is dropped, not rounded up to 3.
    EXPECT_EQ(s->pistl_units_int, 2);
    EXPECT_EQ(s->pistl_loan_type, 3);
    EXPECT_EQ(s->pistl_guar_pct1, 97.0);
    EXPECT_EQ(s->pistl_guar_pct2, 98.0);
    // The line mentions neither the payment reset nor a rate cap, so these two checks pin the
    // values a loan gets when the words are left out.
    EXPECT_EQ(s->pistl_paym_reset_when, 1);
    EXPECT_EQ(s->pistl_ratecap[STL_REPAY], 999.0);
}

TEST(StudentLoanKeyword, RepaymentMonthsConflict)
{
    CollatDeal twice;
    // Repeating the same word is accepted. Only the other way of stating the same fact, months
    // since repayment against months to repayment, is refused below, and the message names the
    // later word first.
    EXPECT_FALSE(twice.line(kLine + " STUDENT_LOAN ( NMON_TO_REPAY 12 NMON_TO_REPAY 12 )").raised);
    CollatDeal conflict;
    auto e = conflict.line(kLine + " STUDENT_LOAN ( NMON_SINCE_REPAY 3 NMON_TO_REPAY 12 )");
    EXPECT_NE(e.msg.find("\"NMON_TO_REPAY\" conflict with earlier \"NMON_SINCE_REPAY\""), std::string::npos) << e.msg;
    // Months since repayment: stored negated, payments made take them.
    CollatDeal since;
    ASSERT_FALSE(since.line(kLine + " STUDENT_LOAN ( NMON_SINCE_REPAY 3 )").raised);
    // The line has no PAYMENTS_MADE, so the 3 can only have been carried over from the months
    // since repayment.
    EXPECT_EQ(stl_of(since.pool(0))->pistl_payments_made, 3);
}

// (20 - m) mod 12 + 1: August 1, September 12; ISP (13 - m) mod 3 + 1.
TEST(StudentLoanKeyword, MonthsToResetFromTheUpdateMonth)
{
    // Worked through for October: (20 - 10) mod 12 + 1 = 11 and (13 - 10) mod 3 + 1 = 1. The three
    // months give three different remainders for the interest payment, (13 - 8) mod 3 = 2, (13 -
    // 9) mod 3 = 1 and 0, so its whole cycle is covered.
    struct Case {
        int64_t date;
        int reset, isp;
    } cases[] = {{20230815, 1, 3}, {20230915, 12, 2}, {20231015, 11, 1}};
    for (const Case &c : cases) {
        CollatDeal d;
        // The months are counted from the deal's update date while the line is read, so the date
        // has to be set before the call to line.
        d.cmop->cmo_pars_cdu_date = c.date;
        auto e = d.line(kLine + " STUDENT_LOAN ( RESET_PERIOD 12 ISP YES )");
        ASSERT_FALSE(e.raised) << e.msg;
        EXPECT_EQ(stl_of(d.pool(0))->pistl_nmon_to_reset, c.reset) << c.date;
        // ISP YES gives no length, so the period of 3 is the one taken by default; the months to
        // the next payment therefore stay between 1 and 3.
        EXPECT_EQ(stl_of(d.pool(0))->pistl_isp_pay_period, 3);
        EXPECT_EQ(stl_of(d.pool(0))->pistl_isp_to_next_pay, c.isp) << c.date;
    }
}

TEST(StudentLoanKeyword, ChecksAndCorrections)
{
    CollatDeal repay;
    ASSERT_FALSE(repay.line(kLine + " STUDENT_LOAN ( STATUS \"REPAY\" ACCRUEDINT 100 )").raised);
    // Accrued interest on a loan already in repayment is dropped without an error: the 100 on the
    // line is read and ends up as 0.
    EXPECT_EQ(stl_of(repay.pool(0))->pistl_accruedint, 0.0);
    CollatDeal ibr;
    // With messages collected, the fraction above 1 is reported and cut back to 1.0 and the loan
    // is kept, so both the correction and its message can be checked.
    ibr.set_level(10);
    ibr.collect();
    ibr.line(kLine + " STUDENT_LOAN ( IBR_PMT_FRAC 1.5 )");
    EXPECT_EQ(stl_of(ibr.pool(0))->pistl_ibr_pmt_frac, 1.0);
    ASSERT_FALSE(ibr.messages.empty());
    EXPECT_NE(ibr.messages[0].find("bad IBR_PMT_FRAC: can't be greater than 1."), std::string::npos);
    // Each text breaks one rule. The SCHOOL row with PRN_DEFER_FLAG gives no INT_DEFER_FLAG, so
    // the YES in its message is not from the line. In SGDFRIPX only the X is not a status letter.
    // The last row gives months for both REPAY and DEFERRAL, with DEFERRAL the later at 24 against
    // 12, which breaks the rule that REPAY ends the sequence.
    struct Case {
        const char *text, *msg;
    } cases[] = {
        {"STATUS \"IN_IBR\"", "status \"IN_IBR\" not allowed"},
        {"GUAR_PCT 101", "bad GUAR_PCT: must be in range of 0 to 100"},
        {"PAYMENTS_MADE -1", "PAYMENTS_MADE can't be negative"},
        {"MINPMT_AMT (R 50)", "MINPMT_AMT not allowed for REPAY status"},
        {"STATUS \"SCHOOL\" PRN_DEFER_FLAG (S NO) NMON_TO_REPAY 6", "status SCHOOL has INT_DEFER_FLAG=YES and PRN_DEFER_FLAG=NO"},
        {"MARGIN (SGDFRIPX 1)", "Student loan status: SGDFRIP"},
        {"COLOR 1", "Not a valid keyword"},
        {"STATUS \"SCHOOL\" NMON_TO_STATUS REPAY 12 NMON_TO_STATUS DEFERRAL 24", "REPAY must be the last status"},
    };
    for (const Case &c : cases) {
        // A new deal for each text keeps one raised error from affecting the next, and the EXPECT
        // checks let the remaining rows run after a mismatch.
        CollatDeal d;
        auto e = d.line(kLine + " STUDENT_LOAN ( " + c.text + " )");
        EXPECT_TRUE(e.raised) << c.text;
        EXPECT_NE(e.msg.find(c.msg), std::string::npos) << c.text << ": " << e.msg;
    }
}

// The messages of the STUDENT_LOAN and REVERSE_MORTGAGE blocks name no
// deal or loan: the text is the whole message.
TEST(StudentLoanKeyword, BlockMessagesAreTheirOwnText)
{
    struct Case {
        const char *keyword, *text, *msg;
    } cases[] = {
        {"STUDENT_LOAN", "STATUS \"IN_IBR\"", "status \"IN_IBR\" not allowed"},
        {"STUDENT_LOAN", "GUAR_PCT 101", "bad GUAR_PCT: must be in range of 0 to 100"},
        {"STUDENT_LOAN", "PAYMENTS_MADE -1", "PAYMENTS_MADE can't be negative"},
        {"REVERSE_MORTGAGE", "MIP_RATE 0.5", "missing reverse mortgage TYPE"},
        {"REVERSE_MORTGAGE", "TYPE \"HECM\" INIT_PER_LEN 0", "INIT_PER_LEN must be positive"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        CollatDeal d;
        auto e = d.line(kLine + " " + c.keyword + " ( " + c.text + " )");
        ASSERT_TRUE(e.raised);
        // Compared as a whole, not searched as in the test above, so a deal or loan name put in
        // front of the text would fail here.
        EXPECT_EQ(e.msg, c.msg);
    }
    CollatDeal noloc;
    // The same rule for a message that is collected instead of raised: it too must arrive without
    // a prefix.
    noloc.set_level(1);
    noloc.collect();
    noloc.line(kLine + " REVERSE_MORTGAGE ( TYPE \"PVT\" )");
    ASSERT_EQ(noloc.messages.size(), 1u);
    EXPECT_EQ(noloc.messages[0], "AVAILABLE_LOC is missing");
}

TEST(ReverseMortgageKeyword, MainAndInitialPeriodRecords)
{
    CollatDeal d;
    auto e = d.line(kLine + " REVERSE_MORTGAGE ( TYPE \"HECM\" AVAILABLE_LOC 1000 AVAILABLE_LOC INIT 500 "
                            "INIT_PER_LEN 12 MIP_RATE 0.5 )");
    ASSERT_FALSE(e.raised) << e.msg;
    const PI_RML *r = d.pool(0)->pi_servp->cmpiserv_rmlp;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->rml_type, 1);
    EXPECT_EQ(r->rml_avail_loc, 1000.0);
    // Neither value is on the line. These are what the fields hold when their words are absent, so
    // code reading them must not take them for an amount or a rate.
    EXPECT_EQ(r->rml_principal_limit, -999.0);
    EXPECT_EQ(r->rml_growth_rate, -1.0);
    // The word INIT after a keyword sends its value to a second record hanging from the main one,
    // which is why AVAILABLE_LOC can appear twice with 1000 in one and 500 in the other.
    ASSERT_NE(r->rml_initp, nullptr);
    EXPECT_EQ(r->rml_initp->rml_avail_loc, 500.0);
    // MIP_RATE was given without INIT, yet the initial period's record holds it as well, so a rate
    // stated once also serves the initial period.
    EXPECT_EQ(r->rml_initp->rml_mi_rate, 0.5);
    EXPECT_EQ(r->rml_initp->rml_init_per_len, 12);
    EXPECT_EQ(d.cmop->cmo_has_reverse_mortgages, 1);

    CollatDeal notype;
    EXPECT_NE(notype.line(kLine + " REVERSE_MORTGAGE ( MIP_RATE 0.5 )").msg.find("missing reverse mortgage TYPE"),
              std::string::npos);
    CollatDeal noloc;
    noloc.set_level(1);
    noloc.collect();
    noloc.line(kLine + " REVERSE_MORTGAGE ( TYPE \"PVT\" )");
    ASSERT_EQ(noloc.messages.size(), 1u);
    EXPECT_NE(noloc.messages[0].find("AVAILABLE_LOC is missing"), std::string::npos);
    EXPECT_EQ(noloc.levels[0], 1);
    // The length of the initial period must be above zero, and amounts may not be negative, in the
    // initial record as in the main one.
    for (const char *bad : {"INIT_PER_LEN 0", "PRINCIPAL_LIMIT -1", "AVAILABLE_LOC INIT -1"}) {
        CollatDeal b;
        EXPECT_TRUE(b.line(kLine + " REVERSE_MORTGAGE ( TYPE \"HECM\" " + bad + " )").raised) << bad;
    }
}

// Claim amount = sum of value x fraction: 100 x 0.5 + 200 x 0.49999999 = 149.999998.
TEST(StratLine, ClaimAmountTable)
{
    // The loan states a claim amount of 5 itself, so the 149.999998 found below shows that the
    // table replaces the loan's own figure.
    const std::string rm = kLine + " REVERSE_MORTGAGE ( TYPE \"HECM\" AVAILABLE_LOC 1 MAX_CLAIM_AMOUNT 5 )\n";
    CollatDeal d;
    // A table belongs to the loan line before it. The note between its rows is skipped, leaving
    // two rows, and the loan after the closing brace must still be read as a second pool.
    auto e = d.section(rm + "STRAT RML_MAX_CLAIM_AMOUNT\n{\n100 0.5\n! note\n200 0.49999999\n}\n" + kLine + "\n");
    ASSERT_FALSE(e.raised) << e.msg;
    const PI_RML *r = d.pool(0)->pi_servp->cmpiserv_rmlp;
    ASSERT_EQ(r->rml_strat_n, 2);
    EXPECT_EQ(r->rml_strat_vals[1], 200.0);
    EXPECT_DOUBLE_EQ(r->rml_max_claim, 149.999998);
    EXPECT_EQ(d.npools(), 2);
    // Equal values already count as not increasing. The fractions have a small tolerance: 0.5 +
    // 0.49999999 passed above, while 0.5 + 0.4 = 0.9 is refused. In the last row the fractions do
    // add up to 1, so the missing brace is the only thing left to report.
    struct Case {
        const char *table, *msg;
    } cases[] = {
        {"100 0.5\n100 0.5\n}\n", "STRAT values must increase"},
        {"100 0.5\n200 0.4\n}\n", "STRAT fracs must addup to 1"},
        {"100 0.5\n200 0.5\n", "Loan STRAT RML_MAX_CLAIM_AMOUNT missing ending }"}, // input ends inside the table
    };
    for (const Case &c : cases) {
        CollatDeal b;
        EXPECT_NE(b.section(rm + "STRAT RML_MAX_CLAIM_AMOUNT\n{\n" + c.table).msg.find(c.msg), std::string::npos) << c.msg;
    }
    CollatDeal nobrace;
    EXPECT_NE(nobrace.section(rm + "STRAT RML_MAX_CLAIM_AMOUNT\n100 1\n").msg.find(
                  "Loan STRAT RML_MAX_CLAIM_AMOUNT missing staring {"),
              std::string::npos);
}

// Null is a meaningful result here: a pool without a status record has no pointer, and the test of
// status 00 relies on that.
const PI_LOANSTAT *loanstat_of(const POOL_INFO *p) { return (const PI_LOANSTAT *)p->pi_loanstatp; }

TEST(LoanstatKeyword, SingleWordsAndTable)
{
    CollatDeal d;
    // SOLD_REO 2 100000 1 25: loss amount 25% of 100,000.
    auto e = d.section(kLine + " LOANSTAT SOLD_REO 2 100000 1 25\n" + kLine + " LOANSTAT 30 LOANSTAT 00\n" + kLine +
                       " LOANSTAT FRAUD\n" + kLine + " LOANSTAT FC 4 LOSS_AMOUNT 7\n");
    ASSERT_FALSE(e.raised) << e.msg;
    const PI_LOANSTAT *reo = loanstat_of(d.pool(0));
    ASSERT_NE(reo, nullptr);
    EXPECT_DOUBLE_EQ(reo->pls_loss_amount, 25000.0);
    // The first three numbers after SOLD_REO go in order into the slot's value, balance and
    // integer; the fourth is the percentage behind the loss amount.
    EXPECT_EQ(reo->pls_slots[7].lss_value, 2);
    EXPECT_EQ(reo->pls_slots[7].lss_balance, 100000.0);
    EXPECT_EQ(reo->pls_slots[7].lss_int, 1);
    EXPECT_EQ(loanstat_of(d.pool(1)), nullptr); // 00 frees the earlier record
    const PI_LOANSTAT *fraud = loanstat_of(d.pool(2));
    ASSERT_NE(fraud, nullptr);
    // FRAUD creates a record but fills no slot, so the record's existence alone doesn't mean that
    // a slot is set.
    for (const LOANSTAT_SLOT &s : fraud->pls_slots) EXPECT_EQ(s.lss_set, 0);
    const PI_LOANSTAT *fc = loanstat_of(d.pool(3));
    EXPECT_EQ(fc->pls_slots[4].lss_value, 4);
    // LOSS_AMOUNT is taken as an amount, unlike the percentage that ends the SOLD_REO form.
    EXPECT_EQ(fc->pls_loss_amount, 7.0);

    // Fourteen rows end the table; IO after them is the next keyword.
    std::string rows;
    for (int i = 0; i < 14; ++i) rows += " NA";
    CollatDeal t;
    e = t.line(kLine + " LOANSTAT TABLE" + rows + " IO");
    ASSERT_FALSE(e.raised) << e.msg;
    // A principal share of 0 shows that IO was read as a keyword. Had the table taken a fifteenth
    // word, IO would have been swallowed as a row.
    EXPECT_EQ(t.pool(0)->pi_pct_princ, 0.0);
    CollatDeal bad;
    EXPECT_NE(bad.line(kLine + " LOANSTAT LATE").msg.find("LOANSTAT key??"), std::string::npos);
}

// The deprecated 180 forms are reported with the loan's identifier in
// parentheses and no other prefix, at level 1, and still take slot 13.
TEST(LoanstatKeyword, DeprecatedStatusMessages)
{
    struct Row {
        const char *value;
        const char *msg;
        int slot_value;
    } rows[] = {{"180P 7", "LOANSTAT 180P deprecated (L)", 7}, {"180", "LOANSTAT 180 deprecated (L)", 6}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value);
        CollatDeal d;
        // Collecting the message lets reading go on, so the slot can be checked after the report.
        // With 180P the slot takes the number on the line; plain 180 has none and gets 6.
        d.set_level(1);
        d.collect();
        ASSERT_FALSE(d.section(kLine + " LOANSTAT " + row.value + "\n").raised);
        ASSERT_EQ(d.messages.size(), 1u);
        EXPECT_EQ(d.messages[0], row.msg);
        EXPECT_EQ(d.levels[0], CM_ERRLEVEL_SERIOUS);
        EXPECT_EQ(loanstat_of(d.pool(0))->pls_slots[13].lss_value, row.slot_value);
    }
    CollatDeal bad;
    EXPECT_EQ(bad.line(kLine + " LOANSTAT LATE").msg, "LOANSTAT key??");
}

TEST(LoanstatKeyword, StylesCannotBeMixed)
{
    CollatDeal d;
    d.set_level(1);
    d.collect();
    // The style is remembered across the deal's loans: the first line uses the plain form, and the
    // second, on another loan, is the one reported. Its value is stored all the same.
    d.section(kLine + " LOANSTAT 90\n" + kLine + " LOANSTAT 90P 3\n");
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0], "LOANTSTAT 90P/180P can't be mixed with 90/180");
    EXPECT_EQ(loanstat_of(d.pool(1))->pls_slots[3].lss_value, 3);
}

// ---- Paid-down removal ----

// Pools by group and factor; the identifiers name them.
std::string pool_line(const char *id, int group, const char *factor)
{
    // The factor is passed as text so that an exact zero and a tiny number both go through the
    // line reader. The closing newline lets calls be joined into one section.
    return std::string("M ") + id + " WL 00 7 " + factor + " 100 0.5 0.5 120 120 360 GROUP " + std::to_string(group) + "\n";
}

std::string ids(const CollatDeal &d)
{
    std::string out;
    // Walks the links from the deal's head pointer, so a removal that left a wrong head, a broken
    // link or a changed order would show in the string.
    for (POOL_INFO *p = d.cmop->cmo_mpip; p; p = p->pi_nextp) out += std::string(out.empty() ? "" : " ") + p->pi_pnum;
    return out;
}

TEST(PaiddownRemoval, GroupsKeepTheirFirstOnlyWhenAllArePaidDown)
{
    // The groups are interleaved on purpose. H2 makes the removal replace the head of the list,
    // while B1, C1 and A2 are three removed pools in a row between A1 and L2. Whether H2 may go is
    // known only once L2, far behind it, has been seen.
    CollatDeal d;
    auto e = d.section(pool_line("H2", 2, "0") + pool_line("A1", 1, "0") + pool_line("B1", 1, "0") +
                       pool_line("C1", 1, "0") + pool_line("A2", 2, "0") + pool_line("L2", 2, "1") +
                       pool_line("T3", 3, "0.000000001"));
    ASSERT_FALSE(e.raised) << e.msg;
    e = d.trapped([&] { cm_remove_paiddown_collat(d.cmop); });
    ASSERT_FALSE(e.raised) << e.msg;
    // Group 1 keeps A1; group 2 keeps only its live pool (the head H2 goes);
    // a factor of 1e-9 is not an exact zero.
    EXPECT_EQ(ids(d), "A1 L2 T3");
}

TEST(PaiddownRemoval, ExcludedKindsStay)
{
    CollatDeal d;
    // L1 keeps the group alive, so D1 and S1, both at factor 0, would be removed if their kind
    // didn't protect them; neither stays merely as the group's first pool.
    auto e = d.section(pool_line("D1", 1, "0") + pool_line("S1", 1, "0") + pool_line("L1", 1, "1"));
    ASSERT_FALSE(e.raised) << e.msg;
    // D1 is a draw loan still in its draw period; S1 is a CDS.
    POOL_INFO *draw = d.pool(0);
    if (!draw->pi_loanattrp) draw->pi_loanattrp = (LOANATTR *)norvasys_sizemalloc_exact(sizeof(LOANATTR), &d.cmop->cmo_sys, nullptr);
    // A draw term 12 months beyond the loan's age leaves the draw period open, whatever age the
    // line gave.
    draw->pi_loanattrp->loanattr_draw_term = draw->pi_wala_raw + 12;
    draw->pi_loanattrp->loanattr_max_draw = 50.0;
    // S1 was read as an ordinary M line and only its agency is changed, so this one code is enough
    // to exclude it.
    d.pool(1)->pi_agency = 91;
    e = d.trapped([&] { cm_remove_paiddown_collat(d.cmop); });
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_EQ(ids(d), "D1 S1 L1");
}

TEST(PaiddownRemoval, AllocationFailuresLeakNothing)
{
    const std::string text = pool_line("A1", 1, "0") + pool_line("B1", 1, "0") + pool_line("L1", 1, "1");
    int failures = 0;
    for (long n = 1; n < 20; ++n) {
        // Declared outside the inner block so that the deal is destroyed before the outstanding
        // allocations are counted; otherwise the deal's own memory would look like a leak.
        testsupport::CountdownAlloc alloc;
        readertest::Raised e;
        {
            CollatDeal d;
            ASSERT_FALSE(d.section(text).raised);
            // Armed only after the section is read, so n counts the removal's allocations. Runs 1
            // and 2 fail, run 3 finds nothing left to fail and ends the loop; the limit of 20 only
            // keeps it finite.
            alloc.fail_at(n);
            e = d.trapped([&] { cm_remove_paiddown_collat(d.cmop); });
            if (!e.raised) {
                EXPECT_EQ(ids(d), "L1");
            }
        }
        EXPECT_EQ(alloc.outstanding(), 0);
        if (!e.raised) break;
        failures++;
        EXPECT_NE(e.msg.find("ERROR: Not enough memory to run."), std::string::npos) << e.msg;
    }
    EXPECT_EQ(failures, 2); // the two vectors
}

TEST(PaiddownRemoval, SectionRemovesWhenTheHostAsks)
{
    CollatDeal d;
    QELMMISC_ALTEROPT opt{};
    opt.alto_ignore_paiddown_collat = 1;
    d.cmop->cmo_alteroptp = &opt;
    auto e = d.section(pool_line("A1", 1, "0") + pool_line("L1", 1, "1"));
    // The deal only borrows opt, which is declared after it and so destroyed first. The pointer is
    // cleared before the assertion because a failing ASSERT returns at once, and the deal's
    // destructor would then see a dangling pointer.
    d.cmop->cmo_alteroptp = nullptr;
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_EQ(ids(d), "L1");
}

} // namespace

// ---- D lines ----

namespace {

// Goes through pi_servp without a null check, so it may be used only on pools that have a
// servicing record, as those of the D lines here do.
const PI_CDS *cds_of(const POOL_INFO *p) { return (const PI_CDS *)p->pi_servp->cmpiserv_cdsp; }

// CPS: original term = remaining term + age, principal share 0.
TEST(DerivativeLine, CpsTermsFromItsReference)
{
    CollatDeal d;
    auto e = d.section("M R1 WL 00 7 0.8 5000 0.5 0.5 120 120 360\n"
                       "D C1 REF_PNUM R1 REF_PCT 50 CPS ( 2.5 100 : 20 )\n");
    ASSERT_FALSE(e.raised) << e.msg;
    const POOL_INFO *c = d.pool(1);
    EXPECT_EQ(c->pi_category, PI_CATEGORY_SWAP);
    EXPECT_EQ(c->pi_cftype, 46);
    EXPECT_EQ(c->pi_remterm, 100);
    EXPECT_EQ(c->pi_origterm, 120);
    EXPECT_EQ(c->pi_pct_princ, 0.0);
    // 50% of the reference's 5,000, with its factor.
    EXPECT_DOUBLE_EQ(c->pi_origbal, 2500.0);
    EXPECT_DOUBLE_EQ(c->pi_factors[0], 0.8);
    // Reading C1 also changes its surroundings: the reference R1 is flagged in its own servicing
    // record, and the group gets bit 2.
    EXPECT_TRUE(d.pool(0)->pi_servp->cmpiserv_flags & PISERV_SWAP_ASSET);
    EXPECT_EQ(d.cmop->cmo_vgroupp[0]->group_swap_asset_flags & 2, 2);
}

TEST(DerivativeLine, CdsNotionalFactorAndCoverage)
{
    CollatDeal d;
    d.set_level(12);
    d.collect();
    d.section("D S1 CDS ( 1000 0.75 60 COVERS INTSHORT CAP COVERS LOSS AT_LIQUIDATION )\n"
              "D S0 CDS ( 0 0.75 60 FUNDED )\n");
    const POOL_INFO *s1 = d.pool(0);
    ASSERT_NE(s1, nullptr);
    // The D line for a CDS has no factor, so it follows from the notional: 1000 gives 1 and 0
    // gives 0.
    EXPECT_EQ(s1->pi_factors[0], 1.0);
    EXPECT_EQ(cds_of(s1)->cds_intshort, 2); // CAP acts as FIXED_CAP
    EXPECT_EQ(cds_of(s1)->cds_at_liquidation, 1);
    EXPECT_TRUE(s1->pi_servp->cmpiserv_flags & PISERV_UNFUNDED_CDS);
    EXPECT_EQ(s1->pi_servp->cmpiserv_ref_pip, s1); // its own reference
    EXPECT_EQ(d.pool(1)->pi_factors[0], 0.0);
    EXPECT_EQ(cds_of(d.pool(1))->cds_funded, 1);
    bool cap_message = false;
    for (const auto &m : d.messages) cap_message |= m.find("\"CAP\" is no longer supported") != std::string::npos;
    EXPECT_TRUE(cap_message);
    // The mask 0xd covers bits 1, 4 and 8, gathered in the group from both lines. Bit 2, checked
    // in the CPS test, is left out, so its state doesn't matter here.
    EXPECT_EQ(d.cmop->cmo_vgroupp[0]->group_swap_asset_flags & 0xd, 0xd);
}

// A reference asset backed by a child deal that is a PIK loan or a pseudo
// asset (category 13) has its child tranche's amount paid in kind taken
// off the expected balance (tests/engine/collat/cmocollat_link_deal_test.cpp
// shows it on a deal tree). A child without a tranche of the reference's
// name has paid nothing in kind: all three are checked as a plain loan is
// (500.5 against 50 % of 1000, inside the 1.0 the check allows).
TEST(DerivativeLine, ChildBackedReferenceWithoutItsTrancheIsCheckedAsBefore)
{
    struct Row {
        const char *what;
        bool pik;
        unsigned char category;
    } rows[] = {{"PIK loan", true, 1}, {"pseudo asset", false, 13}, {"plain loan", false, 1}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        CollatDeal d;
        ASSERT_FALSE(d.section("M R1 WL 00 7 1 1000 0.5 0.5 120 120 360\nD T1 REF_PNUM R1 REF_PCT 50 TRS ( 500.5 0.5 60 )\n")
                         .raised);
        POOL_INFO *ref = d.pool(0);
        // The reference is altered after reading, so the check made while the section was read saw
        // a plain loan; the call below repeats it with the new kind.
        ref->pi_category = row.category;
        if (row.pik) cm_pip_servp(d.cmop, ref)->cmpiserv_flags |= PISERV_PIK;
        ref->pi_cmop = d.cmop; // any child deal other than the asset itself
        auto e = d.trapped([&] { cm_validate_parsed_swap_asset(d.cmop, d.pool(1), 1); });
        // The deal was linked to itself only for the check. The link is removed before the deal is
        // destroyed, so that it is not its own child during release.
        ref->pi_cmop = nullptr;
        EXPECT_FALSE(e.raised) << e.msg;
    }
}

// A TRS of 50% of a reference of 1,000 x 1.0: 500 within 1.0 is quiet;
// 501.5 differs by 1.5.
TEST(DerivativeLine, BalanceAgainstTheReference)
{
    for (const char *notional : {"500.5", "501.5"}) {
        CollatDeal d;
        d.set_level(1);
        d.collect();
        d.section(std::string("M R1 WL 00 7 1 1000 0.5 0.5 120 120 360\nD T1 REF_PNUM R1 REF_PCT 50 TRS ( ") + notional +
                  " 0.5 60 )\n");
        bool msg = false;
        for (const auto &m : d.messages) msg |= m.find("Inconsistent CDS/TRS balance (501.50)") != std::string::npos;
        // One check serves both notionals: the message must be present for 501.5 and absent for
        // 500.5. Other messages may be collected without affecting it.
        EXPECT_EQ(msg, std::string(notional) == "501.5") << notional;
    }
    // Unlike the CDS above, which becomes its own reference, a TRS without REF_PNUM is an error.
    CollatDeal noref;
    auto e = noref.section("D T1 TRS ( 100 0.5 60 )\n");
    EXPECT_NE(e.msg.find("SWAP asset must have REF_PNUM info"), std::string::npos) << e.msg;
}

} // namespace

// ---- W lines ----

namespace {

const PI_WB *wb_of(const POOL_INFO *p) { return (const PI_WB *)p->pi_servp->cmpiserv_wbp; }

TEST(WholeBusinessLine, IncomesExpensesAndValues)
{
    CollatDeal d;
    // The 12 after the colon is the loan's age, 120 + 12 = 132 being the original term; the
    // shorter lines below leave it out.
    auto e = d.line("W B1 1 1000 120 : 12 132 INCOME \"rent\" (100) INCOME \"fees\" FORMULA AS_PRINC (5) "
                    "EXPENSE \"ops\" PAY_BY_DEAL (20) CURVAL (900) LIQVAL FRAC (0.5)");
    ASSERT_FALSE(e.raised) << e.msg;
    const POOL_INFO *p = d.pool(0);
    // The line states none of these three codes; they follow from its being a W line.
    EXPECT_EQ(p->pi_agency, 90);
    EXPECT_EQ(p->pi_category, 14);
    EXPECT_EQ(p->pi_cftype, 49);
    EXPECT_EQ(p->pi_wala_raw, 12);
    const PI_WB *wb = wb_of(p);
    ASSERT_NE(wb, nullptr);
    ASSERT_NE(wb->wb_incomes, nullptr);
    EXPECT_EQ(wb->wb_incomes->inc_kind, 1); // no kind word: FORMULA
    // Incomes are chained in the order of the line, so "fees" with its AS_PRINC comes second.
    ASSERT_NE(wb->wb_incomes->inc_next, nullptr);
    EXPECT_EQ(wb->wb_incomes->inc_next->inc_as_princ, 1);
    ASSERT_NE(wb->wb_expenses, nullptr);
    EXPECT_EQ(wb->wb_expenses->exp_flags, 1);
    EXPECT_NE(wb->wb_curval, nullptr);
    EXPECT_NE(wb->wb_liqval, nullptr);

    CollatDeal twice;
    twice.set_level(10);
    twice.collect();
    twice.line("W B1 1 1000 120 132 CURVAL (1); CURVAL (2)");
    ASSERT_FALSE(twice.messages.empty());
    EXPECT_NE(twice.messages[0].find("asset B1: CURVAL expr defined twice"), std::string::npos) << twice.messages[0];
    CollatDeal bare;
    EXPECT_NE(bare.line("W B1 1 1000 120 132 CURVAL 5").msg.find("formula must be in (...); format"), std::string::npos);
    // The leases of an income: the one in force needs its remaining term and
    // a payment; a later one the terms it starts with; a lone lease is also
    // its own next lease.
    struct LeaseRow {
        // A lone lease with REMTERM and CURPMT is still refused, since as its own next lease it
        // also needs ORIGTERM. The period must divide the term: 12 over 5 leaves 2 and fails, 12
        // over 4 leaves 0 and passes. Leaving ORIGTERM out is an error, while an explicit 0 is
        // accepted even without PMTCALC.
        const char *leases;
        const char *msg; // "" when the list passes
    } lease_rows[] = {
        {"LEASE ( REMTERM 10 CURPMT 5 )", "asset B1: next lease missing ORIGTERM"},
        {"LEASE ( REMTERM 10 CURPMT 5 ORIGTERM 60 PMTCALC (1) )", ""},
        {"LEASE ( ORIGTERM 60 PMTCALC (1) ) NEXT_LEASE ( REMTERM 10 )", "asset B1: current lease missing REMTERM"},
        {"LEASE ( REMTERM 10 ) NEXT_LEASE ( ORIGTERM 12 PMTCALC (1) )",
         "asset B1: current lease missing CURPMT and PMTCALC"},
        {"LEASE ( REMTERM 10 PMTCALC (1) ) NEXT_LEASE ( ORIGTERM 12 )", ""}, // takes the formula before it
        {"LEASE ( REMTERM 10 CURPMT 5 ) NEXT_LEASE ( ORIGTERM 12 )", "asset B1: next lease missing PMTCALC"},
        {"LEASE ( REMTERM 10 CURPMT 5 ) NEXT_LEASE ( ORIGTERM 12 PMTCALC_PERIOD 5 PMTCALC (1) )",
         "asset B1: next lease PMTCALC_PERIOD not divider of ORIGTERM"},
        {"LEASE ( REMTERM 10 CURPMT 5 ) NEXT_LEASE ( ORIGTERM 12 PMTCALC_PERIOD 4 PMTCALC (1) )", ""},
        {"LEASE ( REMTERM 10 CURPMT 5 ) NEXT_LEASE ( REMTERM 3 )", "asset B1: next lease missing ORIGTERM"},
        {"LEASE ( REMTERM 10 CURPMT 5 ) NEXT_LEASE ( ORIGTERM 0 )", ""}, // no original term: not checked
    };
    for (const LeaseRow &row : lease_rows) {
        SCOPED_TRACE(row.leases);
        CollatDeal lease;
        auto e = lease.line(std::string("W B1 1 1000 120 132 INCOME ") + row.leases);
        if (*row.msg) {
            ASSERT_TRUE(e.raised);
            EXPECT_NE(e.msg.find(row.msg), std::string::npos) << e.msg;
            // Searching backwards from position 0 can match only at the start, so this requires
            // the deal prefix, which the STUDENT_LOAN and REVERSE_MORTGAGE messages must not have.
            EXPECT_EQ(e.msg.rfind("For deal ", 0), 0u) << e.msg;
        } else {
            EXPECT_FALSE(e.raised) << e.msg;
        }
    }
    CollatDeal neg;
    EXPECT_NE(neg.line("W B1 1 1000 120 132 INCOME LEASE ( OFFTERM -1 )").msg.find("lease offterm can't be neagtive"),
              std::string::npos);
}

} // namespace
