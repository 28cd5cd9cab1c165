/*
** Define variables (#vars): the DEFINEVAR declaration record, the deal's
** lists of declarations, the loan-value anchors and the #var name reader.
**
** A #var's slot lives in the #var table (engine/symbols/cmosymbl.h); a
** DEFINEVAR is linked from the slot when the declaration says more than a
** constant value. Declarations hang from cmo_first_definevarp in order of
** declaration and belong to it; cm_remove_definevar unlinks and destroys
** one, cm_free_definevars (the deal's teardown) all of them. The
** collateral vector and the anchors only point at records of that list.
*/
#ifndef CMODEFINE_H
#define CMODEFINE_H

#include <cstdint>

#include "engine/runtime/cmo.h"
#include "formula/parseval.h"

/* Kinds (cmo_definevar_list) and the loan-value mode. */
enum {
    DV_KIND_STATIC = 0,
    DV_KIND_STANDARDSTATIC = 1,
    DV_KIND_COLLAT = 2,
    DV_KIND_DYNAMIC = 3,
    DV_KIND_CONSTANT = 4,
    DV_KIND_EXPORT = 5,
    DV_KIND_IMPORT = 6,
    DV_KIND_PHASEVAL = 7,
    DV_KIND_PAYRULE = 8,
    DV_MODE_LOANVAL = 91
};

extern const char *const cmo_definevar_list[];

/* dv_flags bits: SCALAR (one standardized value for all periods), and the
** bit set once a deal amendment has changed the variable's value (the
** readers' own bits are 1 and 2). */
enum { DV_FLAG_SCALAR = 4, DV_FLAG_AMENDED = 8 };

/* dv_made_mode of a variable the engine makes itself: the per-group and
** loan-value variables the optional-redemption check makes for a COLLAT SUM
** #var that a principal price reads. */
enum { DV_MADE_BY_OPTR_PRICEP = 4 };

/* dv_precision of PRECISION NA, or of none given: the standard-variable
** table's row gives it, when it has one. */
enum { DV_PRECISION_NOT_SET = -999 };

/* One variable made for another (dv_made_list): the made variable and, for
** the loan-value one, two flags marking whether an optional (0) or a
** mandatory (1) redemption prices with it. */
typedef struct DEFINEVAR_MADE {
    struct DEFINEVAR *dvm_var;        /* on the deal's list, not owned */
    unsigned char *dvm_flags;         /* loan-value variable: 2 entries, owned; else NULL */
    struct DEFINEVAR_MADE *dvm_next;
} DEFINEVAR_MADE;

