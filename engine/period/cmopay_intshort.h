/*
** Interest shortfalls of the period: prepayments, losses and relief acts cut
** the interest the collateral pays. Each group with INTEREST_SHORTFALL
** records has its servicer compensate the shortfalls up to a cap shared by
** the four kinds in kind order (FULLPREPAY first); what is left is taken
** off the group's collateral cash flow and, for a PRO_RATA record, passed
** on to the bonds: spread over the class tree by balance, accrual or an
** explicit base, down to the blocks, as non-supported interest shortfalls.
**
** The module owns nothing: the shortfall records belong to their groups,
** the host's collateral cash-flow override (cmo_collat_cf_ovrp) to the host.
*/
#ifndef ENGINE_PERIOD_CMOPAY_INTSHORT_H
#define ENGINE_PERIOD_CMOPAY_INTSHORT_H

#include "engine/runtime/cmo.h"

struct CLASS;
struct BLOCK;
struct GROUP_INTSHORT;

/* The part of the host's collateral cash-flow override that interest
** shortfalls read. Its flags: the collateral may not be compensated; the
** collateral cash flow is to be reduced by the shortfall; (unused here); a
** negative shortfall of a PRO_RATA record is dropped. A cap of 0 or more
** replaces the group's own compensation cap. */
typedef struct CM_CF_OVERRIDE {
    unsigned char cfo_no_compensate;
    unsigned char cfo_reduce_cf;
    unsigned char cfo_flag3;
    unsigned char cfo_drop_negative;
    double cfo_comp_cap;
} CM_CF_OVERRIDE;

/* Shortfall kinds of a group, and the names the traces give them. */
enum { CM_NSINTS_FULLPREPAY = 0, CM_NSINTS_PARTPREPAY = 1, CM_NSINTS_LOSS = 2, CM_NSINTS_SSRA = 3, CM_NSINTS_KINDS = 4 };
extern const char *const nsints_names[CM_NSINTS_KINDS];

/* Prorata bases of a class's PRORATA_INTSHORT_BASE. */
enum { CM_INTSHORT_BASE_BALANCE = 1, CM_INTSHORT_BASE_ACCRUAL = 2, CM_INTSHORT_BASE_EXPLICIT = 3 };

/* ---- Compensation by the groups ---- */

/* Compensation and pass-on of one group's four shortfall kinds for the run
** period; rebuilds group_nsints and group_intshort_comp. A bad group number
** raises the group error. */
void cm_handle_intshorts_group(CMO *cmop, int groupno);
/* The group, then each subgroup in order (recursively), unless the group
** is a ground group. */
void cm_handle_intshort_tree(CMO *cmop, int groupno);
/* Takes the record's period amount off the group's collateral cash flow of
** the run period (reduce_collat) and, with pass_on, records it as passed
** on, adding it to the group's group_nsints when the record is PRO_RATA. */
void cm_allocate_one_intshort(CMO *cmop, int groupno, struct GROUP_INTSHORT *isp, int reduce_collat, int pass_on);

/* ---- Allocation over the class tree ---- */

/* Spreads a shortfall of one kind (0 .. 3) over the class tree below the
** class, down to its bond blocks. */
void cm_allocate_nsints_tree(CMO *cmop, struct CLASS *classp, int kind, double amount);
/* The prorata base of a class (blkp NULL) or of a block (classp NULL). */
double cm_ns_intshort_base_amt(CMO *cmop, struct CLASS *classp, struct BLOCK *blkp, int base);

#endif
