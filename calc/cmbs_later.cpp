/*
** The loan calculator's one-period projection; it comes with the
** collateral run. The calculator has no deal to raise through, so the
** message goes to the process's last-resort handler.
*/
#include "calc/cmbs.h"
#include "engine/runtime/cmoerr.h"

/* Weak: the tests put a double in its place (tests/support/calc_period_double.cpp). */
__attribute__((weak)) int cmbs_calcflow_one_per(MB *)
{
    cm_dead_errdie("cmbs_calcflow_one_per: not yet supported");
    return 1;
}
