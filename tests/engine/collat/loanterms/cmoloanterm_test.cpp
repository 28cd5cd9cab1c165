/*
 * Feeds small loan lines and schedule rows to the collateral reader and checks the pool records,
 * graded messages and raised errors that come out. A typical test builds a fresh CollatDeal, picks
 * a checking level, reads text through line() or section(), then inspects deal.pool(0) and the
 * records hanging from it. Others put a bare record under the cursor with record() and call one
 * parser directly inside trapped(). set_level() and collect() come before the read, so that its
 * findings land in deal.messages and deal.levels. The last test reads a whole section again and
 * again, failing a later allocation on each pass.
 */
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
// Loan terms of collateral lines: AMORT and the mixed-amortisation vector,
// loan schedules, yield maintenance, coupon, step-ups, phases, balloon
// extensions, loan-status slots, and the loan's identity and location.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/calc/cmbs.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/load/cmoload.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmoloanterm_int.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/countdown_alloc.h"
#include "tests/support/collat_fixture.h"
#include "tests/support/formula_deal.h"
#include "tests/support/symbl_check_double.h"

using collattest::CollatDeal;

namespace {

// Remaining term 300 and original term 360: age 60, maturity month 360.
const std::string kLine = "M L WL 00 7 1 100 0.5 0.5 300 300 360";

// Entry 0 of the mix vector is skipped because its months count from 1. A pool without a service
// record gives an empty vector, so plain amortisation types compare equal to {}.
std::vector<double> mix_vector(const POOL_INFO *p)
{
    std::vector<double> v;
    if (!p->pi_servp) return v;
    for (int i = 1; i <= p->pi_servp->cmpiserv_amort_mix_n; ++i) v.push_back(p->pi_servp->cmpiserv_amort_mix[i]);
    return v;
}

// The text as the record at hand.
void record(CollatDeal &deal, const std::string &text)
{
    // Loads the text and reads its first record, which leaves the cursor at the start of the text.
    // A term's parser can then be called by itself, without a loan line around it.
    deal.start_text(text);
    cm_rdrec_v3(deal.cmop, 1, 3, nullptr);
}

// Each section text raises a message containing its expected text.
struct ErrorRow {
    std::string text;
    const char *msg;
};
// Each row gets its own deal, since a raised error stops the read part way. The expected text is
// matched as a substring. A failed ASSERT_TRUE returns from this helper alone: the remaining rows
// are skipped, but the calling test goes on.
void expect_errors(const std::vector<ErrorRow> &rows, int level)
{
    for (const ErrorRow &row : rows) {
        SCOPED_TRACE(row.text);
        CollatDeal deal;
        deal.set_level(level);
        auto e = deal.section(row.text + "\n");
        ASSERT_TRUE(e.raised);
        EXPECT_NE(e.msg.find(row.msg), std::string::npos) << e.msg;
    }
}

// The section text read at checking level errlevel raises one graded
// message, msg at msg_level, and goes on.
void expect_message(CollatDeal &deal, const std::string &text, int errlevel, const std::string &msg, int msg_level)
{
    deal.set_level(errlevel);
    // The deal comes from the caller so that its pools can still be examined afterwards. The size
    // check rules out extra messages, and unlike expect_errors the text must match in full.
    deal.collect();
    auto e = deal.section(text + "\n");
    ASSERT_FALSE(e.raised) << e.msg;
    ASSERT_EQ(deal.messages.size(), 1u);
    EXPECT_EQ(deal.messages[0], msg);
    EXPECT_EQ(deal.levels[0], msg_level);
}

// n copies of x.
std::vector<double> rep(int n, double x) { return std::vector<double>((size_t)n, x); }

// A part written as {360} is a vector with the single element 360, not 360 elements, because brace
// initialisation prefers the initializer-list constructor. That lets one stage start sit next to a
// rep() run.
std::vector<double> cat(std::initializer_list<std::vector<double>> parts)
{
    std::vector<double> v;
    for (const auto &p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

} // namespace

// ---- AMORT ----

TEST(LoanAmort, TypesAndMixedVectors)
{
    const double kNone = AMORT_MIX_NONE;
    // The closing ";" matters after NONE FOR n. "NONE FOR 24 REGULAR ;" stays plain REGULAR with
    // 24 interest-only months and no vector, while the same words without ";" become AMORT_MIXED
    // with a month vector. A bare NONE counts as one month, so three of them give noamort 3.
    struct Row {
        const char *amort;
        int type;
        int noamort;
        // An entry is the stage's type times 10000 plus its number; positive starts a stage and
        // negative continues it. A stated number is shifted by the months already used: in
        // "REGULAR 100 FOR 2 REGULAR 100" the second stage starts after 2 months, so it holds 100
        // + 2 = 102, and MINPMT 200 after two ZEROPMT months holds 10000 + 200 + 2 = 10202. A
        // REGULAR stage without a number holds the maturity month 360 unshifted.
        std::vector<double> vect; // entries 1 .. length
    } rows[] = {
        {"REGULAR", AMORT_REGULAR, 0, {}},
        {"LEVEL_PMT;", AMORT_REGULAR, 0, {}},
        {"NONE ;", AMORT_NONE, 0, {}},
        {"NONE FOR 24 REGULAR ;", AMORT_REGULAR, 24, {}},
        {"NONE NONE NONE LEVEL_PRINC ;", AMORT_LEVEL_PRINC, 3, {}},
        // IO months 1 to 24 (NONE stays positive between stage starts), then
        // REGULAR from month 25 to the maturity month 360.
        {"NONE FOR 24 REGULAR", AMORT_MIXED, 24, cat({rep(24, kNone), {360}})},
        // 30000 + 120 at month 1, negated to month 12, REGULAR at 13.
        {"LEVEL_PRINC 120 FOR 12 REGULAR", AMORT_MIXED, 0, cat({{30120}, rep(11, -30120), {360}})},
        // The last element has FOR: a REGULAR stage to maturity follows.
        {"LEVEL_PRINC FOR 12", AMORT_MIXED, 0, cat({{30360}, rep(11, -30360), {360}})},
        {"TO_MATURITY 360 FULLY_AM", AMORT_MIXED, 0, {20360}},
        {"PCT_PER_ANNUM 5", AMORT_MIXED, 0, {40005}},
        {"ZEROPMT FOR 2 MINPMT 200 FOR 2", AMORT_MIXED, 0, {50000, -50000, 10202, -10202, 360}},
        // The number after MINPMT is read again as the stage's term.
        {"MINPMT 500 FOR 12 REGULAR", AMORT_MIXED, 0, cat({{10500}, rep(11, -10500), {360}})},
        {"ORIGTERM LEVEL_PRINC 120 FOR 12 REGULAR", AMORT_MIXED, 0, cat({{30120}, rep(11, -30120), {360}})},
        {"REGULAR 100 FOR 2 REGULAR 100", AMORT_MIXED, 0, {100, -100, 102}},
        {"CONSTANT_PMT (1200 NO_NEGAM CUR_REMTERM 24)", AMORT_CONSTANT_PMT, 0, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.amort);
        CollatDeal deal;
        auto e = deal.line(kLine + " AMORT " + row.amort);
        ASSERT_FALSE(e.raised) << e.msg;
        const POOL_INFO *p = deal.pool(0);
        EXPECT_EQ(p->pi_amort_type, row.type);
        EXPECT_EQ(p->pi_noamort_mos, row.noamort);
        // Compared exactly as doubles: the entries are whole numbers, and AMORT_MIX_NONE is copied
        // from the same constant.
        EXPECT_EQ(mix_vector(p), row.vect);
    }
}

// IO_AMT is taken off before the rest of the clause is kept as text, so amort_text starts at NONE.
// It runs through the closing ";".
TEST(LoanAmort, RecordFields)
{
    CollatDeal deal;
    ASSERT_FALSE(deal.line(kLine + " AMORT IO_AMT 250 NONE FOR 12 POST_IO_CURPMT 0 REGULAR ;").raised);
    const CMO_PISERV_INFO *sp = deal.pool(0)->pi_servp;
    const AMORT_INFO *ai = sp->cmpiserv_amortinfop;
    ASSERT_NE(ai, nullptr);
    EXPECT_EQ(ai->amort_io_amt, 250.0);
    // The amount is held twice, as the number 250 and as an expression.
    EXPECT_NE(ai->amort_io_expr, nullptr);
    EXPECT_EQ(ai->amort_post_io_curpmt, PI_EXPLICIT_ZERO); // 0 is kept apart from "not given"
    EXPECT_EQ(ai->amort_post_io_in_cdi, 1);
    ASSERT_NE(ai->amort_text, nullptr);
    EXPECT_STREQ(ai->amort_text, "NONE FOR 12 POST_IO_CURPMT 0 REGULAR ;");

    CollatDeal freq;
    ASSERT_FALSE(freq.line(kLine + " AMORT LEVEL_PRINC (FREQ Q);").raised);
    // FREQ Q inside the parentheses is stored in months, a quarter being 3.
    EXPECT_EQ(freq.pool(0)->pi_servp->cmpiserv_amortinfop->amort_freq_mos, 3);

    // The line alone leaves the schedule missing when the pool is checked.
    CollatDeal follows;
    auto missing = follows.line(kLine + " AMORT SCHEDULE;");
    ASSERT_TRUE(missing.raised);
    EXPECT_NE(missing.msg.find("missing amort SCHEDULE for loan (L)"), std::string::npos) << missing.msg;
    // The amortisation type and the waiting flag are set while the line is read, before the pool
    // check raises. The pool is therefore still there to inspect after the error.
    EXPECT_EQ(follows.pool(0)->pi_amort_type, AMORT_SCHEDULE);
    EXPECT_TRUE(follows.pool(0)->pi_servp->cmpiserv_flags & PISERV_SCHED_FOLLOWS);
}

TEST(LoanAmort, Errors)
{
    // Several rows hold two AMORT clauses on one line, and their order decides the message. A
    // second plain type is a duplicate, and a FORMULA is refused after LEVEL_PRINC as coming too
    // late and after SCHEDULE as a forbidden pair.
    const std::string a = kLine + " AMORT ";
    expect_errors(
        {
            {a + "MIXED", "For deal  loan L incorrect syntax AMORT MIXED"},
            {a + "PCT_PER_ANNUM -5", "PCT_PER_ANNUM pct can't be negative"},
            {a + "REGULAR FOR 12 SCHEDULE", "For loan L AMORT with mixed types/terms does not allow \"SCHEDULE\""},
            {a + "LEVEL_PRINC; AMORT REGULAR", "For deal  loan L has duplicated AMORT types"},
            {a + "LEVEL_PRINC; AMORT FORMULA (1)", "For deal  loan L AMORT FORMULA should precede other AMORT types"},
            {a + "SCHEDULE; AMORT FORMULA (100)", "For deal  loan L can't have both AMORT SCHEDULE; and AMORT FORMULA"},
            {a + "SCHEDULE 7", "Referenced schedule \"7\" is not declared yet"},
            {a + "BOGUS", "Not a valid keyword"},
        },
        10);
}

// The symbol check answers through its double: an INDEX call sets the
// index flag, a forbidden name is reported with the formula's name.
TEST(LoanAmort, Formula)
{
    // The double's answer is shared by the whole test program, so it is saved here and put back
    // straight after the read, ahead of the first assertion that could leave the test early.
    testsupport::SymblCheckAnswer saved = testsupport::symbl_check_answer();
    testsupport::symbl_check_answer() = {true, 1, "FICO", 0};
    static const char *const forbidden[] = {"FICO", nullptr};
    CollatDeal deal;
    // With a checking level set and messages collected, the forbidden name is reported and the
    // line is still read to its end, so the formula's fields can be checked below.
    deal.set_level(10);
    deal.collect();
    // The list ends at its null entry. It is static so that the pointer stored in the deal
    // outlives the deal itself.
    deal.cmop->cmo_poolsym_expr_full_err_list = forbidden;
    auto e = deal.line(kLine + " AMORT FORMULA (100);");
    testsupport::symbl_check_answer() = saved;
    ASSERT_FALSE(e.raised) << e.msg;
    const CMO_PISERV_INFO *sp = deal.pool(0)->pi_servp;
    EXPECT_EQ(deal.pool(0)->pi_amort_type, AMORT_FORMULA);
    EXPECT_NE(sp->cmpiserv_expr_amort, nullptr);
    EXPECT_TRUE(sp->cmpiserv_flags & PISERV_HAS_FORMULAS);
    EXPECT_TRUE(sp->cmpiserv_flags & PISERV_USES_INDEX);
    EXPECT_STREQ(sp->cmpiserv_amortinfop->amort_formula_text, "(100)");
    ASSERT_EQ(deal.messages.size(), 1u);
    EXPECT_EQ(deal.messages[0], "LOAN(\"FICO\") should not be referred to in AMORT formula for loan L");
}

// The second clause is accepted with a message rather than an error, unlike the duplicate types in
// the Errors test above, because the first clause is only a NONE period with its ";".
TEST(LoanAmort, VectorAfterNoneIsModerate)
{
    CollatDeal deal;
    expect_message(deal, kLine + " AMORT NONE FOR 6 REGULAR ; AMORT REGULAR 100 FOR 2", 10,
                   "For deal  loan L has AMORT vector following AMORT NONE for n", CM_ERRLEVEL_MODERATE);
}

TEST(LoanAmort, PrefundExpansionPutsNoneMonthsFirst)
{
    CollatDeal deal;
    ASSERT_FALSE(deal.line(kLine + " AMORT LEVEL_PRINC 120 FOR 2 REGULAR").raised);
    POOL_INFO *p = deal.pool(0);
    // The term is set by hand to two months more than the raw age. That difference is the number
    // of NONE entries the expansion must put in front.
    p->pi_gtpm_term = p->pi_wala_raw + 2; // two months before the loan exists
    cm_expand_amort_mix_sched_for_prefund(deal.cmop, p, p->pi_servp);
    // The old entries move two places to the right with their values untouched: 30120 is not
    // raised to 30122, and the REGULAR stage still names month 360.
    const std::vector<double> want = {AMORT_MIX_NONE, AMORT_MIX_NONE, 30120, -30120, 360};
    EXPECT_EQ(mix_vector(p), want);
}

// ---- Loan schedules ----

namespace {

// Remaining term 3, age 10, balance 1000.
const std::string kShort = "M L WL 00 7 1 1000 0.5 0.5 3 3 13 AMORT SCHEDULE;";

// The vector is indexed by loan age. For a loan aged 10 the first payment is entry 11, and entry
// 13 is the last of the three.
const double *amort_sched(const CollatDeal &deal) { return deal.pool(0)->pi_servp->cmpiserv_amort_sched; }

} // namespace

// The plain amounts are stored as given, while BALANCE and FRACTION rows are first turned into
// payments. The two EXCESS_TO cases give four rows for three payments, a count that raises an
// error without EXCESS_TO. With BALLOON the fourth row's 0.5 goes to the last payment (0 + 500),
// and with SCALE_UP the 0.25 rows become 0.25 / 0.5 = 0.5 of the balance, or 500.
TEST(LoanSchedule, RowsTransformsAndTotal)
{
    struct Row {
        const char *text;
        std::vector<double> want; // entries 11, 12, 13
    } rows[] = {
        {"SCHEDULE AMORT\n100\n200\n700\n", {100, 200, 700}},
        // Balances become payments: 1000 - 900, 900 - 800, 800 - 0.
        {"SCHEDULE AMORT BALANCE\n900\n800\n0\n", {100, 100, 800}},
        // Fractions of the balance.
        {"SCHEDULE AMORT FRACTION\n0.25\n0.25\n0.5\n", {250, 250, 500}},
        // 999.50 passes the tolerance of 1.0; the 0.50 lands in the last entry.
        {"SCHEDULE AMORT\n500\n300\n199.5\n", {500, 300, 200}},
        // Rows beyond the last payment scale the others up: 1.0 / (1.0 - 0.5).
        {"SCHEDULE AMORT FRACTION EXCESS_TO SCALE_UP\n0.25\n0.25\n0\n0.5\n", {500, 500, 0}},
        {"SCHEDULE AMORT FRACTION EXCESS_TO BALLOON\n0.25\n0.25\n0\n0.5\n", {250, 250, 500}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        CollatDeal deal;
        auto e = deal.section(kShort + "\n" + row.text);
        ASSERT_FALSE(e.raised) << e.msg;
        const POOL_INFO *p = deal.pool(0);
        // The length is age plus remaining term, 10 + 3 = 13, whatever the number of rows.
        EXPECT_EQ(p->pi_servp->cmpiserv_amort_sched_n, 13);
        const double *v = amort_sched(deal);
        // The end iterator is exclusive, so v + 11 to v + 14 copies entries 11, 12 and 13.
        EXPECT_EQ(std::vector<double>(v + 11, v + 14), row.want);
    }
}

TEST(LoanSchedule, QuarterlyRowsFallOnPaymentAges)
{
    // Frequency 3 and remaining term 7: the first payment is 7 mod 3 = 1
    // month ahead, so the rows are at ages 11, 14 and 17.
    CollatDeal deal;
    auto e = deal.section("M L WL 00 7 1 1000 0.5 0.5 7 7 17 FREQ Q AMORT SCHEDULE;\nSCHEDULE AMORT\n100\n200\n700\n");
    ASSERT_FALSE(e.raised) << e.msg;
    const double *v = amort_sched(deal);
    EXPECT_EQ(v[11], 100);
    EXPECT_EQ(v[14], 200);
    EXPECT_EQ(v[17], 700);
    // The months between quarterly payments hold no amount, so three rows spread over seven months
    // still total 1000, the loan balance.
    EXPECT_EQ(v[12] + v[13] + v[15] + v[16], 0.0);
}

// Date rows: with the deal issued in 2005-01 (collateral day 1) and the
// loan aged 10, ages 11, 12 and 13 fall on 2005-02-01 .. 2005-04-01.
TEST(LoanSchedule, DateRows)
{
    CollatDeal deal;
    // The date rows are turned into ages by counting months from the issue date, which stands for
    // age 10. A row dated 20050201 is one month on and lands at age 11.
    deal.cmop->cmo_issue_date = deal.cmop->cmo_issue_cdu_date = 20050101;
    deal.cmop->cmo_coll_day = 1;
    auto e = deal.section(kShort + "\nSCHEDULE AMORT\n20050201 100\n20050301 200\n20050401 700\n");
    ASSERT_FALSE(e.raised) << e.msg;
    const double *v = amort_sched(deal);
    EXPECT_EQ(std::vector<double>(v + 11, v + 14), (std::vector<double>{100, 200, 700}));

    CollatDeal early;
    early.cmop->cmo_issue_date = early.cmop->cmo_issue_cdu_date = 20050101;
    early.cmop->cmo_coll_day = 1;
    // 20050101 is the issue month itself, one month before the first payment, so it has no entry
    // to go to and the read stops.
    e = early.section(kShort + "\nSCHEDULE AMORT\n20050101 100\n");
    ASSERT_TRUE(e.raised);
    EXPECT_NE(e.msg.find("amort SCHEDULE date (20050101) earlier than next paydate (20050201) for loan (L)"),
              std::string::npos)
        << e.msg;
}

// In a USER# deal the rows follow inline in the AMORT value, as ages and
// amounts, up to ";".
TEST(LoanSchedule, InlineRowsOfAUserInstrument)
{
    CollatDeal deal;
    deal.cmop->cmo_user_instr_line = 1;
    // Inline rows come as pairs of age and amount, so an age may be left out: 12 is missing here
    // and its entry stays 0. GROUP 0 after the ";" shows that the rest of the line is still read
    // as loan terms.
    auto e = deal.line("M L WL 00 7 1 1000 0.5 0.5 3 3 13 AMORT SCHEDULE 11 100 13 900; GROUP 0");
    ASSERT_FALSE(e.raised) << e.msg;
    const double *v = amort_sched(deal);
    EXPECT_EQ(std::vector<double>(v + 11, v + 14), (std::vector<double>{100, 0, 900}));

    CollatDeal follows;
    follows.cmop->cmo_user_instr_line = 1;
    // The same line in an ordinary deal leaves the schedule to follow in later records. A USER#
    // line has no later records to take it from, so the empty value gets a message of its own.
    e = follows.line("M L WL 00 7 1 1000 0.5 0.5 3 3 13 AMORT SCHEDULE;");
    ASSERT_TRUE(e.raised);
    EXPECT_NE(e.msg.find("For USER# instruments: actual schedule must follow after AMORT SCHEDULE "), std::string::npos)
        << e.msg;
}

// A USER# instrument whose age is not given counts its inline rows from
// age 30 when it carries a bond day count of its own, else from age 0.
// Remaining term 3: the rows at ages 31 and 33 fit only from age 30.
TEST(LoanSchedule, UserInstrumentWithoutAgeOnABondDayCount)
{
    struct Row {
        bool bond;
        const char *rows;
        int32_t length;
        int32_t first, last;
    };
    const Row rows[] = {{true, "31 100 33 900;", 33, 31, 33}, {false, "1 100 3 900;", 3, 1, 3}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.rows);
        CollatDeal deal;
        // The pool is first read as an ordinary loan with its age known. Age and type are then
        // overwritten and the USER# flag is set last, so that the schedule parser alone meets the
        // missing age.
        ASSERT_FALSE(deal.line("M L WL 00 7 1 1000 0.5 0.5 3 3 13 GROUP 0").raised);
        POOL_INFO *p = deal.pool(0);
        p->pi_wala = PI_NOT_SET_INT;
        p->pi_amort_type = AMORT_SCHEDULE;
        CMO_PISERV_INFO *sp = cm_pip_servp(deal.cmop, p);
        DAYCOUNT dc{};
        dc.daycount_method = 0;
        // Both rows carry a day count record and differ in this flag alone, so it is what moves
        // the starting age from 0 to 30.
        dc.daycount_bond = row.bond ? 1 : 0;
        sp->cmpiserv_daycountp = cm_cpymalloc_daycount(deal.cmop, &dc);
        deal.cmop->cmo_user_instr_line = 1;
        record(deal, row.rows);
        auto e = deal.trapped([&] { cm_pars_loan_schedule(deal.cmop, p, 1); });
        ASSERT_FALSE(e.raised) << e.msg;
        // The missing age is filled in with the starting age, which is the last row's age less the
        // remaining term: 33 - 3 = 30 with the bond flag and 3 - 3 = 0 without it.
        EXPECT_EQ(p->pi_wala, row.length - 3);
        ASSERT_EQ(sp->cmpiserv_amort_sched_n, row.length);
        EXPECT_EQ(sp->cmpiserv_amort_sched[row.first], 100.0);
        EXPECT_EQ(sp->cmpiserv_amort_sched[row.last], 900.0);
    }
}

TEST(LoanSchedule, RowsEndAtTheNextLine)
{
    CollatDeal deal;
    auto e = deal.section(kShort + "\nSCHEDULE AMORT\n500\n500\n0\n" + kLine + "\n");
    ASSERT_FALSE(e.raised) << e.msg;
    // The loan line both ends the schedule and opens a new pool. The two lines share the name L
    // but give no PHASE, so they stay two pools.
    EXPECT_EQ(deal.npools(), 2);
}

TEST(LoanSchedule, Errors)
{
    expect_errors(
        {
            {kShort + "\nSCHEDULE AMORT\n1\n2\n3\n4\n", "amort SCHEDULE too long, (4) passed remterm (3) for loan (L)"},
            {kLine + "\nSCHEDULE AMORT\n1\n", "amort SCHEDULE is not expected for loan (L)"},
            {kLine + " AMORT PMT_SCHEDULE 3\n", "Referenced schedule \"3\" is not declared yet"},
            {kShort + "\nSCHEDULE INTEREST BALANCE\n1\n", "interest SCHEDULE can not be BALANCE schedule"},
            {kShort + "\nSCHEDULE DEFERINT_REPAY FRACTION\n1\n",
             "DEFERINT_REPAY SCHEDULE only allowed on loans with DEFERINT feature"},
            // The INTEREST schedule would take the mixed amortisation's vector.
            {kLine + " AMORT LEVEL_PRINC FOR 12\nSCHEDULE INTEREST\n1\n",
             "For deal  loan L INTEREST SCHEDULE can't be combined with a mixed AMORT"},
            {"SCHEDULE AMORT\n1\n", "unexpected CDI/CDU collat info"},
            // Original term 1 below the remaining 3: age -2, rows before the loan's first month.
            {"M L WL 00 7 1 1000 0.5 0.5 3 3 1 AMORT SCHEDULE;\nSCHEDULE AMORT\n5\n",
             "amort SCHEDULE for loan (L) starts before the loan: age -2, remaining term 3"},
        },
        0);
}

// A loan keeps either an INTEREST schedule or a mixed amortisation: the
// two share one vector.
TEST(LoanSchedule, InterestScheduleRefusesALaterMixedAmort)
{
    CollatDeal deal;
    // The interest rows fill ages 11, 12 and 13 like amortisation rows, so the second value, 7.5,
    // is entry 12 and the length is 13.
    ASSERT_FALSE(deal.section("M L WL 00 7 1 1000 0.5 0.5 3 3 13\nSCHEDULE INTEREST\n7\n7.5\n8\n").raised);
    POOL_INFO *p = deal.pool(0);
    ASSERT_EQ(p->pi_servp->cmpiserv_amortinfop->amort_int_sched_n, 13);
    EXPECT_EQ(p->pi_servp->cmpiserv_amortinfop->amort_int_sched[12], 7.5);
    record(deal, "LEVEL_PRINC FOR 12");
    // The amortisation parser is called on a pool that already holds the interest schedule. The
    // Errors test above covers the opposite order, so the conflict is caught whichever comes
    // first.
    auto e = deal.trapped([&] { cm_pars_loan_amort(deal.cmop, p, 0, 1); });
    ASSERT_TRUE(e.raised);
    EXPECT_NE(e.msg.find("For deal  loan L INTEREST SCHEDULE can't be combined with a mixed AMORT"), std::string::npos);
}

TEST(LoanSchedule, MismatchAndEmptySchedulesAtModerate)
{
    CollatDeal deal;
    // The rows total 300 against a balance of 1000, far beyond the tolerance. At this level the
    // read goes on, and the missing 700 is added to the last payment: 100 + 700 = 800.
    expect_message(deal, kShort + "\nSCHEDULE AMORT\n100\n100\n100", 10,
                   "amort SCHEDULE total $300.00 does not match loan balance $1000.00 for loan (L)",
                   CM_ERRLEVEL_MODERATE);
    EXPECT_EQ(amort_sched(deal)[13], 800.0); // corrected to the balance

    // A schedule line without rows: the loan no longer waits for one.
    CollatDeal empty;
    empty.set_level(10);
    empty.collect();
    // The "!" record ends the schedule before a single row is read. The loan must then stop
    // waiting for one, or the pool check would raise the missing-schedule error shown in
    // RecordFields.
    ASSERT_FALSE(empty.section(kShort + "\nSCHEDULE AMORT\n!TRANCHE \"A\"\n").raised);
    ASSERT_FALSE(empty.messages.empty());
    EXPECT_EQ(empty.messages[0], "Asset L, schedule \"amort\" has no schedule values");
    EXPECT_FALSE(empty.pool(0)->pi_servp->cmpiserv_flags & PISERV_SCHED_FOLLOWS);
}

// A loan term's keyword is taken as a whole word; a miss leaves the cursor
// past the blanks before the word, a longer word where it was.
TEST(LoanTermKeywords, WholeWordProbe)
{
    // The offset expected in "after" counts from the start of the text. A hit stops right behind
    // the word, so two blanks and SERV give 6, and the blank that follows is left unread. SERVX
    // puts the cursor back to 0 even though its first four letters match.
    struct Row {
        const char *text;
        bool hit;
        long after;
    };
    const Row rows[] = {
        {"  SERV 1", true, 6}, {"  SERVX", false, 0}, {"  BOND", false, 2}, {"BOND", false, 0},
        {" \tSERV", true, 6},  {"  ", false, 2},       {"  \tBOND", false, 3},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        CollatDeal deal;
        // The cursor needs writable characters, so the literal is copied into a string of its own.
        std::string text = r.text;
        cmopars_cursor(deal.cmop) = text.data();
        EXPECT_EQ(loanterm::maybe_kw(deal.cmop, "SERV"), r.hit);
        EXPECT_EQ(cmopars_cursor(deal.cmop) - text.data(), r.after);
    }
}

TEST(LoanSchedule, DeferintFractionsOfWhatRemains)
{
    // Entry 0 is unused and the count passed is that of the entries from 1 on.
    double v[] = {0, 0.5, 0.5};
    loanterm::deferint_remaining_fractions(v, 2);
    EXPECT_EQ(v[1], 0.5); // 0.5 of 1.0
    EXPECT_EQ(v[2], 1.0); // 0.5 of 0.5
    double none[] = {0, 0.0, 0.0};
    loanterm::deferint_remaining_fractions(none, 2);
    // With nothing given at all, the first entry becomes 1.0, which means the whole amount is
    // repaid at the first repayment.
    EXPECT_EQ(none[1], 1.0);
}

// A DEFERINT_REPAY schedule fills the DEFERINT record's fractions by loan
// age, as fractions of what remains; rows start at the first repayment.
TEST(LoanSchedule, DeferintRepaySchedule)
{
    const std::string loan = "M L WL 00 7 1 1000 0.5 0.5 3 3 13 DEFERINT ( CURAMT 10 REPAY SCHEDULE";
    CollatDeal deal;
    auto e = deal.section(loan + " )\nSCHEDULE DEFERINT_REPAY FRACTION\n0.5\n0.5\n");
    ASSERT_FALSE(e.raised) << e.msg;
    const auto *d = (const PI_DEFERINT *)deal.pool(0)->pi_servp->cmpiserv_deferintp;
    // Age 10, monthly: rows at ages 11 and 12; 0.5 of the whole, then all
    // of what remains.
    ASSERT_EQ(d->deferint_n_fracs, 12);
    // The rows are fractions of the original deferred amount, but the record holds fractions of
    // what is left. The second 0.5 is all of the remaining 0.5, hence 1.0.
    EXPECT_DOUBLE_EQ(d->deferint_fracs[11], 0.5);
    EXPECT_DOUBLE_EQ(d->deferint_fracs[12], 1.0);

    // The first repayment two months on moves the first row to age 12.
    CollatDeal later;
    e = later.section(loan + " NEXT_REPAY_DATE 2 )\nSCHEDULE DEFERINT_REPAY FRACTION\n0.25\n0.75\n");
    ASSERT_FALSE(e.raised) << e.msg;
    d = (const PI_DEFERINT *)later.pool(0)->pi_servp->cmpiserv_deferintp;
    // One month is skipped and two rows follow: 10 + 1 + 2 = 13 entries, with the skipped age 11
    // held at 0. The second row is 0.75 of a remaining 0.75, so it becomes 1.0.
    ASSERT_EQ(d->deferint_n_fracs, 13);
    EXPECT_EQ(d->deferint_fracs[11], 0.0);
    EXPECT_DOUBLE_EQ(d->deferint_fracs[12], 0.25);
    EXPECT_DOUBLE_EQ(d->deferint_fracs[13], 1.0);

    CollatDeal word;
    // Without FRACTION the same schedule is refused.
    e = word.section(loan + " )\nSCHEDULE DEFERINT_REPAY\n0.5\n");
    ASSERT_TRUE(e.raised);
}

// ---- Yield maintenance ----

namespace {

// Age 0: the horizons are n - 1.
const std::string kNew = "M L WL 00 7 1 100 0.5 0.5 360 360 360";

const YM *ym(const CollatDeal &deal) { return (const YM *)deal.pool(0)->pi_ymp; }

} // namespace

// Entry 0 repeats the first stage, so a stage FOR 24 at the start covers 25 entries, 0 to 24.
// LOCKOUT FOR 24 YM FOR 36 NONE is then 25 + 36 entries and a final one at index 61, which is the
// ym_nflags value. A schedule that ends open has a group horizon of n - 1 = 60 months; one whose
// last stage still carries a penalty or lockout gets 1200.
TEST(YieldMaint, PenaltySchedules)
{
    struct Row {
        const char *flags;
        int n;
        std::vector<int> kinds;    // entries 0 .. n, run-length written below
        std::vector<double> points; // empty: the shared zero vector
        // LOCKOUT and DEFEASANCE hold this back until their stage is over, while yield maintenance
        // and point penalties do not: YM FOR 12 gives 1, DEFEASANCE FOR 12 gives 13. A schedule
        // that ends in LOCKOUT gives 0.
        int open_from;
        int horizon;
    };
    // Takes pairs of count and kind in that order, so {25, 2} is twenty-five entries of kind 2.
    auto kinds = [](std::initializer_list<std::pair<int, int>> runs) {
        std::vector<int> v;
        for (auto [count, kind] : runs) v.insert(v.end(), (size_t)count, kind);
        return v;
    };
    const Row rows[] = {
        {"LOCKOUT FOR 24 YM FOR 36 NONE", 61, kinds({{25, 2}, {36, 8}, {1, 0}}), {}, 25, 60},
        {"YM FOR 12 NONE", 13, kinds({{13, 8}, {1, 0}}), {}, 1, 12},
        {"DEFEASANCE FOR 12 NONE", 13, kinds({{13, 3}, {1, 0}}), {}, 13, 12},
        {"MAX_YM_OR_1", 1, kinds({{2, 44}}), {1, 1}, 1, 1200},
        {"5 FOR 12 4 FOR 12 0", 25, kinds({{25, 4}, {1, 0}}),
         cat({rep(13, 5), rep(12, 4), {0}}), 1, 24},
        {"NONE FOR 12 LOCKOUT", 13, kinds({{13, 0}, {1, 2}}), {}, 0, 1200},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.flags);
        CollatDeal deal;
        // Yield-maintenance kinds need a YM formula once the pool is completed.
        const bool needs_formula = std::any_of(row.kinds.begin(), row.kinds.end(),
                                               [](int k) { return k == 8 || k == 9 || k == 44 || k == 76; });
        // The ";" closes the flag list, which keeps YM_FORMULA from being read as one more stage.
        auto e = deal.line(kNew + " YM_FLAG " + row.flags + (needs_formula ? "; YM_FORMULA (2);" : ""));
        ASSERT_FALSE(e.raised) << e.msg;
        const YM *y = ym(deal);
        ASSERT_NE(y, nullptr);
        ASSERT_EQ(y->ym_nflags, row.n);
        EXPECT_EQ(std::vector<int>(y->ym_vflags, y->ym_vflags + row.n + 1), row.kinds);
        if (row.points.empty()) {
            // The address is compared, not the contents. Loans without point penalties refer to
            // one shared vector of zeros, which must therefore not be written to or released
            // through a loan.
            EXPECT_EQ(y->ym_vpoints, CMO_ZEROVECT);
        } else {
            EXPECT_EQ(std::vector<double>(y->ym_vpoints, y->ym_vpoints + row.n + 1), row.points);
        }
        EXPECT_EQ(y->ym_open_from, row.open_from);
        EXPECT_EQ(deal.cmop->cmo_vgroupp[0]->group_ym_nmonths, row.horizon);
        EXPECT_EQ(deal.cmop->cmo_deal_has_prepay_penalties, 1);
    }
}

TEST(YieldMaint, KindsOfValues)
{
    // Zero means open and a positive value is a point penalty of kind 4. A negative value names
    // its kind: small ones directly, with the fraction cut off (-2.7 gives 2), larger ones as kind
    // times 1000 plus points, so -44001 is kind 44 with 1 point and -5007 is kind 5 with 7.
    struct Row {
        double v;
        int kind;
        double points;
    } rows[] = {{0, 0, 0},         {-2, 2, 0},       {-3, 3, 0},     {-8, 8, 0},     {-128, 128, 0},
                {2.5, 4, 2.5},     {-44001, 44, 1},  {-76002, 76, 2}, {-5007, 5, 7}, {-2.7, 2, 0},
                {-9000, -1, 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.v);
        // Starting from -1 shows that the function writes the points even when they are 0. They
        // are not looked at for the refused value -9000, whose kind is -1.
        double points = -1;
        EXPECT_EQ(cm_ym_kind_of_value(row.v, &points), row.kind);
        if (row.kind >= 0) {
            EXPECT_EQ(points, row.points);
        }
    }
    // With the option 2 only RULE78 is restricted: the mask is 2 ^ 0x82.
    const int32_t k[] = {2, 2, 0, 128, 0};
    // The answer is the entry after the last one whose kind meets the mask. Here 128 at entry 3
    // meets both masks, so both calls give 4, although entry 2 is already open.
    EXPECT_EQ(cm_ym_open_from(k, 4, 0x82), 4);
    EXPECT_EQ(cm_ym_open_from(k, 4, 2 ^ 0x82), 4);
    const int32_t lock_then_open[] = {2, 2, 0, 0};
    // Kind 2 does not meet the mask 0x80, so nothing restricts this loan and it counts as open
    // from entry 1.
    EXPECT_EQ(cm_ym_open_from(lock_then_open, 3, 2 ^ 0x82), 1);
}

TEST(YieldMaint, ModerateMessagesAndFormulas)
{
    CollatDeal deal;
    deal.set_level(10);
    deal.collect();
    ASSERT_FALSE(deal.line(kNew + " YM_FLAG -0.5 FOR 2 NONE; YM_FLAG NONE").raised);
    // Entries 0, 1 and 2, then the second schedule.
    ASSERT_EQ(deal.messages.size(), 4u);
    EXPECT_EQ(deal.messages[0], "Prepay penalty has negative value -50.000000.  Should be positive. ");
    EXPECT_EQ(deal.messages[3], "For deal  loan L YM_FLAG/PREPAY_FLAG defined twice ");

    CollatDeal f;
    ASSERT_FALSE(f.line(kNew + " PREPAY_LIMIT AMOUNT (1000); YM_FORMULA (2);").raised);
    // The kind of limit picks the slot: AMOUNT fills slot 1 and leaves slot 0 null.
    EXPECT_NE(ym(f)->ym_expr_limit[1], nullptr);
    EXPECT_EQ(ym(f)->ym_expr_limit[0], nullptr);
    EXPECT_NE(ym(f)->ym_expr_formula, nullptr);

    // Penalty formulas are checked against the loan symbols from
    // PREPAYPENALTY on; a list without it checks nothing.
    testsupport::SymblCheckAnswer saved = testsupport::symbl_check_answer();
    // Both deals get the same answer from the double, so the difference in their messages comes
    // from the two symbol lists alone.
    testsupport::symbl_check_answer() = {true, 0, "PREPAYPENALTY", 0};
    static const char *const with[] = {"NETRATE", "PREPAYPENALTY", "YM", nullptr};
    static const char *const without[] = {"NETRATE", nullptr};
    CollatDeal refs, none;
    for (CollatDeal *d : {&refs, &none}) {
        d->set_level(10);
        d->collect();
    }
    refs.cmop->cmo_poolsym_expr_full_err_list = with;
    none.cmop->cmo_poolsym_expr_full_err_list = without;
    ASSERT_FALSE(refs.line(kNew + " YM_FORMULA (2);").raised);
    ASSERT_FALSE(none.line(kNew + " YM_FORMULA (2);").raised);
    testsupport::symbl_check_answer() = saved;
    EXPECT_TRUE(none.messages.empty());
    ASSERT_EQ(refs.messages.size(), 1u);
    EXPECT_EQ(refs.messages[0], "LOAN(\"PREPAYPENALTY\") should not be referred to in YM_FORMULA formula for loan L");

    CollatDeal bad;
    auto e = bad.line(kNew + " PREPAY_LIMIT TOTAL (1);");
    ASSERT_TRUE(e.raised);
    EXPECT_NE(e.msg.find("Not a valid keyword"), std::string::npos) << e.msg;
}

// ---- Coupon, step-ups, phases, balloon extensions, loan status ----

TEST(LoanTerms, CouponTwiceAndTolerance)
{
    // Both WAC values follow a coupon already given on the line. The last one stands in spite of
    // the serious message, as the final coupon shows.
    CollatDeal deal;
    expect_message(deal, kLine + " WAC 7 WAC 8", 1,
                   "COUPON set too late or twice. If referred in the preceding formula, use INIT there",
                   CM_ERRLEVEL_SERIOUS);
    // WAC gives the gross coupon: the completion takes the fee off (8 - 0.5).
    EXPECT_EQ(deal.pool(0)->pi_coupon, 7.5);

    CollatDeal tol;
    // The limit applies to the coupon as read, 15 against 12, and the message names the pool and
    // both figures.
    tol.cmop->cmo_tolerance_default[TOL_COLLAT_WAC] = 12;
    auto e = tol.line("M L WL 00 15 1 100 0.5 0.5 300 300 360");
    ASSERT_TRUE(e.raised);
    EXPECT_EQ(e.msg, "Pool L's coupon (15.000000) exceeds tolerance (12.000000).  To override this error message, set "
                     "TOLERANCE COLLAT_WAC value");
}

TEST(LoanTerms, ComponentLoans)
{
    const std::string line = "M L WL 00 COMPONENT 1 100 0.5 0.5 300 300 360";
    CollatDeal plain;
    auto e = plain.line(line);
    ASSERT_TRUE(e.raised);
    EXPECT_EQ(e.msg, "Component loan only works in commercial deals");

    CollatDeal commercial;
    // The same line is accepted once these two settings mark the deal as commercial, so they must
    // be in place before it is read.
    commercial.cmop->cmo_category = 2;
    commercial.cmop->cmo_abs_type = 9;
    ASSERT_FALSE(commercial.line(line).raised);
    EXPECT_EQ(commercial.pool(0)->pi_component, 1);
    // The line has the word COMPONENT where the coupon stands, and the field gets 99.0 instead of
    // a rate.
    EXPECT_EQ(commercial.pool(0)->pi_coupon, 99.0);
    EXPECT_EQ(commercial.cmop->cmo_has_component_loans, 1);
    EXPECT_EQ(commercial.cmop->cmo_has_special_collat, 1);
}

TEST(LoanTerms, StepUps)
{
    CollatDeal deal;
    deal.set_level(1);
    deal.collect();
    POOL_INFO pool{};
    pool.pi_origterm = 360;
    STEPUP_INFO s{};
    // A step is an increment, an optional SERV fee and a month. Month 12 after 24 breaks the order
    // and 400 passes the original term of 360, which gives one message each, yet the three steps
    // are kept as written.
    record(deal, "0.5 24 NEXTSTEP 0.5 12 NEXTSTEP 0.25 SERV 0.1 400");
    ASSERT_FALSE(deal.trapped([&] { cm_pars_stepup_info(deal.cmop, &pool, &s); }).raised);
    const std::vector<std::string> want = {"STEPUP month must increase monotonically",
                                           "STEPUP term 400 can't exceed loan's ORIG TERM 360"};
    EXPECT_EQ(deal.messages, want);
    ASSERT_EQ(s.stepup_nsteps, 3);
    EXPECT_EQ(s.stepup_vmonths[2], 400);
    ASSERT_NE(s.stepup_vserv, nullptr);
    // The fee vector exists because one step gives SERV, and it is indexed by step like the
    // months.
    EXPECT_EQ(s.stepup_vserv[2], 0.1);
    // The release function takes the address of a pointer to an allocated record, so the local
    // record is moved into one first. The copy is shallow: its vectors now belong to *sp, and s
    // must not be used to release them again.
    STEPUP_INFO *sp = (STEPUP_INFO *)norvasys_sizemalloc_exact(sizeof s, &deal.cmop->cmo_sys, nullptr);
    *sp = s;
    cm_free_stepup_info(deal.cmop, &sp);

    // A 51st step is dropped with the limit message; no SERV, no vector.
    CollatDeal many;
    many.set_level(1);
    many.collect();
    std::string text;
    // The months run 1, 2, 3 up to 51, rising and within the term of 360, so the step limit is the
    // one rule this text can break.
    for (int i = 1; i <= 51; ++i) text += (i > 1 ? " NEXTSTEP 0.1 " : "0.1 ") + std::to_string(i);
    record(many, text);
    STEPUP_INFO *m = (STEPUP_INFO *)norvasys_sizemalloc_exact(sizeof s, &many.cmop->cmo_sys, nullptr);
    ASSERT_FALSE(many.trapped([&] { cm_pars_stepup_info(many.cmop, &pool, m); }).raised);
    EXPECT_EQ(m->stepup_nsteps, 50);
    EXPECT_EQ(m->stepup_vserv, nullptr);
    ASSERT_EQ(many.messages.size(), 1u);
    EXPECT_EQ(many.messages[0], "STEPUP loans are currently limited to 50 steps");
    EXPECT_EQ(many.levels[0], CM_ERRLEVEL_SERIOUS);
    cm_free_stepup_info(many.cmop, &m);

    CollatDeal tol;
    tol.cmop->cmo_tolerance_default[TOL_COLLAT_WAC] = 12;
    // The increment by itself is held against the coupon tolerance. The pool name in the message
    // is blank because the pool is a zeroed local record.
    record(tol, "15 24");
    auto e = tol.trapped([&] {
        STEPUP_INFO t{};
        cm_pars_stepup_info(tol.cmop, &pool, &t);
    });
    ASSERT_TRUE(e.raised);
    EXPECT_NE(e.msg.find("Pool 's STEPUP increment (15.000000) exceeds tolerance (12.000000)"), std::string::npos)
        << e.msg;
}

// Declares the deal's phases NORM, HYPER and EXINT (numbers 0, 1, 2), as
// DEFINE PHASE would.
void declare_phases(CollatDeal &deal)
{
    record(deal, "\"NORM\" \"HYPER\" \"EXINT\"");
    ASSERT_FALSE(deal.trapped([&] {
        // One call reads one quoted name and the phase numbers follow the order of the calls, so
        // the names in the record must stay in this order for the tests that expect 0 and 1.
        for (int i = 0; i < 3; i++) cm_pars_phase_name(deal.cmop, 1);
    }).raised);
}

TEST(LoanTerms, TwoPhaseLinesMakeOneLoan)
{
    CollatDeal deal;
    declare_phases(deal);
    // Read through section() because the averaging of phases happens after the last line of the
    // section. The second line carries the same loan name and adds a phase to the first pool
    // instead of a new pool.
    auto e = deal.section("M L WL 00 PHASE \"NORM\" 7 1 100 0.5 0.5 300 300 360\n"
                          "M L WL 00 PHASE \"HYPER\" 9 1 100 0.5 0.5 300 300 360\n");
    // After its lines the section makes the loan the balance-weighted
    // average of its phases: equal balances and fees, coupons 7 and 9.
    ASSERT_FALSE(e.raised) << e.msg;
    ASSERT_EQ(deal.npools(), 1);
    const POOL_INFO *mainp = deal.pool(0);
    ASSERT_NE(mainp->pi_servp, nullptr);
    const PI_PHASE *first = mainp->pi_servp->cmpiserv_phasep;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->phase_nextp, nullptr);
    EXPECT_EQ(first->phase_nextp->phase_nextp, nullptr);
    EXPECT_EQ(first->phase_no, 0);
    EXPECT_EQ(first->phase_nextp->phase_no, 1);
    // The averaging writes to the main pool and leaves the phases with their own coupons, 7 and 9,
    // while the main pool moves to (7 + 9) / 2 = 8.
    EXPECT_EQ(first->phase_pool.pi_coupon, 7.0);
    EXPECT_EQ(first->phase_nextp->phase_pool.pi_coupon, 9.0);
    EXPECT_STREQ(first->phase_pool.pi_type, "NORM");
    // A phase has a pool record and a service record of its own, and the latter points back to the
    // loan's main pool.
    EXPECT_EQ(first->phase_pool.pi_servp->cmpiserv_main_pip, mainp);
    EXPECT_EQ(deal.cmop->cmo_has_phase_loans, 1);
    EXPECT_NEAR(mainp->pi_coupon, 8.0, 1e-12);
    EXPECT_EQ(mainp->pi_servfee, first->phase_pool.pi_servfee);
    EXPECT_EQ(mainp->pi_remterm, 300);
    EXPECT_STREQ(cm_pip_name(mainp), "L"); // the loan keeps its number
}

