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

struct TRANCHE;

/* Reads the identifier table of the kind (QELMADDLINFO_INPVAL_TR_ALTIDS_*:
** 0 CMOBBGID.INF, 1 CMOISIN.INF, 2 CMOCUSIP.INF) of the deal's directory,
** through the deal's alternate-file hook, into the tranches' lists of the
** kind (primary entry first) and the deal's record of the kind: 1 rows
** stored, 2 the table has no usable row of the deal, 3 the table cannot be
** used. A raise inside leaves through the deal's trap. */
int cmo_get_tr_altid(struct CMO *cmop, int kind);
/* The deal's load status of the kind, reading the table at its first use
** (0 not read yet; then as cmo_get_tr_altid, kept for the deal's life). */
int cmo_tr_altid_status(struct CMO *cmop, int kind);
/* A new empty alternate-identifier record (fatal when out of memory), and
** the replacement of one of its texts by a copy of src (NULL empties it);
** cm_free_altidp and cm_free_t_list_altid_infop
** (engine/records/tranches/cmotranche.h) release such records. */
struct TR_ALTID *cmo_new_tr_altid(void);
void cmo_tr_altid_set_text(char **dst, const char *src);
/* Releases the deal's lists of alternate-identifier records (the releases
** of one record and of a list are cm_free_altidp and
** cm_free_t_list_altid_infop, engine/records/tranches/cmotranche.h; the
** tranches' lists go with the tranche, cmo_free_tranche). */
void cmo_free_deal_altids(struct CMO *cmop);

#endif
