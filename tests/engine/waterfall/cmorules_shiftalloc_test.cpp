// Collateral principal allocated to a class by CALCULATE, on the thin deal
// with classes after its run (its groups hold the collateral vectors): an
// allocation beyond the class's room below its balance is cut to the room
// and the settled value follows; a negative allocation gives back at most
// what the class was allocated. The base is read through the same
// accessor the allocation uses; the expected figures follow from it.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/rule_trace.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"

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
    cm_show_shiftint_classes(a.d.c, a.d.c->cmo_root_classp);
    trace_off(a.d.c);
    EXPECT_EQ(out, "SENIOR 1234.57  ");
}

} // namespace