// tests/data/phase: one loan read as two phases of 600,000 and 400,000 at
// 5.0 and 7.0 holds the balance-weighted figures of expected.py.
TEST(LoanTerms, LoanOfPhasesHoldsTheirWeightedAverage)
{
    const std::string dir = std::string(TEST_DATA_DIR) + "/phase/";
    std::ifstream lines(dir + "collat.txt"), figures(dir + "expected.txt");
    ASSERT_TRUE(lines && figures);
    std::stringstream text;
    text << lines.rdbuf();
    std::map<std::string, double> want;
    // The figures file is read as pairs of a name and a number.
    for (std::string k; figures >> k;) figures >> want[k];
    // Looking up a missing name in the map would quietly add it with the value 0. Checking for 11
    // entries catches a short file before the comparisons. The weights are 600,000 and 400,000
    // over 1,000,000, so 5.0 and 7.0 average to 0.6 * 5.0 + 0.4 * 7.0 = 5.8.
    ASSERT_EQ(want.size(), 11u);
    CollatDeal deal;
    declare_phases(deal);
    auto e = deal.section(text.str());
    ASSERT_FALSE(e.raised) << e.msg;
    ASSERT_EQ(deal.npools(), 1);
    const POOL_INFO *p = deal.pool(0);
    EXPECT_STREQ(cm_pip_name(p), "LOAN1");
    EXPECT_NEAR(p->pi_curbal, want["curbal"], 1e-6);
    EXPECT_NEAR(p->pi_origbal, want["origbal"], 1e-6);
    EXPECT_NEAR(p->pi_factors[0], want["factor"], 1e-12);
    EXPECT_NEAR(p->pi_servfee, want["servfee"], 1e-12);
    EXPECT_NEAR(p->pi_bv_servfee, want["bv_servfee"], 1e-12);
    EXPECT_NEAR(p->pi_coupon, want["coupon"], 1e-12);
    // Terms and ages are whole months, so they are converted back from double and compared
    // exactly.
    EXPECT_EQ(p->pi_remterm, (int)want["remterm"]);
    EXPECT_EQ(p->pi_bv_remterm, (int)want["bv_remterm"]);
    EXPECT_EQ(p->pi_origterm, (int)want["origterm"]);
    EXPECT_EQ(p->pi_wala, (int)want["wala"]);
    EXPECT_EQ(p->pi_wala_raw, (int)want["wala_raw"]);
}

