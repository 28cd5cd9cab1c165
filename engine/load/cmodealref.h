/*
** Child-deal references of a deal (DEALREF), the parse of child deals and
** the reuse of child deals already parsed in the deal tree.
**
** Ownership: a deal owns its DEALREF list (cmo_dealrefp) with each entry's
** name and tranche-name copies; the parent pools and the child of an
** entry are not the entry's. A child deal record is a byte copy of its
** parent's whose deal-specific area is cleared at once, so it never holds
** its parent's tranche, block, class or pool lists; it shares its top
** deal's error block, option copies, control block and environment (the
** last counted). Children are released with their top deal.
**
** Threads: the child-parse workers are in engine/load/cmothread_chpars.cpp.
*/
#ifndef CMODEALREF_H
#define CMODEALREF_H

#include <cstdint>

#include "engine/runtime/cmo.h"
#include "engine/runtime/qelm_types.h"

struct POOL_INFO;
struct TRANCHE;
struct BLOCK;

enum {
    DEALREF_N_TRANCHES = 100,
    DEALREF_N_PARENT_PIPS = 100,
    MAX_N_DEALREF_PENDING_CMOPS = 2,
};

/* Kind bits of a reference. */
enum {
    DEALREF_KIND_COLLAT = 1,      /* a collateral line is backed by a child tranche */
    DEALREF_KIND_DEFINE = 2,      /* DEFINE DEALREF */
    DEALREF_KIND_IMPORT = 4,      /* DEFINE IMPORT variable */
    DEALREF_KIND_PAYRULE = 8,     /* a payment rule reads a child tranche */
    DEALREF_KIND_POOLWORKER = 16, /* a private copy of the deal for one pool worker */
    DEALREF_KIND_LINK_NOW = 32,   /* link the pool at once when the child is there */
    DEALREF_KIND_CREDIT = 64,     /* CREDIT_SUPPORT_FROM_CHILD_DEAL */
};

/* Tranche-list states. */
enum { DEALREF_TRLIST_NONE = 0, DEALREF_TRLIST_MANY = 2, DEALREF_TRLIST_ONE = 3 };

typedef struct DEALREF {
    struct DEALREF *dr_next;
    char *dr_dealname;                 /* owned */
    unsigned char dr_trlist_state;     /* DEALREF_TRLIST_* */
    unsigned char dr_make_collat_tr;
    unsigned char dr_cdp_use_actfactor;
    unsigned char dr_use_pricing_settings;
    unsigned char dr_dropped;
    unsigned char dr_kinds;
    unsigned char dr_inactive;
    CMO *dr_child;
    CMO *dr_owner;
    int64_t dr_partition_key;
    int16_t dr_n_pending;
    CMO *dr_pending[MAX_N_DEALREF_PENDING_CMOPS];
    int64_t dr_child_firstpay_date;
    int64_t dr_cdp_date;
    char *dr_trnames[DEALREF_N_TRANCHES];             /* owned; ends at the first NULL */
    struct POOL_INFO *dr_parent_pips[DEALREF_N_PARENT_PIPS]; /* ends at the first NULL */
    struct TRANCHE *dr_backing_trps[DEALREF_N_PARENT_PIPS];
    int16_t dr_per_diff;               /* periods from the deal's periods to the child's */
    unsigned char dr_no_addl_groups;   /* the child takes no groups added by the host */
} DEALREF;

/* One older instance of a child that a new parse is to cover. */
typedef struct REPARSE_PARAMS {
    CMO *rp_old;
    int64_t rp_base_cdu_date;
    int64_t rp_latest_cdu_date;
    int64_t rp_eff_settle_date;
    int32_t rp_plug_level;
    char *rp_trlist;                   /* owned; NULL: parsed as a whole deal */
    double rp_top_share;
    int32_t rp_replace;
} REPARSE_PARAMS;

/* ---- Entries (engine/load/cmodealref_add.cpp) ---- */

/* The entry that now holds the reference (new or existing). Fatal
** "DEALREF_N_TRANCHES exceeded" and "DEALREF_N_PARENT_PIPS exceeded". */
DEALREF *cm_addto_dealref(CMO *cmop, const char *dealname, const char *trname, struct POOL_INFO *poolp, int kinds,
                          int64_t partkey);
