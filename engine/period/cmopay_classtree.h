/*
** The class-tree refresh and the small class, block and tranche queries
** the credit services share. The figures live in the CLASS records and are
** derived data: every call rebuilds the groups its mask names from the
** member blocks up, and nothing is carried from period to period except
** through the blocks. Nothing here allocates or owns memory.
*/
#ifndef CMOPAY_CLASSTREE_H
#define CMOPAY_CLASSTREE_H

#include "engine/runtime/cmo.h"

struct BLOCK;
struct CLASS;
struct TRANCHE;

/* ---- Refresh masks ---- */

enum {
    CLASS_REFRESH_ORIG = 1,         /* original balances */
    CLASS_REFRESH_BAL = 2,          /* previous, current and support balances */
    CLASS_REFRESH_WRITEDOWN = 4,    /* the period's writedown */
    CLASS_REFRESH_PERIOD = 8,       /* the per-period area is zeroed */
    CLASS_REFRESH_WATERFALL = 16,   /* the class waterfall's amounts */
    CLASS_REFRESH_SHORTFALL = 32,   /* accumulated shortfalls by kind */
    CLASS_REFRESH_INTDUE = 64,      /* support interest due */
    CLASS_REFRESH_PREV_SUPPORT = 128 /* previous support balance */
};

/* ---- The refresh ---- */

/* Rebuilds the figure groups of the mask on class number classno and
** everything below it; with classno 0, on every top class and then on the
** combined classes (declared with the loading driver's services). */
void cm_refresh_class_trees(CMO *cmop, int classno, int mask);
/* The same on one class (NULL: the whole deal). */
void cm_refresh_class_tree(CMO *cmop, struct CLASS *classp, int mask);
/* Moves the support figures of a related PO class (and of its subclasses)
** out of it; with a senior class given, adds them to the senior. */
void cm_refresh_class_accum_support_promoted_po_class(CMO *cmop, struct CLASS *seniorp, struct CLASS *pop, int mask);

/* ---- Block and class queries ---- */

/* 1 when the block is a bond block that credit support counts. */
int cm_blk_is_supported(const struct BLOCK *blkp);
/* The block's balance as support counts it: 0 outside the class tree. */
double cm_get_blk_support_curbal(CMO *cmop, struct BLOCK *blkp);
/* The block's original balance as support counts it. */
double cm_get_blk_support_origbal(CMO *cmop, struct BLOCK *blkp);
/* The block's accumulated shortfalls its class pays back; exclude_pik
** leaves out a PIK class's interest shortfall. */
double cmo_get_blk_support_shortfall_curbal(CMO *cmop, struct BLOCK *blkp, int exclude_pik);
/* 1 when the class carries its interest shortfall in its balance. */
int cm_class_is_pik(const struct CLASS *classp);
/* The accumulated interest shortfall of the PIK classes at or below it. */
double cm_class_pikbal(CMO *cmop, struct CLASS *classp);
/* The accumulated unrealised writedown of the class's blocks (which 0
** the latest, else the second stored value). */
double cm_get_class_auw(CMO *cmop, struct CLASS *classp, int which);
/* The index of the first combining class of notional kind 0 (the count
** when none); *first_with_balp that of the first such with a support
** balance of 0.0005 or more, or the returned index. */
int cm_find_first_nonnotional_comb_class(CMO *cmop, struct CLASS *classp, int *first_with_balp);
/* The tranche's balance from its block-use list. */
double cm_calc_trbal(CMO *cmop, struct TRANCHE *trp);
/* Adds the tranche's seven structural balances into out: supported
** original and current, notional supported original and current, support
** shortfall, no-support original and current. Returns 0. */
int get_tranche_structural_balances(CMO *cmop, struct TRANCHE *trp, double out[7]);

/* 1 when the tranche was refinanced out by date: a refinancing entry at
** least a month before it, or in its month once every block is paid. */
int cm_is_tranche_refi_out(CMO *cmop, struct TRANCHE *trp, int64_t date);
/* 1 when every block of the tranche is created after the update date. */
int cm_is_tranche_before_creation_date(CMO *cmop, struct TRANCHE *trp);

/* ---- The credit-support basis (cmopay_support.cpp) ---- */

/* The SUPPORT_BASIS formula basis of a class (when: 1 at issue, 4 at the
** latest update, else now), taken from the class's source class: the class
** or its nearest ancestor with a formula, or, unless up_only, the first
** subclass or combined class that has one. At the latest update with store
** set the formula is evaluated and kept as the update value (0 returned).
** *foundp (may be NULL) tells whether a source class was found. */
double cm_support_formula_basis(CMO *cmop, struct CLASS *classp, int when, int store, int up_only, int *foundp);

/* ---- Rounding ---- */

/* Turns the period's interest shortfalls and writedowns back into interest
** and principal paid when their total lies below WATERFALL_CASH_ROUNDING. */
void cm_possible_rounding_shortfalls(CMO *cmop);

#endif