// The phases of a loan with a long name share the main pool's name, loan
// attributes and penalty record; each is released once.
TEST(LoanTerms, PhasesShareTheMainPoolsRecords)
{
    CollatDeal deal;
    declare_phases(deal);
    deal.set_level(1);
    deal.collect();
    const std::string id = "A_LOAN_ID_LONGER_THAN_TWENTY";
    // Both lines give YM_FLAG. Since there is one penalty record for the loan, the second
    // definition is reported, and with messages collected the read goes on to the averaging.
    auto e = deal.section("M " + id + " WL 00 PHASE \"NORM\" 7 1 100 0.5 0.5 300 300 360 YM_FLAG YM FOR 12 NONE; YM_FORMULA (2);\n" +
                          "M " + id + " WL 00 PHASE \"EXINT\" 7 1 100 0.5 0.5 300 300 360 STATE NY YM_FLAG NONE\n");
    ASSERT_FALSE(e.raised) << e.msg; // messages are collected
    ASSERT_EQ(deal.npools(), 1);
    const POOL_INFO *mainp = deal.pool(0);
    const PI_PHASE *first = mainp->pi_servp->cmpiserv_phasep;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->phase_nextp, nullptr);
    // Equal addresses mean that a single record is shared. Releasing it through a phase as well as
    // through the main pool would free it twice.
    EXPECT_EQ(first->phase_pool.pi_ymp, mainp->pi_ymp);
    EXPECT_EQ(first->phase_nextp->phase_pool.pi_ymp, mainp->pi_ymp);
    EXPECT_STREQ(mainp->pi_state, "NY"); // STATE of a phase goes to its main pool
    EXPECT_STREQ(cm_pip_name(&first->phase_pool), id.c_str());
    ASSERT_EQ(deal.messages.size(), 1u);
    EXPECT_EQ(deal.messages[0], "For deal  loan " + id +
                                    "  prepayment penalty or restriction is defined in more than one loan phase.");
    // The averaged loan keeps the penalty record its phases share.
    EXPECT_NE(mainp->pi_ymp, nullptr);
}

