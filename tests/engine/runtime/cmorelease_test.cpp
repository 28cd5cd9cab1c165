// Making and releasing a deal record: the side records and the error block
// come with the record, every allocation failure gives NULL with nothing
// left behind, and the release returns everything.
#include <gtest/gtest.h>

#include "support/countdown_alloc.h"
#include "engine/runtime/cmo.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmorelease.h"

namespace {

TEST(DealRecord, AllocatedWithSideRecordsAndErrorBlock)
{
    CMO *cmop = cmo_allocate_cmop();
    ASSERT_NE(cmop, nullptr);
    EXPECT_NE(cmop->cmo_cmoerrp, nullptr);
    EXPECT_NE(cmop->cmo_dbginfop, nullptr);
    EXPECT_NE(cmop->cmo_pars_linebuf, nullptr);
    EXPECT_NE(cmop->cmo_definevar_hash, nullptr);
    EXPECT_EQ(cmop->cmo_definevar_hash->hasht_copy_keys, 0);
    EXPECT_EQ(cmop->cmo_loandata_hash->hasht_copy_keys, 0); // keys are the loan-data name table's copies
    EXPECT_EQ(cmop->cmo_assetexpr_hash->hasht_copy_keys, 1);
    for (int i = 0; i < CMO_MAX_CDOTEST_KINDS; ++i) EXPECT_EQ(cmop->cmo_cdotest_triggers[i], -1);
    EXPECT_EQ(cmop->cmo_sys.norvasys_errctx, cmop);
    EXPECT_EQ(cmop->cmo_cmoerrp->cmoerr_trap_depth, 0);
    cm_free_pi_cmop(nullptr, &cmop);
    EXPECT_EQ(cmop, nullptr);
}

TEST(DealRecord, EveryAllocationFailureLeavesNothing)
{
    testsupport::CountdownAlloc alloc;
    long n = 1;
    for (;; ++n) {
        alloc.fail_at(n);
        CMO *cmop = cmo_allocate_cmop();
        if (cmop) {
            EXPECT_EQ(alloc.failures(), n - 1) << "the last run had no failure";
            cm_free_pi_cmop(nullptr, &cmop);
            EXPECT_EQ(alloc.outstanding(), 0);
            break;
        }
        EXPECT_EQ(alloc.outstanding(), 0) << "failing request " << n;
    }
    EXPECT_GT(n, 10); // the record, six side records, three tables, the error block
}

} // namespace

namespace {

// The rule destructors release what a rule owns, components first, and
// clear the owner's pointer; a second call does nothing.
TEST(RuleRelease, DaycountAndNestedBusinessdayRules)
{
    testsupport::CountdownAlloc alloc;
    NORVASYS *sysp = nullptr;
    auto *dcp = (DAYCOUNT *)norvasys_sizemalloc_exact(sizeof(DAYCOUNT), sysp, nullptr);
    dcp->daycount_method = DAYCOUNT_VECTOR;
    dcp->daycount_nvect = 2;
    dcp->daycount_vmethods = (int *)norvasys_sizemalloc_exact(3 * sizeof(int), sysp, nullptr);
    cmo_free_daycountp(nullptr, &dcp);
    EXPECT_EQ(dcp, nullptr);
    cmo_free_daycountp(nullptr, &dcp);

    // COMBINATION of SEQ(a) and LATER_OF(COMBINATION of SEQ(b)).
    auto rule = [&] { return (BUSINESSDAY *)norvasys_sizemalloc_exact(sizeof(BUSINESSDAY), sysp, nullptr); };
    auto comp = [&](BUSINESSDAY *sub, BDAY_COMP *next) {
        auto *cp = (BDAY_COMP *)norvasys_sizemalloc_exact(sizeof(BDAY_COMP), sysp, nullptr);
        cp->bdcomp_bdayp = sub;
        cp->bdcomp_next = next;
        return cp;
    };
    BUSINESSDAY *inner = rule();
    inner->bday_method = BDAY_COMBINATION;
    inner->bday_comps = comp(rule(), nullptr);
    BUSINESSDAY *outer = rule();
    outer->bday_method = BDAY_COMBINATION;
    outer->bday_comps = comp(rule(), comp(inner, nullptr));
    EXPECT_EQ(alloc.outstanding(), 7);
    cmo_free_businessdayp(nullptr, &outer);
    EXPECT_EQ(outer, nullptr);
    EXPECT_EQ(alloc.outstanding(), 0);
}

} // namespace
