/*
** The deal database index: this far only its error function.
**
** cmodbinf_errdie is the error function that the deal database routines and
** the completeness check give to every allocation they make: an allocation
** failure there is fatal through the host's fatal hook.
*/
#ifndef CMODBINF_H
#define CMODBINF_H

/* Hands the message to the host's fatal hook qelm_errdie; never returns
** (when the hook does, the no-deal fatal path ends the process). */
[[noreturn]] void cmodbinf_errdie(const char *msg);

struct CMO;

/* The deal named by an alternate identifier of the kind (7: UMBS pool
** numbers) in the deal database of the deal's directory, or NULL when it
** is not found. */
const char *cm_dealdb_find_alt_id(struct CMO *cmop, const char *id, int kind);

/* Loads the deal's alternate-id tables when needed; returns the deal's
** alternate-id state (1: tranche alternate ids are available). */
int cmo_get_tr_altid(struct CMO *cmop, int flag);

#endif