TEST(LoanTerms, PhasevalRoomIsBounded)
{
    CollatDeal deal;
    PI_PHASE ph{};
    // The phase is marked as full before the call, so the very next value must be refused rather
    // than stored past the end of the array.
    ph.phase_nvals = CMO_MAX_PHASEVALS;
    record(deal, "PHASEVAL(#X) := 1;");
    auto e = deal.trapped([&] { cm_pars_phaseval(deal.cmop, &ph, cmopars_cursor(deal.cmop)); });
    ASSERT_TRUE(e.raised);
    EXPECT_NE(e.msg.find("more than 22 PHASEVAL values in one phase"), std::string::npos) << e.msg;
}

TEST(LoanTerms, BalloonExtensionsAndLoanStatus)
{
    BALLOONEXT ext[2] = {};
    // This marker in the neighbouring element shows that reading extension 0 leaves extension 1
    // alone. The second read, with index 1, then fills it.
    ext[1].balloonext_nmonths = 77;
    CollatDeal deal;
    record(deal, "12 0.5 DEFAULT EXTFEE_PCT 1 NOLAG");
    ASSERT_FALSE(deal.trapped([&] { cm_pars_loan_balloonext(deal.cmop, nullptr, 0, ext); }).raised);
    EXPECT_EQ(ext[0].balloonext_nmonths, 12);
    EXPECT_EQ(ext[0].balloonext_coupon_stepup, 0.5);
    // DEFAULT is kept as 99 rather than as an amortisation type. Below, values missing from the
    // text get defaults: 100.0 percent extended and -1 matured months.
    EXPECT_EQ(ext[0].balloonext_amort_type, 99);
    EXPECT_EQ(ext[0].balloonext_fee_pct, 1.0);
    EXPECT_EQ(ext[0].balloonext_fee_apply, 1);
    EXPECT_EQ(ext[0].balloonext_pct_extend, 100.0);
    EXPECT_EQ(ext[0].balloonext_matured_nmonths, -1);
    EXPECT_EQ(ext[1].balloonext_nmonths, 77);

    CollatDeal typed;
    record(typed, "6 0 LEVEL_PRINC");
    ASSERT_FALSE(typed.trapped([&] { cm_pars_loan_balloonext(typed.cmop, nullptr, 1, ext); }).raised);
    EXPECT_EQ(ext[1].balloonext_amort_type, AMORT_LEVEL_PRINC);

    LOANSTAT_SLOT slot;
    // Filling the slot with a non-zero pattern proves that the zeros seen after NA were written by
    // the reader and were not there before.
    memset(&slot, 0x5a, sizeof slot);
    CollatDeal na;
    record(na, "NA");
    ASSERT_FALSE(na.trapped([&] { cm_read_loanstat_fields(na.cmop, &slot, 6); }).raised);
    EXPECT_EQ(slot.lss_set, 0);
    EXPECT_EQ(slot.lss_loss_balance, 0.0);

    CollatDeal nine;
    // With nine fields the seventh number, 90, is the loss balance, separate from the balance of
    // 100. The last two are consumed without being checked here.
    record(nine, "1 2 100 50 3 0.5 90 7 8");
    ASSERT_FALSE(nine.trapped([&] { cm_read_loanstat_fields(nine.cmop, &slot, 9); }).raised);
    EXPECT_EQ(slot.lss_value, 2);
    EXPECT_EQ(slot.lss_balance, 100.0);
    EXPECT_EQ(slot.lss_loss_balance, 90.0);
    EXPECT_FALSE(pars_data_remains(nine.cmop)); // the two extra numbers were read

    POOL_INFO p{};
    p.pi_origbal = 1000;
    p.pi_factors[0] = PI_NOT_SET_DBL;
    // The slot still holds 100 and 90 from the read above. Both are replaced by original balance
    // times factor, 1000 * 1.0.
    cm_set_loanstat_fields(&p, &slot, 4);
    EXPECT_EQ(slot.lss_balance, 1000.0); // an unset factor counts as 1.0
    EXPECT_EQ(slot.lss_loss_balance, 1000.0);
}

