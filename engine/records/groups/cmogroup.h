/*
** Collateral group declarations, subset groups and the credit model of the
** class tree.
**
** GROUP and GROUP_MISCINFO records declare what a group is and which groups
** it is made of (cmogroup_decl.cpp). A subset group takes the pools of its
** constituents that pass its membership formula (cmosubset_group.cpp).
** After loading, a whole-loan deal gets its credit model: the support-basis
** groups, the class and tranche relation matrices, the walk of each class
** tree, PO and strip promotion and the credit-enhancement marks
** (cmocredit_model.cpp, cmocredit_tree.cpp, cmocredit_promote.cpp,
** cmocredit_marks.cpp), and its credit support is computed for the latest
** update (cmocredit_support.cpp). A deal that is not whole-loan has no
** credit model.
*/
#ifndef CMOGROUP_H
#define CMOGROUP_H

#include <cstdint>

#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/runtime/cmo.h"

struct GROUP;
struct CLASS;
struct POOL_INFO;

/* ---- Codes ---- */

/* Group numbers allowed while the base file is read, and after. */
enum { CMO_MAX_GROUPS_CDI = 256, CMO_MAX_GROUPS = 384 };

/* Entries of a loan's array of shares of its group's XRS strips. */
enum { CM_MAX_XRS_FRACS = 11 };

/* Pseudo types of a group (group_is_pseudo). */
enum {
    GROUP_PSEUDO_SUBSET = 1,
    GROUP_PSEUDO_XRS = 2,
    GROUP_PSEUDO_XRS_IO = 3,
    GROUP_PSEUDO_PNOTE = 4,
    GROUP_PSEUDO_PNOTE_MAIN = 5,
    GROUP_PSEUDO_PNOTE_TRUST = 6,
    GROUP_PSEUDO_HMBS = 7
};

/* Kinds of the root group (cmo_root_group_kind). */
enum { ROOT_GROUP_ROOT = 1, ROOT_GROUP_ROOT_LIST = 5 };

/* Bits of the credit-support basis (cmo_credit_support_basis). */
enum {
    CSB_DEAL = 1,
    CSB_GROUP = 2,
    CSB_COLLBAL = 4,
    CSB_CROSSED = 8,
    CSB_POOL = 16,
    CSB_FORMULA = 32,
    CSB_SHARE_COLLBAL = 64,
    CSB_WITH_OC = 128
};

/* Codes of the class relation matrix. */
enum { REL_NONE = 0, REL_SENIOR = 1, REL_PARI_PASSU = 2 };

/* Writedown types (class_writedown_type): bit 1 pro rata, bit 2 subordinate. */
enum {
    WDT_PRORATA = 1,
    WDT_SUBORD = 2,
    WDT_ROOTLIST = 4,
    WDT_RULES = 10,
    WDT_PRORATA_BY_GROUP = 17,
    WDT_PRORATA_BY_RULES = 33
};

/* Writedown limits (class_writedown_limit). */
enum { WDL_NONE = 1, WDL_OPTIMAL = 2, WDL_BALANCE = 3 };

/* Bits of class_support_flags used by the credit model. */
enum {
    CLSF_NO_CREDSUPP = 0x0001,
    CLSF_SUPPORT_BALANCE = 0x0004,
    CLSF_SUPER_SUPPORT_BALANCE = 0x0008,
    CLSF_SUPPORT_BASIS_FORMULA = 0x0010,
    CLSF_SUPPORT_BASIS_GROUP = 0x0020,
    CLSF_IS_NEXT_JUNIOR = 0x0040,
    CLSF_SUPPORT_CLASSES = 0x0200,
    CLSF_PLAIN_SUPPORT_BALANCE = 0x0800,
    CLSF_NO_BY_GROUP = 0x1000
};

/* XRS types of a block (pb_xrs_type). */
enum { XRS_TYPE_SEVERAL = 253, XRS_TYPE_IO_STRIP = 254, XRS_TYPE_PO_STRIP = 255 };

/* The band number that asks cm_init_xrs_subset_group for the IO strip. */
enum { XRS_BAND_WACIO = 99999 };

/* 1 for a whole-loan deal (category "WL"). */
int cm_is_whole_loan(CMO *cmop);

/* ---- Group declarations (cmogroup_decl.cpp) ---- */

/* Reads the group reference and its characteristics at the cursor; *eq_requiredp
** (may be NULL) receives whether "=" must follow. Returns the group. */
struct GROUP *pars_group_basic_info(CMO *cmop, int *eq_requiredp);
/* Reads a GROUP record; returns the group number. */
int pars_group_declaration(CMO *cmop);
/* Links subgroup s into group g (a subset group lists g among s's subset
** groups, any other among its parents). */
void cm_add_subgroup(CMO *cmop, struct GROUP *g, struct GROUP *s);
/* Spreads the group's latest-update account values over its subgroups. */
void cm_set_subgroups_lastcdu_init_accounts(CMO *cmop, struct GROUP *g);
/* The deal's groups by number, NULL for a hole or a number out of range. */
struct GROUP *cm_groupp(CMO *cmop, int groupno);
/* The group, or the group error ("can't find GROUP# %d ") when none. */
struct GROUP *cm_groupp_or_die(CMO *cmop, int groupno);
/* Releases what the declarations hung on the group. */
void cm_free_group_decl_fields(CMO *cmop, struct GROUP *gp);

