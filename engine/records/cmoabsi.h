/*
** The deal's ABS summary information: the records of type ABS_SUMMARY_INFO
** (engine/api/qelm.h), one per item type and entity, in three containers of
** the deal record: 800 per-type lists of link nodes (cmo_v_absi_refs, in
** ascending entity order; the lists own their records), the flat list
** built once after the deal is read (cmo_abs_summary_info; owns nothing by
** itself), and the chain of records added after that build
** (cmo_abs_summary_info_added; owns its records, the tail of the flat list).
** cm_free_deal_absi releases all of them with the deal.
*/
#ifndef CMOABSI_H
#define CMOABSI_H

#include "engine/runtime/cmo.h"
#include "engine/runtime/qelm_types.h"

enum { CMO_N_ABSI_TYPES = 800, CMO_N_ABSI_TYPES_DEFINED = 343 };
/* ADVANCED lists of the latest update (cmo_absi_advanced). */
enum { CMO_N_ABSI_ADVANCED = 12 };

/* Applicability codes: the kind of entity number that keys an item. */
enum {
    ABSI_APPLY_TRANCHE = 0, ABSI_APPLY_GROUP = 1, ABSI_APPLY_CREDIT = 2, ABSI_APPLY_CLASS = 3, ABSI_APPLY_SYMVAR = 4,
    ABSI_APPLY_TRIGGER = 5, ABSI_APPLY_INDEX = 6, ABSI_APPLY_HEDGELEG = 7, ABSI_APPLY_FOREX = 8, ABSI_APPLY_EXPENSE = 9,
    ABSI_APPLY_HEDGE = 10, ABSI_APPLY_CLAIMBUCKET = 11
};

/* Item types the post-parse pass derives or reads. */
enum {
    ABSI_1MO_ACCUM_NET_LOSS = 4, ABSI_1MO_CDR = 33, ABSI_1MO_CPR = 34, ABSI_1MO_CRR = 35, ABSI_3MO_CDR = 61,
    ABSI_3MO_CPR = 62, ABSI_3MO_CRR = 63, ABSI_6MO_CPR = 67, ABSI_12MO_CPR = 69, ABSI_LIFE_CPR = 70, ABSI_SYMVAR = 71,
    ABSI_PRINC_PHASE = 72, ABSI_1MO_ACCUM_NET_LOSS_RATE = 195, ABSI_COLLAT_REPORT_FREQ = 226, ABSI_6MO_CDR = 247,
    ABSI_12MO_CDR = 248, ABSI_LIFE_CDR = 249, ABSI_6MO_CRR = 253, ABSI_12MO_CRR = 254, ABSI_LIFE_CRR = 255
};

/* The built-in item names (CMO_N_ABSI_TYPES_DEFINED, NULL-terminated). */
extern const char *const abs_info_list[];
/* The built-in applicability code of a type number. */
int cm_abs_summary_trancheno_type(int type);

/* One entry of the environment's item table (cmoenv_abssumidp, counted by
** cmoenv_n_abssumid; names hashed in cmoenv_abssumid_hashp). Records
** borrow the two texts. */
typedef struct ABSSUMID_IDL {
    char *abssumid_name;
    char *abssumid_fullname;
    int32_t abssumid_applicable_to;
    int32_t abssumid_datatype;
} ABSSUMID_IDL;

/* A node of a per-type list. */
typedef struct ABSI_LINK {
    struct ABSI_LINK *absil_next;
    ABS_SUMMARY_INFO *absil_absip;
} ABSI_LINK;

/* ---- Records ---- */

/* The record of a type and entity: in the list from listp along absi_next,
** or (listp NULL) in the type's per-type list, else in the added chain.
** With need_value, a first candidate without a value gives NULL. */
ABS_SUMMARY_INFO *cm_find_abs_summary_info(CMO *cmop, ABS_SUMMARY_INFO *listp, int type, int entity, int need_value);
/* A new record, linked into the deal and initialised; the footnote list
** passes to it. */
ABS_SUMMARY_INFO *cmo_add_absi_link(CMO *cmop, int type, int entity, int footnote_method, struct FOOTNOTE *footnotes,
                                    const char *text);
/* Initialises a record in place. */
void cm_init_absip(CMO *cmop, ABS_SUMMARY_INFO *absip, int type, int entity, int footnote_method,
                   struct FOOTNOTE *footnotes, const char *text);
/* Creates the per-type lists of a deal (no-op when it has them). */
void cm_alloc_v_absi_refs(CMO *cmop);
/* Frees a record with what it owns and clears the slot. */
void cm_free_absip(CMO *cmop, ABS_SUMMARY_INFO **absipp);
/* Frees the per-type lists with their records, and the added chain. */
void cmo_v_absi_refs_free(CMO *cmop);

/* Ensures the value-less records (footnote method -2) of one item type
** for every entity of the deal the type applies to. */
void cm_add_all_valueless_absi_for_abstype(CMOENV *envp, CMO *cmop, int type);

/* ---- The item table ---- */

/* Loads the environment's item table once (envp NULL: the deal's): from
** ABSSUMID.IDL, else the built-in names; qa_mode checks the file. Declared
** in engine/runtime/cmothread_svc.h. */
void cm_load_abssumid_idl(CMOENV *envp, CMO *cmop, int qa_mode);
/* The type number of an item name, or -1. */
int cm_abssumid_type(CMO *cmop, const char *name);
/* Empties the table for a reload; the entries are kept (records of other
** deals borrow their names) until cm_free_env_abssumid. */
void cmo_free_v_abssumid_idl(CMO *cmop, CMOENV *envp);
/* The table, the retired tables and the name hash, with the environment. */
void cm_free_env_abssumid(CMO *cmop, CMOENV *envp);

/* The keyword of the deal's market category (the additional-information
** interface; the outputs may be NULL). A buffer, when given, is a lent
** temporary buffer (CMO_TMPBUFF_SIZE bytes); longer texts are cut. */
const char *cm_get_deal_market_category(CMO *cmop, const char **descrp, int *subkindp, char *buf);

/* ---- The ABS_SUMMARY_INFO record (cmoabsi_pars.cpp) ---- */

/* Reads one value at the cursor into the item: a PRINC_PHASE word, "NA"
** (-1e20) or a number; a null item is refused. */
void cm_pars_abs_summary_info_data(CMO *cmop, ABS_SUMMARY_INFO *absip);

/* ---- The post-parse build ---- */

/* The derived CPR, loss-rate and CRR items, then the flat list; refuses a
** deal whose flat list exists. Runs when the deal has per-type lists. */
void cm_build_abs_summary_info_list(CMO *cmop);

#endif
