/*
** Answers about one pool or loan of a deal: its CUSIP, its unique id, whether
** it is paid down and the short text that classifies its loan product. A
** pool is either an ordinary pool of the deal or a tranche of a child deal
** held as collateral (pi_cmop and pi_child_trname set); the second kind
** takes its answers from the child deal.
*/
#ifndef CMOISUBS_PIPINFO_H
#define CMOISUBS_PIPINFO_H

#include <cstdint>

#include "engine/runtime/cmo.h"

struct POOL_INFO;
struct QELM_PIK_INFO;

/* Size of a unique-id destination (with its terminator); longer ids are cut. */
enum { CM_UNIQUE_PIP_ID_SIZE = 256 };

struct CURRENCY;

/* A child-deal asset's child-deal category; -999 for an ordinary pool. */
int cm_get_pip_reremic_category(CMO *cmop, struct POOL_INFO *pip);
/* A child-deal asset's asset-backed type when set, else 0 for category 2
** (whole loans), else -999 (also for an ordinary pool). */
int cm_get_pip_reremic_assetback_type(CMO *cmop, struct POOL_INFO *pip);
/* The pool's currency: a child-deal asset's that of its child tranche (NULL
** when not found); an ordinary pool's that of its servicing record, else of
** its group, else of the deal. */
struct CURRENCY *cm_get_pip_currency(CMO *cmop, struct POOL_INFO *pip);

/* The remaining term and age (months) behind the pool: a child-deal
** asset's those of its child tranche's weighted-average pool (both 0 when
** there is none), an ordinary pool's its own. */
void cm_get_underlying_wavg_terms(CMO *cmop, struct POOL_INFO *pip, int32_t *remtermp, int32_t *agep);

/* A child-deal asset's stated maturity (YYYYMMDD): that of its child
** tranche; 0 for an ordinary pool, a tranche the child deal lacks or one
** that states none. */
long cm_get_pip_stated_maturity(CMO *cmop, struct POOL_INFO *pip);

/* The pool's CUSIP text (the child tranche's, the identifier's "@" suffix or
** the loan-data value "CUSIP"), or NULL. */
const char *cm_get_pip_cusip(CMO *cmop, struct POOL_INFO *pip);

/* The pool's BBGID: the loan-data value "BBGID", else for a child-deal
** asset the first alternate id of its child tranche; NULL when none. */
const char *cm_get_pip_bbgid(CMO *cmop, struct POOL_INFO *pip);

/* The pool's accrued interest at the current point of a collateral
** cash-flow run; 9999999.0 when it cannot be given. */
double cm_get_pip_accruedint(CMO *cmop, struct POOL_INFO *pip);

/* Writes the pool's unique id into dest (destsize bytes, at least 1): with
** cusip_first the CUSIP-based form is preferred. A NULL dest is fatal. */
void cm_gen_unique_pip_id(CMO *cmop, struct POOL_INFO *pip, int cusip_first, char *dest, int destsize);

/* Whether the pool pays in kind. A child-deal asset: whether its child
** tranche can (1 or 0), -999 when the child deal lacks it; *infopp NULL.
** A pool with PIK terms: 1, and *infopp (when asked) the deal's one
** pay-in-kind record refilled from the terms. Other pools: 0, NULL. */
int cm_get_pip_asset_pik_info(CMO *cmop, struct POOL_INFO *pip, struct QELM_PIK_INFO **infopp);

/* 1 when the pool is paid down, else 0. */
int cm_get_pip_is_paid_down(CMO *cmop, struct POOL_INFO *pip);

/* The product text of the pool for mode 0 (full text), 1 (term), 2 (rate
** type), 3 (balloon), 4 (interest-only), 5 (HELOC) or 6 (negative
** amortisation), without its leading blank, into text (textsize bytes);
** returns 1 when there is a text, 0 when there is none (text then empty).
** In mode 0 *codep (when given) gets the packed product code, which needs
** 64 bits: index code x 2^24 reaches past 2^31 for extended indexes.
** Another mode is fatal. */
int cm_calc_loan_product_type(CMO *cmop, struct POOL_INFO *pip, int mode, char *text, int textsize,
                              int64_t *codep);

#endif