/* ---- Fee, loss, delinquency, loan-status and shortfall records (cmogroup_recs.cpp) ---- */

extern const char *const hazbankfraud_list[];
extern const char *const delinq_list[];
extern const char *const glstat_mon_back_list[];
extern const char *const intshort1_list[];
extern const char *const intshort2_list[];
extern const char *const excessint_list[];

enum { GLS_N_STATUSES = 14 };

/* One DELINQ entry of a group loan-status block. */
typedef struct GLS_DELINQ {
    struct GLS_DELINQ *gd_next;
    int32_t gd_number;
    struct LOANSTAT_SLOT gd_entry;
} GLS_DELINQ;

/* A group loan-status block: one entry per status of loanstat_namelist. */
typedef struct GROUP_LOANSTAT {
    struct LOANSTAT_SLOT gls_entries[GLS_N_STATUSES];
    double **gls_vects;                   /* GLS_N_STATUSES per-status vectors, or NULL */
    GLS_DELINQ *gls_delinq_list;
    int32_t gls_derived;                  /* 1: derived from the group's collateral by the run */
    double gls_net_loss[2];               /* a derived record: the group's net loss of the period, twice */
    float gls_pct;                        /* a derived record: 100 */
} GROUP_LOANSTAT;

/* Compensation kinds of an interest-shortfall part (gis_comp). */
enum { GIS_NO_COMPENSATE = 0, GIS_COMPENSATE = 1, GIS_ALL_COMPENSATE = 2, GIS_MASTER_SERV = 3, GIS_PCT = 4, GIS_AMOUNT = 5 };

/* One part of a group's INTEREST_SHORTFALL record. */
typedef struct GROUP_INTSHORT {
    int32_t gis_kind;                     /* the part, 0 to 3 */
    signed char gis_comp;                 /* GIS_*, -1 none given */
    unsigned char gis_sub;                /* 0 SUBORDINATED, 1 PRO_RATA */
    EXPR gis_amount_expr;                 /* AMOUNT, owned */
    double gis_pct;                       /* PCT */
    double gis_period_amounts[4];         /* the collateral groups' run-time amounts; [0] the period's shortfall */
    double gis_passed_on;                 /* the period's amount passed on to the classes */
    double *gis_vshort;                   /* shortfall by run period (gis_nvshort entries) from the collateral run, owned */
    int32_t gis_nvshort;
} GROUP_INTSHORT;

/* The destination receives a deep copy of the source block (nothing for no
** source); vectors are the group's vector length. */
void cm_grp_loanstat_cpy(CMO *cmop, struct GROUP *gp, GROUP_LOANSTAT **destpp, const GROUP_LOANSTAT *srcp);
void cm_free_group_loanstat(CMO *cmop, GROUP_LOANSTAT **glpp);
void cm_free_group_record_fields(CMO *cmop, struct GROUP *gp);

/* ---- Subset groups and pool membership (cmosubset_group.cpp) ---- */

/* Makes the XRS pseudo group of band n of real group R (XRS_BAND_WACIO for
** the IO strip) through a generated GROUP declaration; returns its number. */
int cm_init_xrs_subset_group(CMO *cmop, struct GROUP *R, int n);
/* Adds the pool to the subset groups drawn from G and from the groups above
** G that it passes; 1 when it joined one. */
int cmo_setup_pip_subset_groups(CMO *cmop, struct GROUP *G, struct POOL_INFO *pip, int make, int noacc);
/* Initial collateral #var accumulation and subset-group membership of every
** pool, and the PNOTE associations. */
void cm_init_collat_definevars_and_subset_groups(CMO *cmop);
/* Releases a pool's own membership record (the shared ones are kept). */
void cm_free_pi_subset_groups(CMO *cmop, struct POOL_INFO *pip);

/* ---- The credit model (cmocredit_*.cpp) ---- */

