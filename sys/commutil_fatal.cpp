/*
** The fatal paths as the lower layers reach them: the engine's hooks and
** the built-in ending.
*/
#include "sys/commutil_fatal.h"

#include <cstdio>
#include <cstdlib>

namespace {

/* Set once by the engine's start-up, before any thread runs. */
NORVASYS_DEAD_HOOK gDeadHook = nullptr;
NORVASYS_DEAL_FATAL_HOOK gDealFatalHook = nullptr;

} // namespace

void norvasys_install_fatal_hooks(NORVASYS_DEAD_HOOK dead, NORVASYS_DEAL_FATAL_HOOK deal_fatal)
{
    gDeadHook = dead;
    gDealFatalHook = deal_fatal;
}

void norvasys_quit(const char *msg)
{
    printf("\n\nQELM subroutines quitting due to: %s\n", msg ? msg : "");
    fflush(stdout);
    exit(1);
}

void errdie(const char *msg)
{
    if (gDeadHook) gDeadHook(msg);
    norvasys_quit(msg); /* a hook must not return; never fall through */
}

void norvasys_deal_fatal(struct CMO *cmop, const char *msg)
{
    if (gDealFatalHook) gDealFatalHook(cmop, msg);
    errdie(msg);
}
