// Student-loan records: the status-change list and its check in the three
// reporting modes, forcing repayment and restoring, and benefit programs
// with a loan's list of them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmostl.h"
#include "tests/support/collat_fixture.h"

namespace {

using collattest::CollatDeal;

// Original balance 100,000, factor 1, remaining term 120.
const std::string kLine = "M L WL 00 7 1 100000 0.5 0.5 120 120 360";

// Builds a deal with one loan from kLine, attaches a student-loan record to its pool and fills the
// status-change list through the engine's own add function, so each list under test has the order
// the engine gives it. The tests then run the check, the month count or the forced repayment on
// that record and compare its fields and the list, read back through changes(). The
// benefit-program tests further down work differently: they feed record text to the parser and
// look at the resulting programs or at the trapped message.
struct StlDeal : CollatDeal {
    POOL_INFO *pip = nullptr;
    PI_STL *stl = nullptr;
    // A loan in the given status with the changes (status, month) added.
    explicit StlDeal(int status, std::vector<std::pair<int, int>> changes = {}, int ffelp = 0)
    {
        // A raise is recorded with ADD_FAILURE because gtest's ASSERT macros cannot be used in a
        // constructor. Construction carries on afterwards, so later failures in the same test may
        // only follow from this one.
        auto e = line(kLine);
        if (e.raised) ADD_FAILURE() << e.msg;
        pip = pool(0);
        stl = cm_malloc_pistlp(cmop, pip);
        stl->pistl_status = status;
        stl->pistl_ffelp = ffelp;
        // The pairs are written status first, but the add function takes the month before the
        // status. Both are plain ints here, so swapping them by mistake would still compile.
        for (auto [st, m] : changes) cm_addto_stl_status_change_list(cmop, &stl->pistl_wstl, m, st);
    }
    // Walks the linked list from its head, so comparing the result checks the order of the changes
    // as well as their content. A loan without changes gives an empty vector.
    std::vector<std::pair<int, int>> changes() const
    {
        std::vector<std::pair<int, int>> out;
        for (const STL_STCHG *c = stl->pistl_wstl.wstl_changes; c; c = c->stchg_next)
            out.emplace_back(c->stchg_status, c->stchg_nmon);
        return out;
    }
    // The check with a message buffer: the message ("" on success).
    std::string check_buffer(int remflag = 1)
    {
        // The buffer starts out non-empty so that a check which never writes to it can be told
        // apart from one that reports success.
        char buf[256] = "x";
        cm_check_stl_nmon_to_status(cmop, pip, buf, sizeof buf, 0, remflag);
        return buf;
    }
};

using Changes = std::vector<std::pair<int, int>>;

TEST(StudentLoanStatus, ChangesOrderedByMonthEqualMonthsInArrival)
{
    // The changes are added out of order on purpose: GRACE at 6 arrives second and must move to
    // the front, while DEFERRAL and FORBEARANCE, both at 12, must stay as they came. The check is
    // not run, since it objects to two statuses in one month.
    StlDeal d(STL_SCHOOL, {{STL_DEFERRAL, 12}, {STL_GRACE, 6}, {STL_FORBEARANCE, 12}});
    EXPECT_EQ(d.changes(), (Changes{{STL_GRACE, 6}, {STL_DEFERRAL, 12}, {STL_FORBEARANCE, 12}}));
}

// Repayment term = remaining term - months to repayment - interrupted months.
TEST(StudentLoanStatus, RepaymentTermsOfSettledLists)
{
    // One row holds the loan's own status, the list before and after the check, and the three
    // figures the check derives from it.
    struct Case {
        const char *name;
        int status, ffelp;
        Changes in, out;
        int repay_start, nmon_to_repay, repay_term;
    } cases[] = {
        // 120 - 12 = 108.
        {"grace then repay", STL_SCHOOL, 0, {{STL_GRACE, 6}, {STL_REPAY, 12}}, {{STL_GRACE, 6}, {STL_REPAY, 12}}, 12, 12, 108},
        // Deferral 24 to 30 interrupts 6 months: 120 - 12 - 6 = 102.
        {"interrupted repayment", STL_SCHOOL, 0,
         {{STL_GRACE, 6}, {STL_REPAY, 12}, {STL_DEFERRAL, 24}, {STL_REPAY, 30}},
         {{STL_GRACE, 6}, {STL_REPAY, 12}, {STL_DEFERRAL, 24}, {STL_REPAY, 30}}, 12, 12, 102},
        // Not FFELP: IN_IBR becomes REPAY.
        {"in-ibr without ffelp", STL_SCHOOL, 0, {{STL_IN_IBR, 10}}, {{STL_REPAY, 10}}, 10, 10, 110},
        // FFELP: a list may end in IN_IBR; no interrupted months before it.
        {"ffelp in-ibr", STL_SCHOOL, 1, {{STL_REPAY, 10}, {STL_IN_IBR, 20}}, {{STL_REPAY, 10}, {STL_IN_IBR, 20}}, 10, 10, 110},
        // Months to repayment 18 adds the REPAY change: 120 - 18 = 102.
        {"repay added at months to repay", STL_DEFERRAL, 0, {{STL_DEFERRAL, 6}}, {{STL_DEFERRAL, 6}, {STL_REPAY, 18}}, 18, 18, 102},
        // REPAY at 150 beyond 120 months moves to 120; the GRACE before it goes.
        {"repay beyond the remaining term", STL_SCHOOL, 0, {{STL_GRACE, 6}, {STL_REPAY, 150}}, {{STL_REPAY, 120}}, 120, 120, 0},
        // A loan in REPAY drops a leading REPAY change.
        {"repay loan", STL_REPAY, 0, {{STL_REPAY, 5}}, {}, 0, 0, 120},
    };
    for (const Case &c : cases) {
        // Each row gets a new deal because the check rewrites the list and the record's fields.
        StlDeal d(c.status, c.in, c.ffelp);
        // The row has no field for a preset month count, so this one is picked out by its name. If
        // the row is renamed, the name here must change too, or the 18 is no longer set.
        if (std::string(c.name) == "repay added at months to repay") d.stl->pistl_nmon_to_repay = 18;
        EXPECT_EQ(d.check_buffer(), "") << c.name;
        EXPECT_EQ(d.changes(), c.out) << c.name;
        // The start stored for REPAY is the first month it is entered: the interrupted row expects
        // 12, although the loan returns to REPAY at 30. A loan that is in REPAY from the outset
        // has start 0.
        EXPECT_EQ(d.stl->pistl_status_start[STL_REPAY], c.repay_start) << c.name;
        EXPECT_EQ(d.stl->pistl_nmon_to_repay, c.nmon_to_repay) << c.name;
        EXPECT_EQ(d.stl->pistl_repay_term, c.repay_term) << c.name;
    }
}

TEST(StudentLoanStatus, FfelpStartsAndInterruptedMonths)
{
    StlDeal d(STL_SCHOOL, {{STL_REPAY, 10}, {STL_IN_IBR, 20}}, 1);
    EXPECT_EQ(d.check_buffer(), "");
    EXPECT_EQ(d.stl->pistl_status_start[STL_IN_IBR], 20);
    // Interrupted months: only non-REPAY spans at or after the start count,
    // up to the end month; IN_IBR ends the walk.
    StlDeal w(STL_SCHOOL, {{STL_GRACE, 6}, {STL_REPAY, 12}, {STL_DEFERRAL, 24}, {STL_REPAY, 30}});
    // From month 12 on, the one span outside REPAY is the deferral from 24 to 30, which gives 6.
    // The count is taken on the list as built, without running the check first.
    EXPECT_EQ(cm_interupted_repay_pers(w.cmop, &w.stl->pistl_wstl, 12, 30), 6);
    // Counting from 0 adds the grace span from 6 to 12. Months 0 to 6, before the first change,
    // are not counted.
    EXPECT_EQ(cm_interupted_repay_pers(w.cmop, &w.stl->pistl_wstl, 0, 30), 12); // 6 + 6
    // The grace span begins at month 6, exactly where this count ends, so it adds nothing.
    EXPECT_EQ(cm_interupted_repay_pers(w.cmop, &w.stl->pistl_wstl, 0, 6), 0);
}

// Each offending list: the message in buffer mode (list untouched), a fatal
// raise in the keyword mode, and the repair in quiet mode.
TEST(StudentLoanStatus, OffendingListsInThreeModes)
{
    struct Case {
        const char *name;
        int status, ffelp;
        Changes in;
        const char *msg;
        Changes repaired;
        int nmon_to_repay, repay_term;
    } cases[] = {
        {"deferral after repay", STL_SCHOOL, 0, {{STL_GRACE, 6}, {STL_REPAY, 12}, {STL_DEFERRAL, 24}},
         "REPAY must be the last status", {{STL_GRACE, 6}, {STL_REPAY, 12}}, 12, 108},
        {"repay after in-ibr", STL_SCHOOL, 1, {{STL_REPAY, 10}, {STL_IN_IBR, 20}, {STL_REPAY, 30}},
         "only POST_IBR status allowed after IN_IBR", {{STL_REPAY, 10}, {STL_IN_IBR, 20}}, 10, 110},
        // 120 - 1 = 119.
        {"deferral without changes", STL_DEFERRAL, 0, {}, "REPAY must be the last status", {{STL_REPAY, 1}}, 1, 119},
        // The earlier of the two is dropped: REPAY at 12 remains.
        {"two statuses in one month", STL_SCHOOL, 0, {{STL_GRACE, 12}, {STL_REPAY, 12}},
         "NMON_TO_STATUS for two or more status are equal", {{STL_REPAY, 12}}, 12, 108},
        {"post-ibr without in-ibr", STL_SCHOOL, 1, {{STL_REPAY, 10}, {STL_POST_IBR, 20}},
         "NMON_TO_STATUS POST_IBR must follow IN_IBR status", {{STL_REPAY, 10}}, 10, 110},
    };
    for (const Case &c : cases) {
        // Three separate deals are built from the same row, so that what one mode does to the list
        // cannot affect the next.
        StlDeal buffered(c.status, c.in, c.ffelp);
        // In buffer mode the whole text must match, whereas the raised message below only has to
        // contain it.
        EXPECT_EQ(buffered.check_buffer(), c.msg) << c.name;
        StlDeal fatal(c.status, c.in, c.ffelp);
        // With no buffer and the quiet argument at 0, the offence is raised, so the call has to
        // run inside trapped().
        auto e = fatal.trapped([&] { cm_check_stl_nmon_to_status(fatal.cmop, fatal.pip, nullptr, 0, 0, 1); });
        EXPECT_TRUE(e.raised) << c.name;
        EXPECT_NE(e.msg.find(c.msg), std::string::npos) << c.name << ": " << e.msg;
        StlDeal quiet(c.status, c.in, c.ffelp);
        // The 1 after the buffer size selects quiet mode: the check returns normally and leaves a
        // usable list. In the first row the trailing DEFERRAL is dropped, so REPAY at 12 is last
        // and the term is 120 - 12 = 108.
        cm_check_stl_nmon_to_status(quiet.cmop, quiet.pip, nullptr, 0, 1, 1);
        EXPECT_EQ(quiet.changes(), c.repaired) << c.name;
        EXPECT_EQ(quiet.stl->pistl_nmon_to_repay, c.nmon_to_repay) << c.name;
        EXPECT_EQ(quiet.stl->pistl_repay_term, c.repay_term) << c.name;
    }
}

TEST(StudentLoanStatus, ChangeBeyondRemainingTermIsReportedAtLevelOne)
{
    // This is the same list as the row "repay beyond the remaining term", which passes in buffer
    // mode. A month past the term is therefore a notice and not one of the offences above.
    StlDeal d(STL_SCHOOL, {{STL_GRACE, 6}, {STL_REPAY, 150}});
    d.set_level(1);
    d.collect();
    cm_check_stl_nmon_to_status(d.cmop, d.pip, nullptr, 0, 0, 1);
    // This has to be an ASSERT, because the next lines read element 0.
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_NE(d.messages[0].find("NMON_TO_STATUS (150) longer than remterm (120)"), std::string::npos) << d.messages[0];
    EXPECT_EQ(d.levels[0], 1);
}

// Factor 0.5 + 1,000 / 100,000 = 0.51.
TEST(StudentLoanStatus, ForcedRepaymentCapitalisesAndRestoreUndoes)
{
    StlDeal d(STL_GRACE, {{STL_REPAY, 6}});
    d.pip->pi_factors[0] = 0.5;
    d.stl->pistl_accruedint = 1000.0;
    // The record is filled by hand with what the check would derive from REPAY at 6: 120 - 6 = 114
    // months of repayment.
    d.stl->pistl_nmon_to_repay = 6;
    d.stl->pistl_repay_term = 114;
    d.stl->pistl_status_start[STL_REPAY] = 6;
    // The last argument chooses the direction: 0 forces the loan into repayment, 1 puts the
    // earlier state back.
    cm_set_pi_stl_status_to_repay(d.cmop, d.pip, 0);
    EXPECT_EQ(d.stl->pistl_status, STL_REPAY);
    EXPECT_DOUBLE_EQ(d.pip->pi_factors[0], 0.51);
    // The interest has moved into the factor, so it must be cleared here or it would be counted
    // twice.
    EXPECT_EQ(d.stl->pistl_accruedint, 0.0);
    EXPECT_EQ(d.stl->pistl_force_reset, 99);
    EXPECT_EQ(d.stl->pistl_nmon_to_repay, 0);
    // The pool's remaining term becomes the repayment term, 114, and goes back to 120 on
    // restoring.
    EXPECT_EQ(d.pip->pi_remterm, 114);
    EXPECT_TRUE(d.changes().empty());
    cm_set_pi_stl_status_to_repay(d.cmop, d.pip, 1);
    EXPECT_EQ(d.stl->pistl_status, STL_GRACE);
    EXPECT_DOUBLE_EQ(d.pip->pi_factors[0], 0.5);
    EXPECT_EQ(d.stl->pistl_accruedint, 1000.0);
    EXPECT_EQ(d.stl->pistl_force_reset, 0);
    EXPECT_EQ(d.stl->pistl_nmon_to_repay, 6);
    EXPECT_EQ(d.stl->pistl_status_start[STL_REPAY], 6);
    EXPECT_EQ(d.pip->pi_remterm, 120);
    EXPECT_EQ(d.changes(), (Changes{{STL_REPAY, 6}}));
    // A second restore does nothing.
    d.pip->pi_factors[0] = 0.7;
    // The factor was set to 0.7 first so that a repeated restore would show: it would bring back
    // 0.5.
    cm_set_pi_stl_status_to_repay(d.cmop, d.pip, 1);
    EXPECT_DOUBLE_EQ(d.pip->pi_factors[0], 0.7);
    // A loan already in REPAY is left alone and nothing is saved.
    StlDeal r(STL_REPAY);
    // The interest is non-zero so that capitalising it by mistake would be noticed.
    r.stl->pistl_accruedint = 10.0;
    cm_set_pi_stl_status_to_repay(r.cmop, r.pip, 0);
    EXPECT_EQ(r.stl->pistl_savedp, nullptr);
    EXPECT_EQ(r.stl->pistl_accruedint, 10.0);
}

// ---- Benefit programs ----

struct BpDeal : CollatDeal {
    // Sets the text as the current record and parses it under the given record code. Code 121
    // stands for BENEFIT_PROGRAM and 116 for STL_BENEFIT_PROGRAM; the text starts at the program
    // name, without the keyword.
    readertest::Raised record(const std::string &text, int code)
    {
        set_record(text, 0);
        return trapped([&] { cm_pars_benefit_program(cmop, code); });
    }
};

TEST(BenefitPrograms, RecordsDefineProgramsInOrder)
{
    BpDeal d;
    ASSERT_FALSE(d.record("\"A\" RATERED (12, 0.25, RECAST) DESCRIPTION \"auto pay\" CATEGORY ACH", 121).raised);
    ASSERT_FALSE(d.record("\"B\" BALRED (6, 100.0, NONE, BACK)", 116).raised);
    const CMOBP *a = cm_find_cmobpp_from_name(d.cmop, "A", 0);
    const CMOBP *b = cm_find_cmobpp_from_name(d.cmop, "B", 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Both record codes share one numbering, so B is number 2 although it is the first program
    // defined under 116.
    EXPECT_EQ(a->cmobp_number, 1);
    EXPECT_EQ(b->cmobp_number, 2);
    EXPECT_EQ(d.cmop->cmo_bp_count, 2);
    EXPECT_EQ(a->cmobp_start, 12);
    EXPECT_DOUBLE_EQ(a->cmobp_amount, 0.25);
    EXPECT_EQ(a->cmobp_recast, 1);
    EXPECT_EQ(a->cmobp_category, 1);
    EXPECT_EQ(b->cmobp_is_stl, 1);
    EXPECT_EQ(b->cmobp_type, 1);
    EXPECT_EQ(b->cmobp_back, 1);
    // With a last argument of 0 an unknown name gives null; with 1, as in the next call, it
    // raises.
    EXPECT_EQ(cm_find_cmobpp_from_name(d.cmop, "C", 0), nullptr);
    EXPECT_NE(d.trapped([&] { cm_find_cmobpp_from_name(d.cmop, "C", 1); }).msg.find("bad BENEFIT_PROGRAM name - \"C\""),
              std::string::npos);
}

TEST(BenefitPrograms, RecordErrors)
{
    struct Case {
        const char *text;
        int code;
        const char *msg;
    } cases[] = {
        {"\"B\" BALRED (6, 100.0)", 121, "BALRED benefit programs \"B\" only allowed for STL_BENEFIT_PROGRAM"},
        {"\"B\" BALRED (6, 100.0, RECAST, BACK)", 116, "RECAST could not be combined with timing BACK"},
        {"\"B\" RATERED (6, 100.0) COLOR RED", 121, ""},
    };
    for (const Case &c : cases) {
        // Every row defines a program "B", so a shared deal would bring in the message for
        // repeated definitions.
        BpDeal d;
        auto e = d.record(c.text, c.code);
        EXPECT_TRUE(e.raised) << c.text;
        EXPECT_NE(e.msg.find(c.msg), std::string::npos) << e.msg;
    }
    // Defined twice: level 1, the first definition kept.
    BpDeal d;
    d.set_level(1);
    ASSERT_FALSE(d.record("\"A\" RATERED (12, 0.25)", 121).raised);
    // Collecting starts after the first definition, so the single message expected below belongs
    // to the repeated one.
    d.collect();
    // The rest of a repeated record is read as keywords for the first.
    d.record("\"A\" DESCRIPTION \"again\"", 121);
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_NE(d.messages[0].find("BENEFIT_PROGRAM \"A\" defined multiple times"), std::string::npos);
    // The start of 12 comes from the first record and the description from the second, both on the
    // one program that is counted.
    EXPECT_EQ(cm_find_cmobpp_from_name(d.cmop, "A", 0)->cmobp_start, 12);
    EXPECT_NE(cm_find_cmobpp_from_name(d.cmop, "A", 0)->cmobp_description, nullptr);
    EXPECT_EQ(d.cmop->cmo_bp_count, 1);
}

TEST(BenefitPrograms, LoanListsAndFractions)
{
    BpDeal d;
    ASSERT_FALSE(d.record("\"A\" RATERED (12, 0.25)", 121).raised);
    ASSERT_FALSE(d.record("\"B\" RATERED (12, 0.5)", 121).raised);
    ASSERT_FALSE(d.record("\"S\" RATERED (12, 0.5)", 116).raised);
    ASSERT_FALSE(d.line(kLine).raised);
    POOL_INFO *pip = d.pool(0);
    CMOBP **programs = nullptr;
    double *fracs = nullptr;
    // Every call passes the same two arrays, so from the second call on the parser is handed the
    // result of an earlier list and has to replace it.
    auto list = [&](const std::string &text) {
        d.set_record(text, 0);
        return d.trapped([&] { cm_pars_loan_bp_list(d.cmop, pip, &programs, &fracs); });
    };
    // An ampersand separates the programs, and a number before a name is its eligibility fraction.
    // A has none and gets 1.0.
    ASSERT_FALSE(list("\"A\" & 0.5 \"B\"").raised);
    EXPECT_EQ(programs[0]->cmobp_name, std::string("A"));
    EXPECT_EQ(fracs[0], 1.0);
    EXPECT_EQ(programs[1]->cmobp_name, std::string("B"));
    EXPECT_EQ(fracs[1], 0.5);
    // The program array ends with a null pointer, which is how a reader finds its length.
    EXPECT_EQ(programs[2], nullptr);
    // Naming a program twice with the same fraction is accepted and stored once. With differing
    // fractions, as in the second row below, it is an error.
    ASSERT_FALSE(list("0.5 \"A\" & 0.5 \"A\"").raised);
    EXPECT_EQ(programs[1], nullptr);
    // Fractions are written as parts of 1, so 1.5 means 150 percent and is refused. "S" does
    // exist, but as a student-loan program, so this loan gets the same message for it as for the
    // undefined "Z".
    struct Case {
        const char *text, *msg;
    } cases[] = {
        {"1.5 \"A\"", "Eligibility percentage must be between 0 and 100"},
        {"0.5 \"A\" & 0.6 \"A\"", "BENEFIT_PROGRAM \"A\" defined twice with different eligibility frac"},
        {"\"S\"", "bad BENEFIT_PROGRAM name - \"S\""},
        {"\"Z\"", "bad BENEFIT_PROGRAM name - \"Z\""},
    };
    for (const Case &c : cases) {
        auto e = list(c.text);
        EXPECT_TRUE(e.raised) << c.text;
        EXPECT_NE(e.msg.find(c.msg), std::string::npos) << e.msg;
    }
    // A student loan names STL_ programs; a BENEFIT_PROGRAM one gets the
    // STL_ prefix in the message.
    cm_malloc_pistlp(d.cmop, pip);
    auto e = list("\"A\"");
    EXPECT_NE(e.msg.find("bad STL_BENEFIT_PROGRAM name - \"A\""), std::string::npos) << e.msg;
    // The list refused before is accepted now, because the pool has a student-loan record.
    EXPECT_FALSE(list("\"S\"").raised);
    // The caller frees the two arrays that the parser allocated.
    norvasys_free(programs, 0, &d.cmop->cmo_sys, nullptr);
    norvasys_free(fracs, 0, &d.cmop->cmo_sys, nullptr);
}

// Two BALRED programs starting in month 12 with different amortisation
// types: fatal; where the error path returns, the second takes the first's.
TEST(BenefitPrograms, BalredProgramsStartingTogetherShareTheirType)
{
    BpDeal d;
    ASSERT_FALSE(d.record("\"R\" BALRED (12, 100.0, RECAST)", 116).raised);
    ASSERT_FALSE(d.record("\"N\" BALRED (12, 200.0, NONE)", 116).raised);
    ASSERT_FALSE(d.line(kLine).raised);
    POOL_INFO *pip = d.pool(0);
    // The student-loan record must exist before the list is parsed: both programs were defined
    // under 116 and would be refused for an ordinary loan. It also supplies the pistl_bplist that
    // receives the arrays.
    PI_STL *stl = cm_malloc_pistlp(d.cmop, pip);
    d.set_record("\"R\" & \"N\"", 0);
    auto e = d.trapped([&] { cm_pars_loan_bp_list(d.cmop, pip, &stl->pistl_bplist->lbp_programs, &stl->pistl_bplist->lbp_fracs); });
    EXPECT_NE(e.msg.find("BALRED benefit programs \"R\" and \"N\" starting at the same month must have the same "
                         "amortization type (RECAST or NONE)"),
              std::string::npos)
        << e.msg;
    // From here on messages are collected and the call returns, so the parser can carry on past
    // the mismatch. The record is set again because the first attempt has already read it.
    d.collect();
    d.set_record("\"R\" & \"N\"", 0);
    cm_pars_loan_bp_list(d.cmop, pip, &stl->pistl_bplist->lbp_programs, &stl->pistl_bplist->lbp_fracs);
    // N was defined with NONE and now has RECAST, taken from R. The lookup by name shows that the
    // program itself was changed, not a copy kept for this loan.
    EXPECT_EQ(cm_find_cmobpp_from_name(d.cmop, "N", 0)->cmobp_recast, 1);
}

} // namespace
