/*
** Child-deal runs driven by a parent (see cmochild_run.h). The set-up
** waits for the child-deal runs of the result store and raises
** "cm_setup_for_run_child_deal_cf: child-deal runs: not yet supported".
*/
#include "engine/results/cmochild_run.h"

#include "engine/runtime/cmoerr.h"

void cm_setup_for_run_child_deal_cf(CMO *childp)
{
    cm_not_yet_supported(childp, "cm_setup_for_run_child_deal_cf", "child-deal runs");
}