typedef struct DEFINEVAR {
    struct DEFINEVAR *dv_next_stdvar;
    char *dv_varname;              /* the table's copy, not owned */
    char *dv_full_name;
    char *dv_description;
    char *dv_stdvar_typename;      /* not owned */
    char *dv_base_full_name;
    int32_t dv_stdvar_type;        /* -1: not standardized */
    int32_t dv_groupno;
    int32_t dv_classno;
    int32_t dv_trancheno;
    int32_t dv_varno;
    int32_t dv_accept_override;
    int32_t dv_n_override;
    double *dv_v_override;         /* not owned */
    EXPR dv_active_when;
    uint32_t dv_flags;
    void *dv_expvals;
    void *dv_ranges;
    double dv_decl_value;
    int32_t dv_datatype;
    int32_t dv_precision;
    double dv_const_value;
    struct DEFINEVAR *dv_next;
    int8_t dv_kind;
    int8_t dv_mode;
    int8_t dv_cluster_mode;
    int8_t dv_lagged;
    int8_t dv_in_cdu;
    int8_t dv_eval_mode;
    int8_t dv_evaluated;
    int8_t dv_loan_id_ref;
    void *dv_sticky_stack;
    void *dv_sticky_free;
    void *dv_zone_indrefs;
    int32_t dv_phaseno;
    int32_t dv_n_ref_blocks;
    int32_t *dv_ref_blocks;
    EXPR dv_formula;
    EXPR dv_weight_expr;
    EXPR dv_of_expr;
    double *dv_v_values;
    double *dv_v_weights;
    int32_t dv_n_slots;
    double **dv_v_slot_values;
    double **dv_v_slot_ofvalues;
    char *dv_import_deal;
    char *dv_import_varname;
    CMO *dv_import_cmop;
    double *dv_import_values;      /* not owned */
    int32_t dv_import_per_offset;
    int32_t dv_n_stsum_keys;
    EXPR *dv_stsum_keys;
    void **dv_stsum_lists;
    double *definevar_export_vals;          /* EXPORT values by period, DV_EXPORT_NPER; owned */
    double *definevar_collat_cf;            /* COLLAT history (MISCVARS COLLAT_CF); owned */
    double *definevar_collat_cf_wavg_basis; /* its WAVG_BASIS history; owned */
    EXPR dv_import_expr;                    /* IMPORT: the child variable's expression (the child's) */
    /* Marks of the symbol check's walk (cm_symbl_check_in_expr). */
    int8_t dv_symchk_walking;               /* its expression is being walked */
    int8_t dv_symchk_done;                  /* walked in this check */
    int8_t dv_symchk_answer;                /* kind 4: 1 uses loan-level values, 2 does not, 0 unknown */
    /* Evaluation state (engine/symvalues/cmosymbl_definevar.cpp). */
    int8_t dv_in_progress;                  /* a DYNAMIC evaluation of it is running */
    int8_t dv_stdvar_mode;                  /* 0 one set of values, 2 per asset */
    int8_t dv_sticky_kept;                  /* a STICKY value is kept for (dv_sticky_per, dv_sticky_pip) */
    int32_t dv_sticky_per;
    void *dv_sticky_pip;
    double dv_sticky_value;
    double *dv_period_cache;                /* PERIOD_STICKY values by collateral period, 9999999 unset; owned */
    int32_t dv_period_cache_n;
    int32_t dv_stsum_nlists;                /* heads in dv_stsum_lists (engine/groups/cmoplgrp_defvar.cpp) */
    int32_t dv_simple_poolsym;              /* COLLAT SUM of one loan-name number (1 .. 57; 58 counts loans), 0 none */
    int8_t dv_made_mode;                    /* 0 declared; DV_MADE_BY_OPTR_PRICEP made by the engine */
    struct DEFINEVAR_MADE *dv_made_list;    /* the variables made for this one; owned entries */
} DEFINEVAR;
enum { DV_EXPORT_NPER = 1237 };

typedef struct DEFINEVAR_LOANVAL_ANCHOR {
    int32_t dlva_n_loanvals;
    int32_t dlva_n_alloc;
    void **dlva_v_loanvals;
    void *dlva_cur;
} DEFINEVAR_LOANVAL_ANCHOR;

/* ---- Records and lists ---- */

DEFINEVAR *cm_addnew_definevar(CMO *cmop, DEFINEVAR **dvpp);
void cm_remove_definevar(CMO *cmop, DEFINEVAR *dvp);
void cm_addto_cmo_v_collat_definevars(CMO *cmop, DEFINEVAR *dvp);
int cm_addto_definevar_loanval_anchor(CMO *cmop, DEFINEVAR_LOANVAL_ANCHOR **anchorpp, int capacity);
/* Destroys one record and what it owns. */
void cm_free_definevarp(CMO *cmop, DEFINEVAR **dvpp);
/* The deal's teardown: every declaration, the vectors and the anchors. */
void cm_free_definevars(CMO *cmop);

/* ---- #var names ---- */

/* create: 0 look up; 1 create; 2 create without the system-variable
** handler; 3 as 1, marking a new slot's origin 1; 4 as 1 for loan-value
** declarations and DEFINE VARNAMES. */
int cm_pars_varname2(CMO *cmop, int required, int create, int index_allowed);
void cm_pars_varname_with_array_index(CMO *cmop, int *varnop, EXPR *indexpp, int create);
void cm_pars_define_varnames(CMO *cmop);

/* ---- System variables (cmopars_sysvar.cpp) ---- */

extern const char *const define_system_varnames_list[];    /* the 33 reserved names */
extern const char *const define_systemvar_features_list[]; /* what "#_FEATURE_" tests */
/* The system-variable handler of a #var name: 0 not a system variable, 1 one
** whose value is fixed when its slot is made, 2 one re-read at every use.
** *createp: in, non-zero for a store or declaration; out, 1 when the
** variable is defined, with its value in *valuep. */
int cm_handle_possible_system_varname(CMO *cmop, const char *name, const char *end, int *createp, double *valuep);
/* The pieces of the name behind entry, split at double quotes (fewer than
** max; every second piece "_"); free with Norvasys_free_vector_of_strings. */
char **cm_pars_make_systemvar_names_list(CMO *cmop, const char *name, const char *entry, int max, int *countp);

#endif
