/*
** The fatal paths as the lower layers reach them.
**
** The utilities, the formula engine and the record-file layer end the
** process, or raise for the deal at hand, through the two entries here.
** Both go to the deal engine through hooks that the engine installs when
** its error path is linked in (engine/runtime/cmoerr.cpp): the no-deal
** fatal path (cm_dead_errdie, which calls the host's gDeadErrdieFcn first)
** and the deal-bound raise at the fatal level (cm_errdie). Without the
** engine the entries still end the process with the quitting line.
**
** The deal record is opaque here: a lower layer only hands its pointer on.
** Ownership: nothing here allocates; the hooks are process-wide and set
** once at start-up.
*/
#ifndef NORVA_COMMUTIL_FATAL_H
#define NORVA_COMMUTIL_FATAL_H

struct CMO;

/* ---- The engine's hooks ---- */

/* The no-deal fatal path; must not return. */
typedef void (*NORVASYS_DEAD_HOOK)(const char *msg);

/* The fatal raise for a deal (which may be NULL); must not return. */
typedef void (*NORVASYS_DEAL_FATAL_HOOK)(struct CMO *cmop, const char *msg);

/* Installs the engine's hooks; a NULL hook restores the built-in path. */
void norvasys_install_fatal_hooks(NORVASYS_DEAD_HOOK dead, NORVASYS_DEAL_FATAL_HOOK deal_fatal);

/* ---- Ending ---- */

/* Prints "\n\nQELM subroutines quitting due to: %s\n" (NULL as an empty
** text) on standard output and ends the process with status 1. The last
** step of every fatal path. */
[[noreturn]] void norvasys_quit(const char *msg);

/* The no-deal fatal path: the engine's hook, else norvasys_quit. Also the
** error function of allocations whose failure ends the process. */
[[noreturn]] void errdie(const char *msg);

/* Raises msg for the deal (NULL: no deal) at the fatal level through the
** engine's hook; errdie when the hook is missing or returns. */
[[noreturn]] void norvasys_deal_fatal(struct CMO *cmop, const char *msg);

#endif
