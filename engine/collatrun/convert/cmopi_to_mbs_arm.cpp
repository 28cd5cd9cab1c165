/*
** ARM terms for the calculator: the stage in force at an age and the
** reset counters of a stage after the loan's age moves.
*/
#include "engine/collatrun/convert/cmopi_to_mbs_arm.h"

#include "engine/collat/loanterms/cmopiserv.h"

PI_ARM *cm_get_current_armp(CMO *, PI_ARM *first, int age, int period)
{
    const int at = age + period;
    if (!first || at < first->arm_start_month) return first;
    PI_ARM *in_force = first;
    for (PI_ARM *a = first; a; a = a->arm_next)
        if (a->arm_start_month <= at) in_force = a;
    return in_force;
}

void cm_adjust_arm_tillreset(CMO *, PI_ARM *armp, int s)
{
    if (armp->arm_nmos_till_reset > 0) armp->arm_nmos_till_reset -= s;
    if (armp->arm_nmos_till_pmt_reset > 0) armp->arm_nmos_till_pmt_reset -= s;
    /* Without a payment reset period the payment resets with the rate. */
    if (armp->arm_pmt_resetper < 1) {
        armp->arm_pmt_resetper = armp->arm_resetper;
        armp->arm_nmos_till_pmt_reset = armp->arm_nmos_till_reset;
    }
    const struct {
        int32_t *counter;
        int32_t period;
    } pairs[2] = {{&armp->arm_nmos_till_reset, armp->arm_resetper},
                  {&armp->arm_nmos_till_pmt_reset, armp->arm_pmt_resetper}};
    for (const auto &p : pairs) {
        if (p.period <= 0) continue;
        while (*p.counter < 1) *p.counter += p.period;
        if (s < 0)
            while (*p.counter > p.period) *p.counter -= p.period;
    }
}
