/*
** The exp functions that read the deal's schedules and switch the
** period's automatic payment steps: SCHED_AMOUNT sums dated schedules at
** the current (or a lagged) date, PAYRULE_CONTROL sets a payment-rule
** control flag for the period.
*/
#include <cstdint>

#include "engine/records/cmosched_val.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "sys/compdate.h"

double cm_eval_sched_amount(CMO *cmop, int fcnno, const double *args, int nargs)
{
    if (cmop->cmo_ignore_sched || nargs <= 0 || !args) return 0.0;
    double sum = 0.0;
    for (int i = 0; i < nargs; i++) {
        int lag = 0;
        if (cm_arg_lagmon(args[i], &lag)) {
            const int remaining = nargs - i;
            if (remaining != 2) {
                cmsym_args_chk(cmop, remaining, 2, 2, fcnno);
                return sum; /* a skipped count error reads no further */
            }
            i++;
        }
        int k = cm_deal_int(args[i]);
        if (k != CM_BAD_DEAL_INT && k <= 0) k += cmop->cmo_nschedules;
        if (k <= 0 || k > cmop->cmo_nschedules) {
            cm_sched_errdieno(cmop, k);
            return sum;
        }
        SCHED *sp = cmo_schedno_p(cmop, k);
        if (!sp) return sum;
        const int64_t date = lag != 0 ? addmo_yyyymmdd(cmop->cmo_curdate, -lag) : cmop->cmo_curdate;
        sum += cm_schedule_val(cmop, sp, (long)date, 1);
    }
    return sum;
}

double cm_eval_payrule_control(CMO *cmop, int fcnno, const double *args, int nargs)
{
    if (nargs != 1) cmsym_args_chk(cmop, nargs, 1, 1, fcnno);
    if (nargs < 1 || !args) return 0.0;
    /* the front end hands over only the two codes; anything else is ignored */
    switch (cm_deal_int(args[0])) {
    case 0: cmop->cmo_auto_surplus_off = 1; break;
    case 1: cmop->cmo_auto_writedown_off = 1; break;
    default: break;
    }
    return 0.0;
}
