/*
** The deal engine's error path. This far it carries the fatal path for
** errors without a deal; the deal-bound raise comes with the deal record.
*/
#include "engine/runtime/cmoerr.h"

#include <cstdio>
#include <cstdlib>

#include "engine/api/qelm.h"

/* The library's default host fatal hook: does nothing, so that the dead
** path prints its line and ends the process. A host program (the tool)
** defines its own qelm_errdie, which takes precedence. */
extern "C" __attribute__((weak)) void qelm_errdie(const char *msg) { (void)msg; }

extern "C" {
void (*gDeadErrdieFcn)(const char *msg) = qelm_errdie;
}

void cm_dead_errdie(const char *msg)
{
    if (!msg) msg = "";
    if (gDeadErrdieFcn) gDeadErrdieFcn(msg);
    norvasys_quit(msg);
}

namespace {

void deal_fatal_hook(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

/* The lower layers reach the engine's fatal paths through these hooks,
** installed as soon as the error path is part of the program. */
[[maybe_unused]] const bool kHooksInstalled = (norvasys_install_fatal_hooks(cm_dead_errdie, deal_fatal_hook), true);

} // namespace

int cm_errdie(CMO *cmop, int level, const char *const *choices, const char *msg1, const char *msg2, const char *msg3)
{
    (void)level;
    (void)choices;
    (void)msg2;
    (void)msg3;
    if (!msg1) msg1 = "";
    if (!cmop) cm_dead_errdie(msg1);
    /* No deal record exists yet in this build: a deal-bound raise can only
    ** come from a caller holding a foreign pointer. End on the dead path. */
    cm_dead_errdie(msg1);
}