/* DEFINE DEALREF options. */
enum { DEALREF_OPT_MAKE_COLLAT_TR, DEALREF_OPT_CDP_DATE, DEALREF_OPT_CDP_USE_ACTFACTOR, DEALREF_OPT_USE_PRICING_SETTINGS };
void cm_dealref_set_option(DEALREF *refp, int option, int64_t value);

void cm_add_dealref_pending_cmop(CMO *ownerp, DEALREF *refp, CMO *childp);
void cm_remove_dealref_pending_cmop(CMO *ownerp, DEALREF *refp, CMO *childp);
int cm_check_dealref_pending_cmop(CMO *ownerp, DEALREF *refp);
int cm_has_pending_child_cmop(CMO *cmop);

/* The child's tranche of that name; NULL when it has none and raise is 0
** ("Tranche %s not found in child deal %.200s backing deal %.200s"). */
struct TRANCHE *cmo_child_trname_to_trp(CMO *ownerp, CMO *childp, const char *trname, int raise);
struct BLOCK *cmo_child_trname_to_first_blkp(CMO *ownerp, CMO *childp, const char *trname, int raise);
struct TRANCHE *cmo_set_child_trp_backing_parent_deal(CMO *childp, const char *trname, int raise);
/* 0 covered, 1 a group of the tranche is not read, 2 no such tranche. */
int cm_is_deal_parsed_ok_for_tranche(CMO *childp, const char *trname);
int cm_check_dealref_define_whole_deal(CMO *ownerp, DEALREF *refp, CMO *childp, int raise);
/* 1 when the child's update files do not cover what the owner needs. */
int cm_check_dealref_settleper(CMO *ownerp, DEALREF *refp, CMO *childp, int raise);
int cm_required_child_settleper(CMO *parentp, CMO *childp);
int cm_get_reremic_info_from(CMO *cmop);

/* Releases the deal's entries (names and tranche names); the children
** are not touched. */
void cm_free_dealref_list(CMO *cmop);

/* ---- Child parsing (engine/load/cmochild_pars.cpp) ---- */

void cm_pars_all_dealref(CMO *cmop);
CMO *cm_get_dealref_cmop(CMO *ownerp, DEALREF *refp, int wait);
CMO *cm_pars_ch__cmop(CMO *parentp, const char *dealname, const char *single_trname, int chain, DEALREF *refp,
                      int32_t *n_reparsep, REPARSE_PARAMS ***v_reparsep);
CMO *cm_alloc_pars_ch__cmop(CMO *parentp, const char *dealname, const char *single_trname, DEALREF *refp,
                            CMO *originp, int32_t *n_reparsep, REPARSE_PARAMS ***v_reparsep);
int cm_do_pars_ch__cmop(CMO *childp);
void cm_add_mommy_cmop(CMO *childp, CMO *parentp);
void cm_add_child_cmop(CMO *parentp, CMO *childp);
int cm_is_import_dealname(CMO *cmop, const char *name);
/* 1 when every collateral line of the deal that names the child (at least
** one) is served by the host's override-asset callback, so that the child
** need not be parsed; else 0. */
int cm_is_child_skipped_by_override_asset_parse_fcn(CMO *cmop, const char *childname);
int cm_post_process_dealref_cmop(CMO *parentp, DEALREF *refp, CMO *childp);
void cm_pars_addl_megas(CMO *parentp, CMO *childp, int share_only);
/* The collateral section of a child deal starts from the share of the top
** deal its parents hold and the child's list of child-backed pools. */
void cm_child_collat_share(CMO *childp);
/* Releases the deal's references, re-parse records and deal parts; the
** deal teardown calls it before the child list. */
void cm_free_dealref_links(CMO *cmop);
/* Zero-fills the deal-specific part of a deal record: everything but the
** memory context, the error block, the top-deal link, the directory text,
** the deal mode and the options and shared records. */
void cmo_clear_deal_specific(CMO *cmop);

/* ---- Reuse (engine/load/cmochild_reuse.cpp) ---- */

/* ---- Deal-tree partitions (engine/load/cmopartition.cpp) ---- */

/* A partition key is the address of its descriptor (0: none). The two
** markers: the generic partition (pools no descriptor lists, and the top
** deal) and the deals no partition uses, which any partition may adopt. */
extern const QELM_DEALTREE_PARTITION global_cmo_generic_dealtree_partition;
extern const QELM_DEALTREE_PARTITION global_cmo_unused_dealtree_partition;
inline int64_t cm_dealtree_partition_key(const QELM_DEALTREE_PARTITION *partp) { return (int64_t)(intptr_t)partp; }

