/*
** Interface workers: the services of the call interface's workers about a
** loaded deal that hosts reach: visits of the deal tree's pools and the
** pools' unique identifiers (cmoisubs_pools.cpp), the collateral summary
** of a group or tranche, the text that carries a deal's standardized
** variables to another deal and back, the clean-up-call check of a
** redemption and the registration of Treasury references
** (cmoisubs_deal.cpp), a tranche's currency and a schedule's entries
** (engine/query/qelm_units.cpp).
*/
#ifndef CMOISUBS_H
#define CMOISUBS_H

#include <cstdint>

typedef struct CMO CMO;
struct CURRENCY;

/* ---- Pool visits and unique pool identifiers (cmoisubs_pools.cpp) ---- */

/* A callback of the pool visit, the host's own pool function: the handle
** the visit started from, the name of the deal the pool belongs to, the
** pool and its 0-based index among the counted pools of that deal. */
typedef void (*CMOI_POOL_VISIT_FCN)(struct QELM *qelmp, const char *dealname, struct POOL_INFO *pip, int index);
/* The number of pools of the deal and, through re-securitised pools, of its
** child deals (each deal once), each passed to fcn when it is given; the
** stored count when there is no fcn and the list holds no child links. */
int cmoi_count_npools(CMO *cmop, struct QELM *qelmp, CMOI_POOL_VISIT_FCN fcn);
/* Pool-visit callback: enters the pool's identifier in both its forms into
** the environment's unique-identifier table (both lead to the standard one). */
void cmoi_make_hash_table_pip_unique_id_fcn(struct QELM *qelmp, const char *dealname, struct POOL_INFO *pip,
                                            int index);
/* Pool-visit callback: adds the pool's held balance into the slot of its
** agency or cash-flow type of the top deal's collateral-type request. */
void cmoi_accum_collbal_by_agency_or_cftype_fcn(struct QELM *qelmp, const char *dealname, struct POOL_INFO *pip,
                                                int index);
/* The standard identifier of the pool that the text names in the deal tree
** (the environment's table made on first use), NULL when none. */
const char *cmoi_verify_pip_unique_id(CMO *cmop, struct QELM *qelmp, const char *text);
/* Releases the environment's unique-identifier table. */
void cm_free_env_uniqid(CMO *cmop, struct CMOENV *envp);

/* The agency code or cash-flow type carrying the largest collateral balance
** behind the group or tranche that the deal record names
** (cmo_collat_type_groupno, cmo_collat_type_trancheno, cmo_collat_type_code). */
int cmoi_collat_agency_or_cftype(CMO *cmop);

/* ---- The standardized-variable text ---- */

/* Mode 0: the deal's active standardized define variables as one encoded
** text (owned by the caller; the encoding of the empty text when there are
** none); mode 1: the per-collateral such variables removed and the given
** text's DEFINE STANDARDIZE records parsed into the deal (a text holding
** any other record is refused before anything changes); NULL. */
char *cm_calc_dummy_qelmp_string(CMO *cmop, int mode, const char *text);
/* Whether the optional redemption may have part of its proceeds held back
** for a clean-up call. */
int cm_optredeem_ok_for_ccphb(CMO *cmop, struct OPTREDEEM *optrp);

/* ---- Units of a tranche and a schedule (engine/query/qelm_units.cpp) ---- */
/* The tranche's currency, else the deal's (DEAL_CURRENCY); NULL none. A
** bad number raises "Bad tranche# %d ". */
struct CURRENCY *cm_tranche_get_currency(CMO *cmop, int trancheno);
/* The named schedule's entry count, with its rule-context code and its own
** vectors; 0 with the outputs untouched when the name is no schedule. */
int cmoi_get_sched(CMO *cmop, const char *name, int *codep, long **datesp, double **valsp);

#endif
