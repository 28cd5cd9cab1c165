// Collateral principal allocated to a class by CALCULATE, on the thin deal
// with classes after its run (its groups hold the collateral vectors): an
// allocation beyond the class's room below its balance is cut to the room
// and the settled value follows; a negative allocation gives back at most
// what the class was allocated. The base is read through the same
// accessor the allocation uses; the expected figures follow from it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/rule_trace.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "support/deal_trap.h"
#include "support/fileio.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"
#include "support/thin_variant.h"

namespace {

CLASS *class_named(CMO *c, const char *name)
{
    for (CLASS *cp = c->cmo_first_classp; cp; cp = cp->class_nextp)
        if (std::string(cm_longname(cp->class_name)) == name) return cp;
    return nullptr;
}

using testsupport::trace_into;
using testsupport::trace_off;

struct AllocDeal {
    testsupport::FixtureDeal d{"thincls", "TEST1", 0, 20200130};
    CLASS *senior = nullptr;
    PAY_RULE_PART part{};
    double base = 0; /* the collateral's scheduled principal the part allocates */
    AllocDeal()
    {
        if (!d.h || d.run_cpr(6.0) != 0) return;
        senior = class_named(d.c, "SENIOR");
        part.prp_classno = senior->class_no;
        part.prp_shiftint_kind = 0; /* PRINCIPAL */
        part.prp_coll_types[0] = 1; /* SCHEDULED */
        senior->class_bal = 1000;
        senior->class_optimal_alloc = senior->class_alloc_in = 0;
        base = cm_coll_p_misc(d.c, 0, 0, 1);
    }
    // Allocates v of kind; gives the settled value, or -1e30 on a raise.
    double alloc(char kind, double v)
    {
        part.prp_calc_kind = kind;
        double r = -1e30;
        const int rc = run_trapped(d.c, [&] { r = cm_class_alloc(d.c, &part, v); });
        return rc ? -1e30 : r;
    }
};

TEST(ClassAllocation, PrincipalCutToTheRoomBelowTheBalance)
{
    AllocDeal a;
    ASSERT_NE(a.senior, nullptr) << a.d.msg();
    ASSERT_GT(a.base, 1200.0);
    // 1,200 against a balance of 1,000 with nothing allocated yet: 1,000.
    EXPECT_NEAR(a.alloc('A', 1200), 1000, 1e-9) << a.d.msg();
    EXPECT_NEAR(a.senior->class_optimal_alloc, 1000, 1e-9);
    EXPECT_NEAR(a.senior->class_alloc_princ[0], 1000, 1e-9);
    // The percentage form settles at the share of the base the room is.
    a.senior->class_optimal_alloc = a.senior->class_alloc_in = 0;
    const double pct = 1200.0 / a.base * 100.0;
    EXPECT_NEAR(a.alloc('P', pct), 100.0 * 1000 / a.base, 1e-9) << a.d.msg();
    EXPECT_NEAR(a.senior->class_optimal_alloc, 1000, 1e-6);
}

TEST(ClassAllocation, NegativeAllocationGivesBackWhatWasAllocated)
{
    struct Row {
        double allocated, v, settled, after;
    } rows[] = {{200, -500, -200, 0}, {200, -50, -50, 150}, {0, -500, 0, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.v);
        AllocDeal a;
        ASSERT_NE(a.senior, nullptr) << a.d.msg();
        a.senior->class_optimal_alloc = r.allocated;
        EXPECT_NEAR(a.alloc('A', r.v), r.settled, 1e-9) << a.d.msg();
        EXPECT_NEAR(a.senior->class_optimal_alloc, r.after, 1e-9);
    }
}

// The "Bad CDI" check of a principal allocation is excused for a type
// written with NEG_OK (flag 2), not for one written with NO_CHECK (flag 1),
// which only spares the type PAY's allocation check. A negative allocation
// of 1,500 with negative allocations allowed is at or below -1,000 and so
// reported at level 10 unless excused; the allocation is made either way.
TEST(ClassAllocation, NegOkExcusesTheBadAllocationMessage)
{
    struct Row {
        unsigned char flags;
        bool reported;
    } rows[] = {{0, true}, {1, true}, {2, false}, {3, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(static_cast<int>(r.flags));
        AllocDeal a;
        ASSERT_NE(a.senior, nullptr) << a.d.msg();
        a.d.c->cmo_shiftint_limit_allow_negative = 1;
        a.d.c->cmo_shiftint_coll_flags[0] = r.flags;
        cm_cmoerrp(a.d.c)->cmoerr_errchk_level = 10;
        cm_cmoerrp(a.d.c)->cmoerr_msgbuf[0] = 0;
        a.part.prp_calc_kind = 'A';
        const int rc = run_trapped(a.d.c, [&] { cm_class_alloc(a.d.c, &a.part, -1500); });
        const bool reported = rc != 0 || a.d.msg().find("Bad CDI \"SCHEDULED\" allocation rule at line") != std::string::npos;
        EXPECT_EQ(reported, r.reported) << a.d.msg();
        if (rc == 0) {
            EXPECT_NEAR(a.senior->class_optimal_alloc, -1500, 1e-9);
        }
    }
}

// The allocation trace lines are headed by the CALCULATE title, with the
// part's line number when the debugger shows lines.
TEST(ClassAllocation, TraceLinesCarryTheCalculateTitle)
{
    struct Row {
        unsigned char show_lines;
        double v;
        const char *line;
    } rows[] = {
        {0, 0, "wlwl Calculate: SENIOR shares of ??? (skipped for speed up: value is 0) grp#0 => $ 0.00  (0%)\n"},
        {1, 0, "wlwl Calculate(  12): SENIOR shares of ??? (skipped for speed up: value is 0) grp#0 => $ 0.00  (0%)\n"},
        {0, 100, "wlwl Calculate: SENIOR share of SCHEDULED  grp#0 => $ 100.00  ("},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        AllocDeal a;
        ASSERT_NE(a.senior, nullptr) << a.d.msg();
        a.part.prp_line = 12;
        a.d.c->cmo_dbg_show_lines = r.show_lines;
        std::string out;
        trace_into(a.d.c, out);
        a.alloc('A', r.v);
        trace_off(a.d.c);
        EXPECT_NE(out.find(r.line), std::string::npos) << out << a.d.msg();
    }
}

// After the allocation heading, the trace names each class marked for the
// shifting-interest calculation with its allocation, in pre-order.
TEST(ClassAllocation, AllocationHeadingListsTheShiftingInterestClasses)
{
    AllocDeal a;
    ASSERT_NE(a.senior, nullptr) << a.d.msg();
    ASSERT_NE(a.d.c->cmo_root_classp, nullptr);
    for (CLASS *cp = a.d.c->cmo_first_classp; cp; cp = cp->class_nextp) cp->class_shiftint = 0;
    a.senior->class_shiftint = 1;
    a.senior->class_optimal_alloc = 1234.567;
    std::string out;
    trace_into(a.d.c, out);
    // The names are fragments of the heading's line: no prompt between them.
    a.d.c->cmo_dbg_io_fcnp = [](QELM *, int mode, char *text, CMO *) {
        if (mode == 0) {
            *testsupport::rule_trace_target() += text;
        } else {
            *testsupport::rule_trace_target() += "<prompt>";
            text[0] = 0;
        }
    };
    cm_show_shiftint_classes(a.d.c, a.d.c->cmo_root_classp);
    trace_off(a.d.c);
    EXPECT_EQ(out, "SENIOR 1234.57  ");
}

} // namespace

namespace {

// PAY's check of the period's principal allocation, on the same deal: the
// deal's allocated SCHEDULED principal is set against the collateral's
// (the base) and the first rule with a PAY part checks it, once. The
// default principal tolerance is WRITEDOWN_0LOSS, 0.05; closing-schedule
// case 12 widens it to 1000.
TEST(ClassAllocation, PayChecksThePeriodsPrincipalAllocation)
{
    struct Row {
        const char *what;
        double off;            /* allocated = base + off */
        unsigned char closing; /* closing-schedule case */
        unsigned char no_check;
        int level;
        double above; /* the deal balance less the allocated amount */
        const char *side;      /* the message's first word, NULL: silent */
    } rows[] = {
        {"within the tolerance", -0.04, 0, 0, 10, 100, nullptr},
        {"under", -0.06, 0, 0, 10, 100, "Under"},
        {"over", 0.06, 0, 0, 10, 100, "Over"},
        {"NO_CHECK type", -5.00, 0, 1, 10, 100, nullptr},
        {"level 9 checks nothing", -5.00, 0, 0, 9, 100, nullptr},
        {"bonds paid down by the allocation", -5.00, 0, 0, 10, 0.0004, nullptr},
        {"bonds just above it", -5.00, 0, 0, 10, 0.0005, "Under"},
        {"case 12 within 1000", -999.00, 12, 0, 10, 100, nullptr},
        {"case 12 beyond 1000", -1000.50, 12, 0, 10, 100, "Under"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        AllocDeal a;
        ASSERT_NE(a.senior, nullptr) << a.d.msg();
        CMO *c = a.d.c;
        const double alloc = a.base + r.off;
        c->cmo_alloc_princ_flags[0] = 1;
        c->cmo_alloc_princ_amts[0] = alloc;
        c->cmo_shiftint_coll_flags[0] = r.no_check;
        c->cmo_closing_sched_case = r.closing;
        c->cmo_deal_curbal = alloc + r.above;
        c->cmo_alloc_check_pending = 1;
        cm_cmoerrp(c)->cmoerr_errchk_level = r.level;
        cm_cmoerrp(c)->cmoerr_msgbuf[0] = 0;
        PAY_RULE_PART part{};
        part.prp_kind = 25; /* TEST_PAY */
        PAY_RULE rule{};
        rule.pr_pay = &part;
        const int rc = run_trapped(c, [&] { cmo_pay(c, &rule); });
        EXPECT_EQ(c->cmo_alloc_check_pending, 0);
        if (!r.side) {
            EXPECT_EQ(rc, 0) << a.d.msg();
            EXPECT_EQ(a.d.msg(), "");
            continue;
        }
        char want[300];
        snprintf(want, sizeof want,
                 "%s allocation ($%.2f) of SCHEDULED principal in month %ld.\n"
                 "Allocated $%.2f, compared to $%.2f available",
                 r.side, std::fabs(r.off), (long)c->cmo_curdate, alloc, a.base);
        EXPECT_EQ(a.d.msg().rfind(want, 0), 0u) << a.d.msg();
        // The check ran for the period: the next rule checks nothing.
        cm_cmoerrp(c)->cmoerr_msgbuf[0] = 0;
        EXPECT_EQ(run_trapped(c, [&] { cmo_pay(c, &rule); }), 0);
        EXPECT_EQ(a.d.msg(), "");
    }
}

} // namespace

namespace {

// The last part of an allocation statement puts the rules in
// class-principal mode and arms PAY's check while the deal balance is above
// 5.0; earlier parts of the statement do neither, and a "D" calculation
// undoes both.
TEST(ClassAllocation, LastPartOfTheStatementArmsThePayCheck)
{
    struct Row {
        unsigned char state;
        double dbal;
        bool armed;
    } rows[] = {{2, 5.01, true}, {2, 5.0, false}, {0, 1e6, false}, {1, 1e6, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << (int)r.state << " " << r.dbal);
        AllocDeal a;
        ASSERT_NE(a.senior, nullptr) << a.d.msg();
        a.d.c->cmo_alloc_check_pending = a.d.c->cmo_class_princ_mode = 0; // as the run left them
        a.d.c->cmo_deal_curbal = r.dbal;
        a.part.prp_shiftint_state = r.state;
        a.alloc('A', 100);
        EXPECT_EQ(a.d.c->cmo_alloc_check_pending != 0, r.armed) << a.d.msg();
        // The last part puts the rules in class-principal mode.
        EXPECT_EQ(a.d.c->cmo_class_princ_mode != 0, r.state == 2);
        if (!r.armed) continue;
        // A DISREGARD_PERCENTAGES calculation ("D") disarms it again.
        PAY_RULE_PART d{};
        d.prp_calc_kind = 'D';
        EXPECT_EQ(run_trapped(a.d.c, [&] { cmo_calc(a.d.c, &d); }), 0) << a.d.msg();
        EXPECT_EQ(a.d.c->cmo_alloc_check_pending, 0);
        EXPECT_EQ(a.d.c->cmo_class_princ_mode, 0);
    }
}

} // namespace

namespace {

// The whole deal at checking level 10. Its rule allocates 100 % of the
// collateral's scheduled and prepaid principal to SENIOR and 100 % to SUB;
// each class's room is its own balance, so both take all of it and the
// deal is given twice the collateral's principal. PAY reports the first
// type in period 1 (20200225): the pool's scheduled principal is its
// payment on 10,000,000 at 6 % over 360 months, 59,955.0525, less the
// interest 50,000.00, so 9,955.05 available and 19,910.11 allocated.
TEST(ClassAllocation, ThinDealWithClassesIsOverAllocated)
{
    testsupport::FixtureDeal d{"thincls", "TEST1", 0, 20200130};
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    cm_cmoerrp(d.c)->cmoerr_errchk_level = 10;
    d.run_cpr(6.0);
    EXPECT_EQ(d.msg().rfind("Over allocation ($9955.05) of SCHEDULED principal in month 20200225.\n"
                            "Allocated $19910.11, compared to $9955.05 available",
                            0),
              0u)
        << d.msg();
}

} // namespace

namespace {

// The thin deal with classes with SENIOR's allocation raised to 150 % of
// the group's scheduled and prepaid principal, NO_CHECK (PAY does not
// check the types), at checking level 10: the allocation exceeds the
// collateral's principal by more than 1000, so CALCULATE reports "Bad CDI"
// for SCHEDULED. Once the host has given the collateral's flows
// (qelm_override_coll_cf) the check is not made and the run goes through. Period 1 (20200225) by hand: the
// pool's payment on 10,000,000 at 6 % over 360 months is 59,955.0525, less
// the interest 50,000.00 leaves 9,955.05 scheduled; 150 % is 14,932.58.
TEST(ClassAllocation, HostCollateralFlowsSkipTheBadAllocationCheck)
{
    testsupport::TempDir dir;
    const std::string src = std::string(TEST_DATA_DIR) + "/thincls/";
    std::filesystem::create_directories(dir / "cdi");
    std::filesystem::create_directories(dir / "cdu/2006");
    dir.write("cdi/test1.cdi",
              testsupport::with_line(testsupport::slurp(src + "cdi/test1.cdi"),
                                     "calculate : \"SENIOR\" PRINCIPAL SCHEDULED+PREPAID PERCENT = 100",
                                     "calculate : \"SENIOR\" PRINCIPAL NO_CHECK SCHEDULED+PREPAID PERCENT = 150"));
    dir.write("cdu/2006/test1.cdu", testsupport::slurp(src + "cdu/2006/test1.cdu"));
    struct Row {
        bool host_flows;
        const char *msg; /* the message's start, NULL: no allocation message */
    } rows[] = {
        {false, "Deal TEST1 Bad CDI \"SCHEDULED\" allocation rule at line #24: allocated $14932.58 out of $9955.05 on "
                "20200225"},
        {true, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.host_flows);
        testsupport::FixtureDeal d{dir.path(), "TEST1", 0, 20200130, nullptr, nullptr,
                                   [](QELMMISC *m) { m->qelmmisc_error_checking_level = 10; }};
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        if (r.host_flows) {
            // Twelve periods of 30,000.00 scheduled and 50,000.00 prepaid
            // principal and 45,312.50 interest (falling by 366.67 a period),
            // element 0 the starting point. 150 % of the scheduled principal,
            // 45,000.00, is more than 1000 above it.
            const int n = 12;
            std::vector<double> vs(n + 1, 30000.0), vpp(n + 1, 50000.0), vi(n + 1);
            vs[0] = vpp[0] = 0;
            for (int k = 1; k <= n; k++) vi[k] = 45312.50 - 366.67 * (k - 1);
            qelm_override_coll_cf(d.h, n, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr);
            qelm_override_coll_cf(d.h, n, 0, nullptr, vi.data(), nullptr, nullptr, nullptr, vs.data(), vpp.data(),
                                  nullptr, nullptr, nullptr);
            ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        }
        const int rc = d.run_cpr(6.0);
        const std::string m = d.msg();
        if (r.msg) {
            EXPECT_EQ(m.rfind(r.msg, 0), 0u) << m;
        } else {
            EXPECT_EQ(rc, 0) << m;
            EXPECT_EQ(m.find("allocation rule"), std::string::npos) << m;
        }
    }
}

} // namespace