// A LOANSTAT balance may be a formula of #DEAL_WITH_ACTLOANSTAT: evaluated
// with the variable at 0 for the balance (1000 - 0 = 1000) and at 1 for the
// loss balance (1000 - 100 = 900); the variable is back at 0 afterwards.
TEST(LoanTerms, LoanStatusBalanceFormula)
{
    testsupport::FormulaDeal deal;
    deal.set_record("#DEAL_WITH_ACTLOANSTAT");
    ASSERT_EQ(deal.trapped([&] { cm_pars_define_varnames(deal.cmop); }), 0);
    const char name[] = "#DEAL_WITH_ACTLOANSTAT";
    ASSERT_TRUE(cm_has_definedvar(deal.cmop, name));
    SYMVAR_INFO *symp =
        cm_symvar_entry(deal.cmop, norvasys_hash_lookup(name, (int)strlen(name), deal.cmop->cmo_definevar_hash));
    ASSERT_NE(symp, nullptr);
    // A value other than 0 and 1 shows that the reader sets the variable itself: left at 7 the
    // balance would come out as 1000 - 700 = 300. It also shows that the variable ends at 0 and
    // does not go back to its earlier value.
    symp->symvar_value = 7.0;
    LOANSTAT_SLOT slot{};
    deal.set_record("1 2 (1000 - 100 * #DEAL_WITH_ACTLOANSTAT) 50 3 0.5");
    ASSERT_EQ(deal.trapped([&] { cm_read_loanstat_fields(deal.cmop, &slot, 6); }), 0) << deal.msg();
    EXPECT_EQ(slot.lss_balance, 1000.0);
    EXPECT_EQ(slot.lss_loss_balance, 900.0);
    EXPECT_EQ(symp->symvar_value, 0.0);
}

