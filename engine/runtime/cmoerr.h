/*
** The deal engine's error path: the single raise function cm_errdie, the
** fatal path for errors that belong to no deal, and the global no-deal
** error hook.
**
** A raise with a deal jumps (throws norva::CmoJump) to the innermost trap of
** the deal's error block; a raise without a deal ends the process through
** cm_dead_errdie.
*/
#ifndef CMOERR_H
#define CMOERR_H

#include "sys/commutil_fatal.h"
#include "sys/trap.h"

struct CMO;

/* Error levels. */
enum {
    CM_ERRLEVEL_FATAL = 0,
    CM_ERRLEVEL_SERIOUS = 1,
    CM_ERRLEVEL_SCRIPT = 8,
    CM_ERRLEVEL_MODERATE = 10,
    CM_ERRLEVEL_EXTENDED = 12,
    CM_ERRLEVEL_LIGHT = 20,
    CM_ERRLEVEL_EXPRNOISE = 50
};

/* Jump codes of the deal engine's traps. */
enum { CMO_PARSE_LONGJMP = 1, CMO_RUNTIME_LONGJMP = 2, CMO_RETURN_LONGJMP = 6 };

extern "C" {
/* The global no-deal error hook; starts out as the host's qelm_errdie. */
extern void (*gDeadErrdieFcn)(const char *msg);
}

/* ---- Raising ---- */

/* The engine's single raise path; level 0 is fatal. choices: a
** NULL-terminated list of valid texts, or NULL. Without a deal the message
** goes straight to cm_dead_errdie. */
int cm_errdie(CMO *cmop, int level, const char *const *choices, const char *msg1, const char *msg2, const char *msg3);

/* The fatal exit for errors that belong to no deal: calls gDeadErrdieFcn,
** prints "\n\nQELM subroutines quitting due to: %s\n" and exits with 1.
** The engine installs it as the hook of errdie (sys/commutil_fatal.h). */
[[noreturn]] void cm_dead_errdie(const char *msg);

#endif
