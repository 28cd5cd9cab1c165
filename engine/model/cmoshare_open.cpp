/*
** Deal clock and update-file history: choosing and opening update files. Not built yet: each function raises the fatal error
** "<function>: not yet supported".
*/
#include "engine/parse/cmoinfo.h"
#include "engine/parse/cmorecords.h"

void cm_open_cdu_file(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_open_cdu_file");
}

int cm_should_simulate_paiddown_cdu(CMO *cmop, int64_t)
{
    cm_not_yet_supported(cmop, "cm_should_simulate_paiddown_cdu");
    return 0;
}

void cm_force_calc_latest_cdu_date(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "cm_force_calc_latest_cdu_date");
}

__attribute__((weak)) int cm_cdu_date_to_curper(CMO *cmop, int64_t)
{
    cm_not_yet_supported(cmop, "cm_cdu_date_to_curper");
    return 0;
}

/* Weak: the tests record the calls (tests/support/tranche_clock_double.cpp). */
__attribute__((weak)) void cm_fill_t_hist_vreported(CMO *cmop, TRANCHE *, int, const T_REPORTED *, int)
{
    cm_not_yet_supported(cmop, "cm_fill_t_hist_vreported");
}
