/*
** The host's edits of a deal's collateral after it was read: numbered
** collateral transaction sets and their undo, a wholesale replacement of
** the pool list, buying and selling collateral from inside a
** payment-to-payment run, clustering and declustering the pools of a deal
** tree on request, and the check that a partly read deal supports a
** tranche (engine/api/cmoi_transact.cpp, cmoi_buysell.cpp,
** cmoi_cluster.cpp; the handle entries in qelm_colledit.cpp).
**
** Ownership: the transaction-set table hangs on the deal
** (cmo_v_transact_sets) and goes with its pool list (cm_free_transact_sets,
** engine/collat/cmocdx.cpp). A replacement list becomes the deal's.
*/
#ifndef CMOI_COLLEDIT_H
#define CMOI_COLLEDIT_H

#include "engine/api/qelm.h"
#include "engine/runtime/cmo.h"

struct POOL_INFO;
struct MB;

/* A host's buy or sell list is a list of RBC_INFO records (engine/api/qelm.h). */

/* Processing types of a transaction-set request. */
enum { QELMPROCESS_TRANSACT_NEW = 0, QELMPROCESS_TRANSACT_UNDO = 1 };
/* Sale types of the host's sell call. */
enum { SELLTO_COLL = 0, SELLTO_COLL_PRINC_AMT = 1 };

/* ---- Transaction sets and the pool list (cmoi_transact.cpp) ---- */

/* Applies set setno from the CDX file fname (type NEW; setno must be the
** last set + 1) or undoes the sets from the last one down to setno
** (type UNDO). 0 done, 1 nothing to apply; refusals are fatal. The pool
** list is installed again afterwards. */
int cmoi_apply_collat_transact_set(CMO *cmop, const char *fname, const char *text, int type, int setno);
/* Makes newlist the deal's pool list. A refused list (NULL, or a pool
** outside a collecting group) leaves the deal as it was. free_old: release
** the old list's pools; free_wavg: release the weighted-average pools. */
void cmoi_replace_coll_list(CMO *cmop, struct POOL_INFO *newlist, int free_old, int free_wavg);
/* The pool list installed again as the interface's replacement does it:
** the list, then the collateral clustered again (mode -1) with the reading
** phase of a host edit, in the deal and its child deals. */
void cm_reinstall_collat_list(CMO *cmop, struct POOL_INFO *newlist, int free_old, int free_wavg);
/* The replacement of the interface (qelm_replace_collat_list without its
** reset) for the deal's own handle; cm_reinstall_collat_list for a deal
** without one. options: the QELM_REPLACE_COLLAT_* bits. */
void cm_replace_collat_list_of_deal(CMO *cmop, struct POOL_INFO *newlist, int free_old, int options);

/* ---- Buying and selling during a run (cmoi_buysell.cpp) ---- */

/* Refuses a call outside the one-period information callback of the
** current period, or in a run that is not payment to payment. */
void cmoi_check_buy_sell_collat(CMO *cmop, const char *caller);
int cmoi_sell_collat(CMO *cmop, struct RBC_INFO *listp, int sell_type, double amt1, double amt2);
int cmoi_buy_collat(CMO *cmop, struct RBC_INFO *listp, int fund_from_type, int fund_from_groupno, double amount);

/* ---- The host's collateral cash-flow override (cmoi_override.cpp) ---- */

/* An element not set. */
#define CMOI_OVERRIDE_UNSET (-1e20)
/* Copies scale x src into elements 0 .. min(rem_term, maximum vector
** length + 1) of *destpp (made with maximum vector length + 21 doubles
** when absent; the caller owns it); with add, an element not holding the
** marker gains scale x src instead. Nothing without src. */
void cmoi_override_one_vector(CMO *cmop, double **destpp, const double *src, int rem_term, int add, double scale);
/* Copies the deal's elements 0 .. min(rem_term, maximum vector length + 1)
** into the host's vector; without a deal vector the host's elements
** become 0.0, except those holding the marker. */
void cmoi_get_override_one_vector(CMO *cmop, double *host, const double *deal_vect, int rem_term);

/* The host's vectors of one override call, elements 0 .. rem_term; any
** may be NULL. Element 0 stands for the starting point. */
typedef struct CMOI_OVRD_INPUT {
    const double *vprinc, *vint, *vcf, *vbalance;
    const double *vschedp, *vprepayp, *vdefaults, *vrecoveries;
    const double *vprinc_adj;      /* subtracted from the principal */
    const double *vgross_coupon;   /* per period, in place of the computed coupon */
    const double *vsecond_balance; /* the coupon's base where above 0 */
} CMOI_OVRD_INPUT;