/* n row pointers over one zero-filled block of n * n bytes. */
unsigned char **allocate_matrix(CMO *cmop, int n);
/* Releases a matrix of allocate_matrix (NULL allowed). */
void cm_free_matrix(CMO *cmop, unsigned char ***matrixpp);
/* Releases what the credit model hung on the deal, its classes, blocks and tranches. */
void cm_free_credit_model(CMO *cmop);
/* Builds the credit model of a whole-loan deal; nothing for another deal. */
void cm_build_credit_model(CMO *cmop);
/* Records that a is senior to b (1) or pari passu with it (2), for a, b and
** their descendants. */
void set_class_support_matrix_relation(CMO *cmop, struct CLASS *a, struct CLASS *b, int code);
/* The paid-down and vintage levels of the model's graded checks. */
int cm_credit_paid_down_level(CMO *cmop);
int cm_credit_vintage_level(CMO *cmop);
/* The class-tree walk (cmocredit_tree.cpp). */
void cm_build_tree_credit_model(CMO *cmop, struct CLASS *root);
void cm_build_subtree_credit_model(CMO *cmop, struct CLASS *p);
int cm_check_exist_stdvar(CMO *cmop, int std_type, int groupno);
/* PO and strip promotion (cmocredit_promote.cpp). */
int cm_class_is_strip(CMO *cmop, struct CLASS *x);
int cm_class_is_po(CMO *cmop, struct CLASS *x);
int cm_class_is_io_strip(CMO *cmop, struct CLASS *x);
int cm_class_is_pure_po_first(CMO *cmop, struct CLASS *x);
struct CLASS *cm_xrs_class_promote_to_class(CMO *cmop, struct CLASS *s, int report);
void cm_set_class_po_related_senior_subtree(CMO *cmop, struct CLASS *x, struct CLASS *m);
void cm_addto_class_writedown_bal_ancestor_types(CMO *cmop, struct CLASS *x, int bits);
void cm_promote_strip_classes(CMO *cmop);
/* Credit-enhancement marks (cmocredit_marks.cpp). */
void cm_mark_entity_credit_enhanced(CMO *cmop, int credno, int kind, int n);
int cm_set_group_subgroup_enhanced(CMO *cmop, struct GROUP *g, int credno);
void cm_propagate_support_credits(CMO *cmop, struct CLASS *x);
void cm_mark_credit_enhancements(CMO *cmop);
/* 1 when the credit covers DELINQ losses. */
int cm_credit_covers_delinq(CMO *cmop, int credno);
/* The byte of a mark vector for the credit, made on first use. */
unsigned char *cm_enhanced_by_vect(CMO *cmop, unsigned char **vectpp);

/* ---- Pass-through rate strips (cmoxrs.cpp; cm_pars_passthru and
** cm_setup_default_xrs in cmorecords.h) ---- */

struct XRS;
/* Strips of one group at most. */
enum { CMO_MAX_GROUP_XRS = 10 };
/* Adds a strip at the rate (strictly above the group's last); with
** want_subset_group, its strip group when the deal makes them at once. */
void cm_setup_xrs(CMO *cmop, struct GROUP *gp, int want_subset_group, double rate);
/* Default strips of a group that has none: 0.0, its (or group 0's) rate, the XRS_IO_RATE. */
void cm_setup_default_xrs_1grp(CMO *cmop, struct GROUP *gp);
/* Derives group g's strips from its subgroups (recursively; a loop is fatal). */
void cm_setup_xrs_1mid_group(CMO *cmop, int g);
/* 1 when the two groups have the same count of strips at the same rates. */
int cm_matching_xrs(CMO *cmop, const struct GROUP *a, const struct GROUP *b);
/* Releases one strip with its vectors (NULL allowed). */
void cm_xrs_free(CMO *cmop, struct XRS *xrsp);

/* ---- Credit support at parse and in deal trees (cmocredit_support.cpp) ---- */

void cm_calc_credit_support_at_parse(CMO *cmop);
int cm_maybe_recalc_child_credit_support(CMO *cmop);

/* ---- Credit support reported for groups and tranches (cmocredit_support.cpp) ---- */
struct TRANCHE;
/* The group's overcollateralisation as of issue (QELM_ASOF_ISSUE), the
** latest update (QELM_ASOF_LATEST_CDU) or the period (QELM_ASOF_PERIOD). */
double cm_group_credsupp_oc(CMO *cmop, struct GROUP *gp, int asof);
/* The tranche's credit-support record as of issue (latest 0) or the latest
** update (1) as its integers, the third the fully-insured indicator
** (8888888 not available); NULL when it has none. */
const int32_t *cm_get_tranche_credsupp(CMO *cmop, struct TRANCHE *trp, int latest);
struct CREDIT_SUPPORT;
/* The tranche's credit-support record for the as-of mode (1 issue, 0 latest
** update, 2 period; flag 0x40 the group-directed records), or NULL with the
** reason in *msgp and *statusp (each may be NULL). Without a tranche: on a
** deal with limited credit-support reporting DUMMY_CDO_CREDIT_SUPPORT,
** else a fatal error. */
struct CREDIT_SUPPORT *cm_get_tranche_credsupp(CMO *cmop, struct TRANCHE *trp, int mode, const char **msgp,
                                               int *statusp, int flags);
struct EXCHANGE;
/* The exchanges the tranche takes part in (NULL: every exchange of the
** deal): the count into *countp and a new vector of them into *listp (the
** caller frees the vector, not the records). Returns 0. */
int cm_get_tr_exchanges(CMO *cmop, struct TRANCHE *trp, int *countp, struct EXCHANGE ***listp);

#endif
