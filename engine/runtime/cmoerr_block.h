/*
** A deal's error block (CMOERR): the graded-check level, the trap state,
** the host's error callback and error information, and the buffer of
** the message being raised. engine/runtime/cmoerr.h holds the error
** path that works on it.
**
** A deal owns its error block and every worker thread its copy; the
** deal's teardown frees it. The error information's file name is the
** block's own copy (see ERRINFO).
*/
#ifndef CMOERR_BLOCK_H
#define CMOERR_BLOCK_H

#include "engine/runtime/qelm_types.h"

/* ---- Sizes ---- */

enum {
    CMOERR_MSGBUF_SIZE = 2005, /* the error block's message buffer */
    CMOERR_WORKBUF_SIZE = 2000 /* each work buffer of a raise */
};

/* ---- The error block ---- */

/* A deal's error block; every worker thread has a copy of its own. The
** trap fields are the ones a norva::Trap<norva::CmoJump> keeps. */
typedef struct CMOERR {
    int cmoerr_errchk_level;          /* graded checks of level L run when >= L */
    int cmoerr_hide_errmsgs;          /* set: no console report of parse errors */
    int cmoerr_trap_depth;            /* traps set on this block */
    int cmoerr_in_callback;           /* raised while the message callback runs */
    int cmoerr_errflag;               /* 1 reporting; 99 asked from a callback; else 0 */
    void *cmoerr_jmpbufp;             /* the innermost trap, or NULL */
    QELM_DEAL_ERRFCN cmoerr_user_errfcn; /* qelm_set_deal_errfcn */
    ERRINFO cmoerr_errinfo;           /* what the host reads */
    int cmoerr_bracket_count;         /* open BEGIN_ERROR_CHECKING brackets */
    char cmoerr_msgbuf[CMOERR_MSGBUF_SIZE]; /* the message being raised */
} CMOERR;

#endif
