/*
** INTERNAL: what the deal-text reading modules (file access, the record
** reader, the scanning primitives, the parse-file slots) share beyond the
** module header: the way to the reader's state, the deal's memory context,
** the error block and the environment in force, and the guards of host
** calls.
*/
#ifndef CMOPARS_INT_H
#define CMOPARS_INT_H

#include "engine/parse/cmopars.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"

/* The reader's state in the deal record. */
inline PARS_STATUS *cmopars_ps(CMO *cmop) { return &cmop->cmo_pars_status; }

/* The deal's memory context. */
inline NORVASYS *cmopars_sysp(CMO *cmop) { return &cmop->cmo_sys; }

/* The error-checking level of the error block in force. */
inline int cmopars_errlevel(CMO *cmop) { return cm_cmoerrp(cmop)->cmoerr_errchk_level; }

/* The table of parse-file slots (NULL until first used). */
inline PFILE *&cmopars_pfiles(CMO *cmop) { return cmop->cmo_pars_status.cmo_pars_pfiles; }

/* The alternate-file hook altu_altfile_fcn: (user pointer, candidate path,
** open mode or NULL for an existence test, 0) gives the path to use, or
** NULL for none. The options block stores it as a QELM_HOOK_FCN. */
typedef char *(*CMO_ALTFILE_FCN)(void *userp, char *path, const char *mode, int reserved);

/* Placeholder of deal-text macros: expands the macro calls of a record in
** place. */
int cm_macro_expand(CMO *cmop, char *text, struct MACRO *para_macrop, int leave_blocks);

#endif
