/*
** Services of the period engine that the payment rules call on a block:
** the check of an explicit writedown against the collateral's losses and
** the interest due recomputed on a reduced balance; the whole-loan
** consistency finding.
*/
#include "engine/period/cmopay_period.h"
#include "engine/runtime/cmoerr.h"

void cm_check_writedown_0loss(CMO *cmop, BLOCK *, PAY_RULE_PART *, int, const char *, double)
{
    cm_not_yet_supported(cmop, "cm_check_writedown_0loss");
}

void cm_recalc_pb_optimal_intpay_on_reduced_bal(CMO *cmop, BLOCK *)
{
    cm_not_yet_supported(cmop, "cm_recalc_pb_optimal_intpay_on_reduced_bal");
}

void test_whole_loan_if_xxxx(CMO *cmop, const char *, int, int) { cm_not_yet_supported(cmop, "test_whole_loan_if_xxxx"); }
