/*
** The hooks of the payment period's starts (cmocredit_run_hooks.h). The
** period's code registers them wherever the program holds it; a call
** while its hook is missing is the engine's internal error, never a step
** skipped in silence.
*/
#include "engine/records/credit/cmocredit_run_hooks.h"

#include <cstdio>

#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"

namespace {

/* Constant-initialised, so no order of static initialisation matters. */
CM_CREDIT_RUN_FCN g_payinit_hook;
CM_CREDIT_RUN_FCN g_tranche_support_hook;
CM_CREDIT_AVAILABLE_FCN g_available_hook;

void run(CMO *cmop, CM_CREDIT_RUN_FCN fcn, const char *name, int arg)
{
    if (!fcn) {
        char msg[160];
        snprintf(msg, sizeof msg, "Internal error: %s: the payment period is not in the program", name);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return;
    }
    fcn(cmop, arg);
}

} // namespace

void cm_credit_set_payinit_hook(CM_CREDIT_RUN_FCN fcn) { g_payinit_hook = fcn; }
void cm_credit_set_tranche_support_hook(CM_CREDIT_RUN_FCN fcn) { g_tranche_support_hook = fcn; }
void cm_credit_set_available_hook(CM_CREDIT_AVAILABLE_FCN fcn) { g_available_hook = fcn; }

void cm_credit_run_payinit(CMO *cmop, int mode) { run(cmop, g_payinit_hook, "cm_payinit", mode); }

void cm_credit_run_tranche_support(CMO *cmop, int when)
{
    run(cmop, g_tranche_support_hook, "cm_set_tranche_credit_support", when);
}

double cm_credit_run_available(CMO *cmop, CREDIT_ENHANCEMENT *credp, int selector)
{
    if (!g_available_hook) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  "Internal error: cm_credit_available: the payment period is not in the program", "", "");
        return 0.0;
    }
    return g_available_hook(cmop, credp, selector);
}