/* Re-partitions the top deal's tree by the host's list (NULL: undoes an
** earlier partitioning); with free_unused releases the deals no partition
** uses. Sets *outp to 0 and returns 0. */
int cm_create_dealtree_partitions(CMO *topp, QELM_DEALTREE_PARTITION *listp, int *outp, int free_unused);
/* Merges the partitioned tree below the deal back into the generic
** partition, re-matching children to instances parsed earlier. */
void cm_clear_dealtree_partition(CMO *cmop);
/* Spreads the partitions of the deal's entries down the tree; a child
** another partition holds is replaced by an instance of the entry's own.
** Returns 0. */
int cm_process_dealtree_partition(CMO *cmop, int *outp);
int cm_new__cmop_ok_for_reparse_paramsp(CMO *newp, const REPARSE_PARAMS *rp);

int cm_deal_cdocollat_plug_value(CMO *cmop);
/* The result code R of a candidate: S (settlement mismatch, 0 or 1), U
** (tranche mismatch), the whole-deal answer and the plug levels. */
int cm_reuse_result_code(int s, int u, int whole_deal_fails, int candidate_plug, int owner_plug);
/* The pay shift from a parent's collateral cut-off to a child tranche's
** coupon dates: 0 with the payments before the cut-off and the period
** shift, 1 when the child would need an update file after its latest. */
int cm_child_nextpay_shift(CMO *parentp, CMO *childp, struct TRANCHE *trp, int raise, int *npaysp, int *shiftp);
CMO *cm_get_previously_parsed_child(CMO *ownerp, DEALREF *refp, int own_instance, int recursion, int32_t *n_reparsep,
                                    REPARSE_PARAMS ***v_reparsep);
void cm_fill_reparse_paramsp_from_old__cmop(CMO *oldp, REPARSE_PARAMS *rp);
void cm_free_v_reparse_params(CMO *cmop, int32_t *np, REPARSE_PARAMS ***vp);
void cm_replace_all_reparse_params_cmop(CMO *newp, int recursion);

/* ---- Deal parts (engine/load/cmopars_dealpart.cpp) ---- */

/* A group number, negative when the name is not a collateral name. */
int cm_collat_name_to_groupno(CMO *cmop, const char *name);
/* 0 added or present, 1 the group has no associated groups, 2 full. */
int cmo_add_to_partial_groups_list(CMO *cmop, int groupno, int with_assoc, int16_t **listp, int16_t *np);
int cm_group_in_partial_groups_list(CMO *cmop, int groupno, const int16_t *list, int n);
/* 0 every group of the tranche covered, else 1. */
int cm_is_partial_groups_list_ok_for_trp(CMO *cmop, struct TRANCHE *trp, const int16_t *list, int n);
/* 1 a part, 2 the whole deal, 3 "*"; the list and count are in/out. */
int cm_make_dealpart_vectors(CMO *cmop, int with_assoc, const char *names, int16_t **listp, int16_t *np);

/* ---- Imported variables (engine/lang/cmoimport_vars.cpp) ---- */

void cm_setup_import_symvars(CMO *cmop, DEALREF *refp);
void cm_handle_export_definevars(CMO *cmop);
double cm_calc_crr_from_cpr_cdr(CMO *cmop, int nper, double cpr, double cdr);

/* ---- After the references are resolved (engine/load/cmochild_checks.cpp) ---- */

/* The swap check and static loan values of child-backed pools (when the
** references were resolved), the collateral terms and vectors, and the
** DEAL_DATA_FROM_CHILD checks; total counts the active entries. */
void cm_finish_dealrefs(CMO *cmop, int total, bool resolved);
/* 0 no child deal backs the group's pools, 1 one does (its entry in
** *refpp), 2 several do. */
int cm_group_has_child_collat(CMO *cmop, int groupno, DEALREF **refpp);
void cm_set_auto_group_deal_data_from_child_dealname(CMO *cmop, int groupno);

/* ---- Child-backed collateral (engine/collat/cmocollat_child.cpp) ---- */

/* Registers a collateral line that names a tranche of another deal (its
** pool identifier and type): a reference of kind 1, or 33 with flag. */
void process_underlying_cmo(CMO *cmop, struct POOL_INFO *pip, int flag);

#endif