TEST(LoanTerms, AddonFeeMovesBetweenCouponAndFee)
{
    POOL_INFO p{};
    p.pi_coupon = 7.0;
    p.pi_servfee = PI_NOT_SET_DBL;
    p.pi_bv_servfee = 0.5;
    // The calculator's work record carries a copy of the fee that moves too.
    static MB_WORK work{};
    work.w_servrate = 0.5;
    p.pi_mb_workp = &work;
    // Direction 0 moves the add-on from the coupon to the fees: 7.0 - 0.25 = 6.75, and 0.5 + 0.25
    // = 0.75. The servicing fee is not set yet and counts as 0, so it becomes 0.25.
    cm_pars_adjust_pi_addonfee(nullptr, &p, 0, 0.25);
    EXPECT_EQ(p.pi_coupon, 6.75);
    EXPECT_EQ(p.pi_servfee, 0.25);
    EXPECT_EQ(p.pi_bv_servfee, 0.75);
    EXPECT_EQ(work.w_servrate, 0.75);
    cm_pars_adjust_pi_addonfee(nullptr, &p, 1, 0.25);
    EXPECT_EQ(p.pi_coupon, 7.0);
    // Direction 1 undoes the move, but the fee ends as a real 0.0 and not as the "not set" mark it
    // started with.
    EXPECT_EQ(p.pi_servfee, 0.0);
    EXPECT_EQ(p.pi_bv_servfee, 0.5);
    EXPECT_EQ(work.w_servrate, 0.5);
    p.pi_mb_workp = nullptr;
}

