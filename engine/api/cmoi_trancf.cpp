/*
** Tranche results for the host: the readers of the result store that hand
** each tranche's period marks, opening balance, accrued interest at
** settlement and current coupon to the run entries. Not built yet.
*/
#include "engine/api/qelm_stats.h"
#include "engine/parse/cmorecords.h"

/* Weak: the statistics tests link a double (tests/support/accrued_double.cpp). */
__attribute__((weak)) double cm_calc_accruedint_with_cf(CMO *cmop, TRANCHE *, double *, int *)
{
    cm_not_yet_supported(cmop, "cm_calc_accruedint_with_cf");
    return 0.0;
}
