/*
** The payment-rule interpreter as deal formulas reach it: the text of rule
** parts for the traces (the trace channel itself is engine/lang/cmodbg.h),
** the class sums and shortfalls, and the display names of the traces (the
** #var store is engine/lang/cmocalcvar.h, the balances of argument lists
** engine/rules/cmopayrule_agg.h).
*/
#ifndef CMORULES_H
#define CMORULES_H

#include "engine/lang/cmocalcvar.h"
#include "engine/lang/cmodbg.h"
#include "engine/records/classes/cmoclasstree.h"
#include "engine/records/cmodisplay_name.h"
#include "engine/records/tranches/cmotranche_shortfall.h"
#include "engine/rules/cmopayrule_agg.h"
#include "engine/runtime/cmo.h"
#include "formula/parseval.h"

/* ---- The text of rule parts for the traces (cmorules_dbg.cpp) ---- */

struct PAY_RULE_PART;
/* Writes one rule part as text; list is its keyword table, label the
** caller's heading ("    When", "    From" ...). */
void cm_display_payrule(CMO *cmop, struct PAY_RULE_PART *partp, const char *const *list, const char *label);
struct CLASS;
/* Writes a class (its writedown method, subclasses and blocks) and then,
** in order, each of its subclasses the same way. */
void cm_show_class_tree(CMO *cmop, struct CLASS *classp);
/* Writes, in pre-order over a class and its subclasses, the name and
** period allocation of each class that a shifting-interest calculation
** allocates to. */
void cm_show_shiftint_classes(CMO *cmop, struct CLASS *classp);
/* The pool's prepayment speed in the current collateral period, for
** trace lines: its single speed, or the entry of its speed vector. */
double dbg_cur_preprate(CMO *cmop);

/* ---- Class allocations and sums ---- */

struct CLASS;
/* Block fields a class sums over its blocks, numbered as the block
** functions that read them. */
enum {
    CM_BLKSUM_BBAL = 1,           /* the balance */
    CM_BLKSUM_PRINCPMT = 6,       /* principal paid in the period */
    CM_BLKSUM_INTPMT = 7,         /* interest paid in the period */
    CM_BLKSUM_OPTIMAL_INTPMT = 13, /* interest due in the period */
    CM_BLKSUM_INT_TOPAY = 1000,    /* interest due and not yet paid (no block function reads it) */
    CM_BLKSUM_INTSHORT_INT_DUE = 1001, /* interest earned on the INTEREST shortfall (no block function reads it) */
    CM_BLKSUM_ORIG_BBAL = 0,                     /* the original balance */
    CM_BLKSUM_ACCRUAL_OF = 5,                    /* the period's accrual */
    CM_BLKSUM_INTSHORT_ACCUM = 18,               /* carried INTEREST shortfall */
    CM_BLKSUM_PRINCSHORT_ACCUM = 19,             /* carried PRINCIPAL shortfall */
    CM_BLKSUM_COUPONCAP_ACCUM_SHORTFALL = 28,    /* carried coupon-cap shortfall */
    CM_BLKSUM_INTSHORT_COMPOUND = 33,            /* interest earned on the interest shortfall */
    CM_BLKSUM_INTSHORT_PAYBACK = 34,             /* interest shortfall paid back in the period */
    CM_BLKSUM_INTSHORT_CURRENT = 35,             /* the period's new interest shortfall */
    CM_BLKSUM_COUPONCAP_SHORTFALL_PAYBACK = 48,  /* coupon-cap shortfall paid back in the period */
    CM_BLKSUM_PRINCSHORT_CURRENT = 49,           /* the period's new principal shortfall */
    CM_BLKSUM_PREV_BBAL = 51,                    /* the balance at the start of the period */
    CM_BLKSUM_PRINCSHORT_PAYBACK = 54,           /* principal shortfall paid back in the period */
    CM_BLKSUM_PREPAYPENALTY_PMT = 55             /* prepayment penalties paid in the period */
};
/* The class's sum of a block field over its blocks in order: each block of
** a real tranche (or an exchange tranche) adds its field times the class's
** fraction of it (1 without fractions); paid-down blocks are left out when
** skip_paid_down is set. 0 for a class without blocks. */
double cm_class_sum_blks2(CMO *cmop, struct CLASS *classp, int field, int skip_paid_down);

/* ---- Class shortfalls at the turn of a period (cmorules_shortfall.cpp) ---- */

/* The interest the carried shortfalls of every block of a class earn in
** the period, by its class's SHORTFALL_EARN_INT codes; a block's writeup
** becomes its carried principal-loss shortfall. */
void cm_shortfalls_earnint(CMO *cmop);
/* Books the period's shortfalls of a class's blocks (pseudo_pass: the pass
** over PSEUDO classes after the trees). */
void calc_shortfalls_class(CMO *cmop, struct CLASS *classp, int pseudo_pass);
/* calc_shortfalls_class over a class tree, from the given class down. */
void calc_shortfalls_tree(CMO *cmop, struct CLASS *classp);
/* The interest a base amount of the block's shortfall of the kind earns in
** the period, by the kind's SHORTFALL_COMPOUND mode (RATE, AMT, RESULT);
** keep_coupon puts the block's coupon back after a RATE formula; the rate
** used goes to *rate_out when given. */
double cm_calc_int_on_shortfall(CMO *cmop, struct BLOCK *blkp, int kind, int keep_coupon, double *rate_out,
                                double base);
/* The interest one dollar of the block's balance earns in the period at
** the rate the formula gives (the block's SHORTFALL_COMPOUND_RATE of its
** written-down balance); the block's coupon is left as it was. */
double calc_block_unit_class_int_topay(CMO *cmop, struct CLASS *classp, struct BLOCK *blkp, EXPR rate_formula);
/* Pays the class's carried shortfall of the kind from amount when the
** class pays that kind back; returns what is left of amount (0 when the
** class does not pay the kind back). */
double reduce_class_expect_shortfall(CMO *cmop, struct CLASS *classp, int kind, double amount);

/* ---- Display names: engine/records/cmodisplay_name.h ---- */

/* Books the block's current shortfall of the kind (accumulation and
** payback), the amount scaled by factor; the class may be NULL. */
void cm_calc_shortfalls_block(double factor, CMO *cmop, struct CLASS *classp, struct BLOCK *blkp, int kind);
/* The factor a class books its shortfall of the kind by: its PORTION
** formula's value when it pays that kind back by PORTION (the formula kept
** by number in the deal's argument formulas), else 1.0. */
double cm_class_portion_factor(CMO *cmop, const struct CLASS *classp, int kind);
/* The non-supported interest shortfalls of a block's shortfall array (by
** kind, BLOCK_SHORTFALL_* order): FULLPREPAY, PARTPREPAY, LOSS and SSRA
** added; 0 for NULL. */
double cm_blk_nsints_accum_total(CMO *cmop, const double *shortfalls);
/* The sum of a four-kind NSINT vector. */
double cm_nsints_total(CMO *cmop, const double *nsints);
/* The sum of the block's current NSINTs; 0 when it has none this period. */
double cm_blk_nsints_total(CMO *cmop, const struct BLOCK *blkp);
/* Changes the sum of a four-kind NSINT vector to value (is_increment: by
** value): in proportion, or into the first kind when the sum is nothing;
** returns the new sum. */
double cm_set_nsints_total(CMO *cmop, double *nsints, int is_increment, double value);
/* The same on the block's current NSINTs, made (zeroed) first when it has none. */
double cm_set_blk_nsints_total(CMO *cmop, struct BLOCK *blkp, int is_increment, double value);

#endif