/* The per-period principal, interest, cash flow, balance and coupon of
** the made-up pool (outputs of rem_term + 1 doubles each; vcoupon[0] is
** 0). Principal is vprinc, else scheduled + prepaid + recoveries, less the
** adjustment; cash flow vcf, else principal + interest. Without a balance
** vector the balance is what remains to be paid after each period of the
** principal + defaults - recoveries. The coupon of period i is the gross
** coupon given, else interest x 1200 over the second balance of period
** i - 1 when above 0, else over the balance of i - 1 when above 0, else 0.
** With start_cfp, element 0 of the cash flow is cash collected before the
** first period (a deal opened with closing-schedule case 1 or 2): it goes
** to *start_cfp and element 0 becomes 0. Element 0 of principal, interest
** and cash flow outside +-5e-5 is then fatal. */
void cmoi_override_period_values(CMO *cmop, int rem_term, const CMOI_OVRD_INPUT *inp, double *vprinc, double *vint,
                                 double *vcf, double *vbalance, double *vcoupon, double *start_cfp);

/* The host's override of a group's collateral flows (the arguments of
** qelm_override_coll_cf): a reset call (vprinc, vschedp and vprepayp all
** NULL) starts adding; an override call puts its vectors into the group
** on a made-up pool (the options' host pool, else a copy of the group's
** model pool with its servicing); group ~g reads group g back into the
** host's vectors (the prepaid principal with the balloon part of the
** scheduled principal and the draws, the second balance the group's
** performing balance). In a group with XRS
** strips the made-up pool is split between the strips by its rate (the
** options' fraction input when above 0), and the options' weights set each
** strip's weighted sums at period rem_term, which a read-back returns as
** the strips' fractions of each type. Under closing-schedule case 1
** or 2, element 0 of vcf is the group's starting cash (group_start_cash):
** an override call adds it (replaces it when not adding), a read-back
** returns it. */
void cmoi_override_coll_cf(CMO *cmop, int rem_term, int group, double *vprinc, double *vint, double *vcf,
                           double *vbalance, double *vbalance2, double *vschedp, double *vprepayp, double *vdefaults,
                           double *vrecoveries, QELM_COLL_CF_OVERRIDE *ovrp);
/* Copies (or, with add, adds) the options record's group vectors into group
** groupno, scaled by frac; the sub-record vectors by frac2. */
void cmoi_override_misc(CMO *cmop, const QELM_COLL_CF_OVERRIDE *ovrp, int groupno, int rem_term, int add, double frac,
                        double frac2);

/* ---- POOL_MBS deals (cmoi_poolmbs.cpp) ---- */

/* Sets a POOL_MBS deal up for a run: its dates at the month of the pool
** information (qelm_latest_mb_date, else qelm_latest_mb_yymm), its index
** uses from the pools, its clustered collateral, and each tranche's balance
** and coupon from the pools. */
void cmoi_setup_poolmbs_deal(QELM *qelmp, CMO *cmop);

/* ---- Collateral sets and the host's cash-flow callbacks (cmoi_collcf.cpp) ---- */

/* The bond-value collateral switch of the deal and (unless top-level only)
** its child deals, by the modes of qelm_use_bv_coll. */
void cmoi_use_bv_coll(CMO *cmop, int mode);
/* Installs the run's pool and collateral forwarders (CMO_POOL_CF_FCN; NULL
** none) in the deal. */
void cmo_set_pool_coll_cf_fcn(QELM *qelmp, CMO *cmop, void *pool_fcn, void *coll_fcn);
/* Attaches the pool's calculator block to the handle before its vectors go
** to the host. */
void cmo_prepare_pool_cf(QELM *qelmp, struct MB *mbp, struct POOL_INFO *pip, int per);
/* The forwarders: the block's principal, interest, cash-flow and balance
** vectors to the handle's pool or collateral driver. */
int cmo_ipool_cf_fcn(void *handle, struct MB *mbp, int n, struct POOL_INFO *pip, int per);
int cmo_icoll_cf_fcn(void *handle, struct MB *mbp, int n, struct POOL_INFO *pip, int per);
/* Runs the pool through the deal's pool calculator block with no
** prepayments, defaults or other activity, for nper periods (0 or less:
** the deal's vector length + 1); the flows stay in the block. ymp is the
** pool's yield-maintenance record to evaluate (NULL none); own_buffer asks
** for the deal's buffer as its target. */
void cmoi_eval_sched_cashflows(CMO *cmop, struct POOL_INFO *pip, int nper, void *ymp, int own_buffer);

/* ---- Clustering (cmoi_cluster.cpp) ---- */

/* Clusters the deal and, unless the deal's top-level-only switch is set,
** each child deal once; returns the address of the deal's pool-list head. */
struct POOL_INFO **cmoi_cluster_pools(CMO *cmop, int mode);
/* Puts the members of every cluster pool back into the pool list, in the
** deal and (unless top-level only) its clustered child deals. Returns the
** new head; the unchanged head for a deal that is not clustered; NULL for
** a deal already done in this walk. */
struct POOL_INFO *cmoi_decluster_pools(CMO *cmop);
/* Refuses (fatal) a tranche of a partly read deal whose supporting groups
** were not read. */
void cmoi_validate_for_single_tranche_only_group(CMO *cmop, int trancheno, const char *caller);

#endif
