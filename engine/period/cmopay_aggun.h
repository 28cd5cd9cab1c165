/*
** Aggregate unions of payment-to-payment mode. A union gathers, for one of
** the three union kinds, the balances of the pools bound to its
** identifier and the share of that balance that can still default; the
** host's prepayment function reads the figures (qelm_get_aggunion).
**
** A pool is bound to a union of kind k by its servicing record's
** identifier for k (cmpiserv_deal_defaults[k]), or, when that is -999 or
** the pool has no servicing record, by its group's (group_aggun_ids[k]).
**
** The deal owns its union lists (cmo_aggunps, cmo_n_aggunps); the records
** come zeroed from the deal's allocator and go with the lists, through
** cmo_free_aggunions_lists, when the mode is set again and when the deal is
** freed.
*/
#ifndef ENGINE_PERIOD_CMOPAY_AGGUN_H
#define ENGINE_PERIOD_CMOPAY_AGGUN_H

#include <cstdint>

#include "engine/runtime/cmo.h"

struct POOL_INFO;
struct MB;
struct MB_WORK;

/* An identifier slot that names no union: the group's applies. */
enum { AGGUN_ID_NONE = -999 };
/* The first default period of a union whose defaults never start. */
enum { AGGUN_NO_RESET_PER = 1200 };
/* The union options: the kinds of union the deal keeps, 2 kind 0 (the
** default-rate unions), 1 kind 1, 4 kind 2 (the delinquency unions). A
** host prepayment function adds kind 0; entering the mode adds the kinds of
** the deal's aggregate marks, which share these bits. */
enum { AGGUN_OPT_KIND0 = 2, AGGUN_OPT_KIND1 = 1, AGGUN_OPT_KIND2 = 4, AGGUN_OPT_HOST_PREPAY = AGGUN_OPT_KIND0 };

/* One union. Ten 8-byte fields, the link included (the snapshot copies
** the record whole). */
typedef struct AGGUNION {
    struct AGGUNION *aggun_nextp;  /* the next union of the same kind */
    int32_t aggun_id;              /* the identifier the deal's pools and groups give */
    int32_t aggun_kind;            /* 0, 1 or 2 */
    int32_t aggun_reset_per;       /* first period ahead with a positive default assumption, or 1200 */
    double aggun_orig_amt;         /* sum of W x original balance x share / 100 */
    double aggun_bal_amt;          /* sum of W x balance x share / 100 */
    double aggun_base_amt;         /* the balance sum frozen at period 0 */
    double aggun_cur_amt;          /* the defaultable balance */
    double aggun_next_base_amt;    /* what was added in the first default period */
    double aggun_orig_factor;      /* defaultable balance / original-balance sum (0 when that is 0) */
    double aggun_factor;           /* defaultable balance / period-0 balance */
} AGGUNION;
static_assert(sizeof(AGGUNION) == 80, "a union is ten 8-byte fields");

/* ---- The lists ---- */

/* The union of kind k with the identifier; a missing one is appended when
** create is set. Without create an unknown identifier raises "Unable to
** get information for aggunion_id=%d. All unions must be established
** prior to cashflow call." (fatal), unless the deal keeps no unions, is
** marked to skip the check, or checks nothing (level below 0): NULL then. */
AGGUNION *cm_get_aggunp(CMO *cmop, int k, int id, int create);
/* The union a pool belongs to for kind k (its own identifier, else its
** group's). A deal that runs as a payment-to-payment copy of a parent
** uses the parent's unions, and then never creates one. */
AGGUNION *cm_get_pip_aggunp(CMO *cmop, struct POOL_INFO *pip, int k, int create);
/* Frees every union of every kind; heads cleared, counts 0. */
void cmo_free_aggunions_lists(CMO *cmop);
/* Frees the lists and makes them again: per kind, the union of every
** ground group, then of every pool of the deal's pool list. */
void cm_build_aggunions(CMO *cmop);

/* The unions' part of entering payment-to-payment mode with prepay_fcn
** (NULL leaves it and keeps the unions): a host prepayment function adds
** its union option, the engine's conversion of a whole run the kinds its
** aggregate default and delinquency types are stated against (the deal's
** aggregate marks 2 and 4, set from the run's assumptions); a deal with
** options gets its unions made afresh. A CONTRIBUTED_CF deal is refused
** (level 1). */
void cm_aggun_enter_mode(CMO *cmop, void *prepay_fcn);

/* ---- The figures ---- */

/* Fills every union for period 0 from the deal's pools. */
void cm_calc_aggunp_for_per0(CMO *cmop);
/* Adds amount to the union's defaultable balance for a pool's period
** (updated set, work record given), then, with finalize, recomputes the
** two ratios. Returns the next payment-to-payment period number when it
** added, else updated. A union whose period-0 balance is 0 is left alone. */
int cm_recalc_aggunp2(CMO *cmop, AGGUNION *up, struct POOL_INFO *pip, struct MB *mbp, struct MB_WORK *wp, int updated,
                      int finalize, double amount);
/* 1 when a student-loan pool may default in the next period. */
int cm_stl_can_def_next_per(CMO *cmop, struct POOL_INFO *pip, struct MB_WORK *wp);

/* ---- Snapshots (engine/collatrun/cmcpy.cpp) ---- */

/* List k's records, in list order, into *bufp, which holds *np records
** and is made again (calloc) with the list's length when that differs. */
void cmcpy_aggunions_freeze(CMO *cmop, int k, AGGUNION **bufp, int32_t *np);
/* The n frozen records back into list k by position: the live head and
** links are kept, a missing record is made, the records appended after
** the freeze are freed. The frozen links are never followed. */
void cmcpy_aggunions_thaw(CMO *cmop, int k, const AGGUNION *buf, int32_t n);

/* ---- Pool quantities ---- */

/* The pool's balance: factor x original balance, or, for an original
** balance of exactly 0, the factor field itself (0 in category 9). */
double cm_aggun_pool_balance(const struct POOL_INFO *pip);
/* The pool's weight in its unions: 1.0, or by the servicing record's sign
** code when the deal weighs by sign. */
double cm_aggun_pool_weight(CMO *cmop, const struct POOL_INFO *pip);

#endif
