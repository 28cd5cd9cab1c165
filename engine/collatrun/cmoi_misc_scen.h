/*
** The scenario's losses, defaults, severities, recoveries, delinquencies
** and prepayment-penalty option, moved from the run's assumptions (CFASSUM)
** into every deal of the tree and into the calculator blocks that project
** their pools.
**
** Ownership: the deals and the blocks borrow the assumptions' vectors,
** which must outlive the run; a block that owns its vectors copies the
** default and severity vectors into its own (freed with the block, or here
** when the assumptions give none). The delayed-recovery and delinquency-
** recovery buffers belong to the block's work record and are remade here
** when their month counts change.
*/
#ifndef CMOI_MISC_SCEN_H
#define CMOI_MISC_SCEN_H

#include "engine/runtime/cmo.h"
#include "engine/runtime/qelm_types.h"

struct POOL_INFO;
struct MB;

/* ---- The prepayment-penalty option ---- */

/* Valid bits of a prepayment-penalty option, and the option the deal
** setting INCLUDE_PREPAY_PENALTY forces (both yield-maintenance bits and
** points). */
enum { CMO_PREPAYPEN_VALID_MASK = 0x3BF, CMO_PREPAYPEN_SETTINGS = 268 };
/* Bits of a prepayment-penalty option that the run's checks and the
** lockout rule read: the yield-maintenance penalties ("YMP", either bit),
** penalty points ("POINTS") and the ignoring of prepayment lockouts. */
enum { CMO_PREPAYPEN_YMP = 0x8 | 0x100, CMO_PREPAYPEN_POINTS = 0x4, CMO_PREPAYPEN_IGNORE_LOCKOUT = 0x2 };

/* Stores a run's prepayment-penalty option in the deal (268 when the
** deal's SETTINGS include prepayment penalties) and, past the first-period
** run, switches penalty computation on for an option of 4 or more; the
** switch is never cleared here. */
void cmoi_store_prepaypenalty_option(CMO *cmop, int include_prepaypenalty);

/* ---- Deal level (no block: the deal and every deal below it) and pool level (one deal and block) ---- */

/* The run's prepayment-penalty option into the deal (and, at deal level,
** each child deal). */
void cmoi_set_misc_scenario_info_for_poolcf_prepaypenalty(CMO *cmop, struct POOL_INFO *pip, struct MB *mbp,
                                                          const CFASSUM *cfap);

/* The scenario's loss, default, recovery and delinquency settings into the
** deal and its calculator block; at deal level the scenario kinds in force
** before the run are kept and every child deal is set up too. */
void cmoi_set_misc_scenario_info_for_poolcf(CMO *cmop, struct POOL_INFO *pip, struct MB *mbp, CFASSUM *cfap);

/* Fills one calculator block from the assumptions; pool_level: called for
** one pool inside the run, where the assumptions may not ask for kinds the
** deal was not set up for. Returns the delinquency-recovery month count it
** set. */
int cmoi_set_misc_scenario_pool_mb(CMO *cmop, struct POOL_INFO *pip, struct MB *mbp, CFASSUM *cfap, int pool_level);

/* What the collateral drivers call before a pool's projection: the
** penalty option when the deal has prepayment-penalty terms, the scenario
** settings when the deal needs them per pool, from the assumptions in
** force for the deal. */
void cm_set_loan_misc_scenario_info_for_poolcf(CMO *cmop, struct POOL_INFO *pip, struct MB *mbp);

/* ---- One pool's private assumptions and STANDARDIZE vectors ---- */

struct DEFINEVAR;
struct CMO_PI_STDVAR;

/* Modes of cmoi_update_cfassum_pip and cm_access_pi_standardvar_vect. */
enum { CMO_PIP_SAVE = 0, CMO_PIP_RESTORE = 1 };
enum { CMO_PI_STDVAR_LOOKUP = 0, CMO_PI_STDVAR_STORE = 1, CMO_PI_STDVAR_REMOVE = 2 };

/* Around a host prepayment callback: mode CMO_PIP_SAVE keeps a deep copy
** of the assumptions in the pool's work record and the deal's per-asset
** STANDARDIZE values as the pool's vectors; CMO_PIP_RESTORE copies the
** saved assumptions back (copy flags copy_a, copy_b) and empties the
** per-asset variables the pool has no vector for. */
void cmoi_update_cfassum_pip(QELM *qelmp, struct POOL_INFO *pip, CFASSUM *cfap, int mode, int copy_a, int copy_b);

/* The pool's vector of a per-asset STANDARDIZE variable: looked up, stored
** (the variable's count + 1 values copied; a count of 1 or more and values
** needed) or removed (no variable: the pool's whole list). Returns the
** pool's node, or 0 (always 0 for other variables). */
struct CMO_PI_STDVAR *cm_access_pi_standardvar_vect(CMO *cmop, struct POOL_INFO *pip, struct DEFINEVAR *dvp,
                                                    int mode);

/* ---- The run's aggregate marks ---- */

/* The deal's marks of aggregate kinds from the assumptions in force
** before a run: 1 speed type QELMSPDT_VORIGAGGSMM, 2 an aggregate default
** type (QELMDEFAULT_VAGGMDR, _VORIGAGGMDR, _VFWDAGGMDR), 4 delinquency
** type QELMDELINQTYPE_AGG. */
void cmoi_set_agg_marks(CMO *cmop, const CFASSUM *cfap);

#endif
