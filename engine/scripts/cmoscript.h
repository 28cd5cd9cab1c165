/*
** Deal scripts: the parsed-script handle and the services the deal reader
** calls to read a script embedded in the deal text and to release one.
**
** Ownership: the owner of a handle frees it with cm_free_script_handle
** (the deal owns its prepay scripts). The script interpreter is not built
** yet: the services below are placeholders, and the handle holds only what
** the deal reader fills in.
*/
#ifndef CMOSCRIPT_H
#define CMOSCRIPT_H

#include "engine/runtime/cmo.h"

/* Script kinds of cm_pars_cdi_script. */
enum { SCRIPT_KIND_PREPAYMENT = 1, SCRIPT_KIND_ASSET_QUERY = 2, SCRIPT_KIND_PAYRULE = 3 };

typedef struct SCRIPT_HANDLE {
    char sh_name[24];                     /* at most 20 characters */
    char *sh_fullname;                    /* FULLNAME of a deal's prepay script, owned */
} SCRIPT_HANDLE;

/* Reads the script that starts at the deal reader's current record as a
** script of that kind; the handle, or NULL when the script has errors. */
SCRIPT_HANDLE *cm_pars_cdi_script(CMO *cmop, int kind, SCRIPT_HANDLE *outerp);
/* Frees the handle in the slot and clears the slot; a NULL slot or handle
** does nothing. */
void cm_free_script_handle(CMO *cmop, SCRIPT_HANDLE **handlepp);

#endif