// ---- Identity and location ----

TEST(LoanIdentity, CusipAndCommercialName)
{
    CollatDeal deal;
    ASSERT_FALSE(deal.line("M 123456 CUSIP 31358ABC1 \"Main St Mall\" WL 00 7 1 100 0.5 0.5 300 300 360").raised);
    const POOL_INFO *p = deal.pool(0);
    EXPECT_STREQ(p->pi_pnum, "123456");
    // One buffer holds both numbers: six characters, a null at index 6, "@" at index 7 and the
    // CUSIP from index 8. Reading pi_pnum as a string therefore stops at the pool number.
    EXPECT_EQ(p->pi_pnum[7], '@');
    EXPECT_STREQ(p->pi_pnum + 8, "31358ABC1");
    ASSERT_NE(p->pi_loanattrp, nullptr);
    EXPECT_STREQ(p->pi_loanattrp->loanattr_comm_name, "Main St Mall");

    CollatDeal seven;
    expect_message(seven, "M 1234567 CUSIP 31358ABC1 WL 00 7 1 100 0.5 0.5 300 300 360", 1,
                   "For deal  pool 1234567 CUSIP allowed only for 6 char pool number ", CM_ERRLEVEL_SERIOUS);
    // Seven characters use indexes 0 to 6 and push the null to 7, where the "@" would go. The
    // CUSIP is reported and not stored, while the loan itself is kept.
    EXPECT_EQ(seven.pool(0)->pi_pnum[8], '\0');
}

