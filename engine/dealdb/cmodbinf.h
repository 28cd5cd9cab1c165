/*
** The deal database index: its error function and the engine's own
** look-ups in it.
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

/* Looks an alternate identifier of the kind (7: UMBS pool numbers) up in
** the deal database of the deal's directory, through the deal's alternate-
** file hook: 1 with the deal's name in out (outsize bytes, cut and
** terminated), 0 when it is not found or the database cannot be opened. */
int cm_dealdb_find_alt_id(struct CMO *cmop, const char *id, int kind, char *out, int outsize);

/* Loads the deal's alternate-id tables when needed; returns the deal's
** alternate-id state (1: tranche alternate ids are available). */
int cmo_get_tr_altid(struct CMO *cmop, int flag);

#endif
