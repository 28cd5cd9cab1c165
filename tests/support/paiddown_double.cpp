/*
 * Every call is counted, then answered either by the engine's own test or from a map keyed by
 * block address, depending on whether a PaidDownAnswers is alive at that moment.
 */
#include "support/paiddown_double.h"

#include <atomic>
#include <map>

#include "engine/accounting/cmoacct.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/period/cmopay_credit.h"
#include "engine/records/tranches/cmotranche.h"

namespace {

std::map<const BLOCK *, int> &results()
{
    static std::map<const BLOCK *, int> m;
    return m;
}
/* Counted also from worker threads that parse child deals. */
std::atomic<int> calls{0};
// Number of live PaidDownAnswers: nested ones share one map, which is cleared when the last ends.
std::atomic<int> installed{0};

} // namespace

namespace testsupport {

PaidDownAnswers::PaidDownAnswers() { ++installed; }
PaidDownAnswers::~PaidDownAnswers()
{
    if (--installed == 0) results().clear();
}

// The map has no lock, so set answers before worker threads start asking.
void set_block_paid_down(const BLOCK *blkp, int result) { results()[blkp] = result; }
int paid_down_calls() { return calls; }
void reset_paid_down_calls() { calls = 0; }

} // namespace testsupport

int cmo_addl_check_block_paid_down(CMO *cmop, BLOCK *blkp, int check_balance, int ignore_formula)
{
    calls++;
    if (!installed) return cm_block_paid_down_test(cmop, blkp, check_balance, ignore_formula);
    auto it = results().find(blkp);
    return it == results().end() ? 0 : it->second;
}
