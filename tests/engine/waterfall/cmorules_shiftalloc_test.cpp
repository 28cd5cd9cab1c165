// Collateral principal allocated to a class by CALCULATE, on the thin deal
// with classes after its run (its groups hold the collateral vectors): an
// allocation beyond the class's room below its balance is cut to the room
// and the settled value follows; a negative allocation gives back at most
// what the class was allocated. The base is read through the same
// accessor the allocation uses; the expected figures follow from it.
#include <gtest/gtest.h>

#include <string>

#include "engine/groups/cmogroup_vect.h"
#include "engine/records/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoutil.h"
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

} // namespace