TEST(LoanIdentity, StateZipAndAge)
{
    CollatDeal deal;
    ASSERT_FALSE(deal.line(kLine + " STATE CA 90210").raised);
    EXPECT_STREQ(deal.pool(0)->pi_state, "CA");
    EXPECT_STREQ(deal.pool(0)->pi_zip, "90210");

    // The length of a state or zip is a hard error. Letters in a zip of the right length, further
    // down, are just a light message.
    const std::string st = kLine + " STATE ";
    expect_errors(
        {
            {st + "1A", "STATE must be 2 letters"}, // two characters, but no code of the 676
            {st + "C 90210", "STATE must be 2 letters"},
            {st + "CAL", "STATE must be 2 letters"},
            {st + "CA 9021", "Zipcode must be 5 chars"},
        },
        0);

    CollatDeal zip;
    expect_message(zip, kLine + " STATE NY 1002A", 20, "For deal  loan L  Zipcode must be numerical",
                   CM_ERRLEVEL_LIGHT);

    // The code is the first letter times 26 plus the second, so ZZ is 25 * 26 + 25 = 675. A text
    // that is too short also gives 0, the same number as AA, so 0 alone does not prove a good
    // code.
    EXPECT_EQ(cm_state_chars_to_int("AA"), 0);
    EXPECT_EQ(cm_state_chars_to_int("ZZ"), 675);
    EXPECT_EQ(cm_state_chars_to_int("A"), 0);

    CollatDeal seasoned;
    ASSERT_FALSE(seasoned.line("M L WL 00 7 1 100 0.5 0.5 300:SEASONED 300 360").raised);
    // SEASONED sets the age to 30 and takes the place of the usual difference between the terms,
    // 360 - 300 = 60.
    EXPECT_EQ(seasoned.pool(0)->pi_wala, 30);
    EXPECT_TRUE(seasoned.pool(0)->pi_servp->cmpiserv_flags & PISERV_SEASONED);
}

// The zip check holds for US deals only: a deal whose first record names
// another country takes a zip of letters without a message.
TEST(LoanIdentity, ZipOfLettersOutsideTheUs)
{
    const struct {
        const char *first;
        bool reported;
    } rows[] = {{"! X.CDI", true}, {"! X.CDI COUNTRY_CODE USA", true}, {"! X.CDI COUNTRY_CODE GBR", false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.first);
        CollatDeal deal;
        const std::string first = std::string(r.first) + "\n";
        deal.start_text(first);
        deal.cmop->cmo_category = 255;
        // The country is read from the first record and kept in the deal, so this call has to come
        // before the loan line that relies on it.
        const auto f = deal.trapped([&] { cm_pars_cdi_first_record(deal.cmop, "X"); });
        ASSERT_FALSE(f.raised) << f.msg;
        deal.cmop->cmo_category = 0; // AGENCY, as the loan lines around expect
        deal.set_level(20);
        deal.collect();
        auto e = deal.section(kLine + " STATE NY 1002A\n");
        ASSERT_FALSE(e.raised) << e.msg;
        // The search looks for this one message among those collected, because the test depends on
        // its presence and not on how many others the level lets through.
        const bool seen = std::find(deal.messages.begin(), deal.messages.end(),
                                    "For deal  loan L  Zipcode must be numerical") != deal.messages.end();
        EXPECT_EQ(seen, r.reported);
    }
}

TEST(LoanIdentity, UniqueIdsGlueAndReplineIds)
{
    // The id is rewritten in place at the same length, so it needs a writable array. The second
    // letter turns from U to X, and the rest is reversed and mapped character by character.
    char id[] = "CUAB";
    cm_conv_explicit_unique_id(nullptr, id, 4);
    // "AB" reversed is "BA"; B (1) -> 1 * 5 + 11 = 16 "Q", A (0) -> 11 "L".
    EXPECT_STREQ(id, "CXQL");
    char other[] = "XUAB";
    cm_conv_explicit_unique_id(nullptr, other, 4);
    // An id that does not start with CU is left as it is.
    EXPECT_STREQ(other, "XUAB");
    char digits[] = "CU09";
    cm_conv_explicit_unique_id(nullptr, digits, 4);
    // "90": 9 -> 27 + 7 = 34 -> "4", 0 -> 7.
    EXPECT_STREQ(digits, "CX47");

    CollatDeal deal;
    // The separator appears when both parts have text. One part alone comes back without it, and
    // two empty parts give a null pointer instead of an empty string. The caller owns the result
    // and releases it through the deal's memory system.
    char *s = cpymalloc_glue_strings(deal.cmop, "1 Main St", "Springfield", ", ");
    EXPECT_STREQ(s, "1 Main St, Springfield");
    norvasys_free(s, 0, &deal.cmop->cmo_sys, nullptr);
    s = cpymalloc_glue_strings(deal.cmop, nullptr, "Springfield", ", ");
    EXPECT_STREQ(s, "Springfield");
    norvasys_free(s, 0, &deal.cmop->cmo_sys, nullptr);
    EXPECT_EQ(cpymalloc_glue_strings(deal.cmop, "", "", ", "), nullptr);

    deal.set_level(12);
    deal.collect();
    POOL_INFO p{};
    snprintf(p.pi_pnum, sizeof p.pi_pnum, "L");
    char *dealname = nullptr, *trname = nullptr;
    // The count drops by one for each recognised keyword, duplicates included, and the unknown
    // keyword leaves it alone: 2, 1, 0, 0. The repeated name is reported and the later value,
    // DEAL2, stands.
    int count = 2;
    EXPECT_EQ(cm_get_norva_repline_id(deal.cmop, &p, "NORVA_DEALNAME", "DEAL1", &count, &dealname, &trname), 1);
    EXPECT_EQ(cm_get_norva_repline_id(deal.cmop, &p, "NORVA_DEALNAME", "DEAL2", &count, &dealname, &trname), 1);
    EXPECT_EQ(cm_get_norva_repline_id(deal.cmop, &p, "OTHER", "X", &count, &dealname, &trname), 0);
    EXPECT_STREQ(dealname, "DEAL2");
    EXPECT_EQ(count, 0);
    ASSERT_EQ(deal.messages.size(), 1u);
    EXPECT_EQ(deal.messages[0], "For deal  loan L duplicated \"NORVA_DEALNAME\" ");
    norvasys_free(dealname, 0, &deal.cmop->cmo_sys, nullptr);
}

// Every allocation failure while loan terms are read reaches the memory
// message, and the deal's release leaves nothing behind.
TEST(LoanTerms, AllocationFailures)
{
    const std::string text = "M L WL 00 PHASE \"NORM\" 7 1 1000 0.5 0.5 3 3 13 AMORT SCHEDULE; STATE CA 90210 "
                             "YM_FLAG LOCKOUT FOR 2 DEFEASANCE FOR 2 5 FOR 2 NONE;\n"
                             "SCHEDULE AMORT BALANCE\n900\n800\n0\n"
                             "M L \"Mall\" WL 00 PHASE \"HYPER\" 8 1 1000 0.5 0.5 3 3 13 AMORT NONE FOR 1 MINPMT 2 "
                             "FOR 1 REGULAR; YM_FLAG LOCKOUT;\n"
                             "M 123456 CUSIP 31358ABC1 WL 00 7 1 100 0.5 0.5 300:SEASONED 300 360 PT 01\n";
    int failures = 0;
    // Pass n makes the nth request fail, so the failure moves one allocation further each time.
    // The loop ends at the first pass that raises nothing, which means that every request was
    // served.
    for (long n = 1; n < 400; n++) {
        SCOPED_TRACE(n);
        // The counter, the error and the pool count live outside the inner block, so the deal is
        // destroyed before outstanding() is checked. Inside the block, the memory still held by
        // the deal would be counted as left over.
        testsupport::CountdownAlloc alloc;
        readertest::Raised e;
        int npools = 0;
        {
            CollatDeal deal;
            declare_phases(deal);
            // Armed after the phases are declared, so that the failures fall in the reading of the
            // section and not in this set-up.
            alloc.fail_at(n);
            e = deal.trapped([&] {
                testsupport::start_memory_text(deal.cmop, text.data(), text.size());
                // The parser state is set by hand because the text is started and read here
                // directly, with both steps inside trapped() so that a failure in either one is
                // caught.
                deal.ps()->cmo_pars_state = CMO_PARS_CDI;
                cm_pars_collat(deal.cmop, 1);
            });
            npools = deal.npools();
        }
        EXPECT_EQ(alloc.outstanding(), 0);
        // With every request served the section reads through to the
        // averaging of the loan's phases.
        if (!e.raised) {
            // The two lines for L are phases of one loan and 123456 is the other, which makes two
            // pools from three loan lines.
            EXPECT_EQ(npools, 2);
            break;
        }
        failures++;
        EXPECT_NE(e.msg.find("ERROR: Not enough memory to run."), std::string::npos) << e.msg;
    }
    // Guards against a test that passes because the failures were not injected: the section needs
    // well over ten allocations, so more than ten passes must have raised.
    EXPECT_GT(failures, 10);
}
