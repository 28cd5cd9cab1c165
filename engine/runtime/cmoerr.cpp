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
    printf("\n\nQELM subroutines quitting due to: %s\n", msg);
    fflush(stdout);
    exit(1);
}

void errdie(const char *msg) { cm_dead_errdie(msg); }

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
