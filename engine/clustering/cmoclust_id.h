/*
** Cluster identifiers (engine/clustering/cmoclust_id.cpp): the keys and
** predicates pool clustering splits pools by. Keys serve equality within
** one dimension of one clustering call and are never stored.
**
** Built: the string table, the loan-data, vector, group, pay-day and
** PNOTE keys, the penalty keys and the ARM stage at a position of a pool's
** chain.
*/
#ifndef CMOCLUST_ID_H
#define CMOCLUST_ID_H

#include <cstdint>

struct CMO;
struct POOL_INFO;
struct PI_ARM;

/* Empties the deal's clustering string table (made on first use). */
void cm_init_cluster_strid(struct CMO *cmop);
/* Releases the deal's string table; a deal without one is left alone. */
void cm_free_cluster_strid(struct CMO *cmop);
/* 0 for no text, else the text's number from 1, added when new; with
** blank_flag 1 runs of blanks count as one blank and trailing blanks are
** ignored. More than 99,999 texts is a fatal error. */
int32_t cm_cluster_strid(struct CMO *cmop, const char *text, int blank_flag);
/* The number of the pool's text value of a loan-data field; 0 when it has
** none or holds a number. */
int32_t cm_cluster_loandata_id(struct CMO *cmop, struct POOL_INFO *pip, int field);
/* The key of a vector pair (either may be NULL) of length n: equal for pairs
** with the same first entry and the same change points. */
int32_t cm_cluster_vectid(struct CMO *cmop, const double *d, const int32_t *v, int n);
/* The cluster id of the tranche of the pool's PNOTE entries, 0 none. */
int32_t cm_pnote_assoc_tr_clusterid(const struct CMO *cmop, const struct POOL_INFO *pip);

/* The pay-day key, 0 to 3, of the pool's PAY_DAY d (1 when not positive):
** bit 1 when the first collateral accrual starts from a date (mode 2 or
** more), the run starts at deal period 1 and d is before the accrual
** date's day; bit 2 when d is after the collateral determination day. */
int32_t cm_cluster_pay_dd_ID(const struct CMO *cmop, const struct POOL_INFO *pip);

/* The ARM stage at position p of the pool's chain (0 = the first; so is
** any p below 1); NULL past the last stage or without ARM terms. */
struct PI_ARM *nextarm(const struct POOL_INFO *pip, int p);

/* 1 when the pool's scheduled principal can be summed into an aggregate
** amortisation schedule, else 0. */
int32_t cm_amort_sched_ok(const struct CMO *cmop, const struct POOL_INFO *pip);

/* The group key of the pool: its group, and in a deal with SUBSET groups
** also the non-pseudo subset groups it lies in, in list order. */
int64_t cm_cluster_groupno(const struct CMO *cmop, const struct POOL_INFO *pip);

/* Summary bits of a penalty schedule's kinds from loan month k on: the
** kinds OR-ed, plus 0x200 for an open schedule (no end month) and 0x400
** when the kinds change along the way. 0 without kinds. */
int32_t ym_vecttype(const struct YM *ymp, int32_t k);

/* The penalty key of the pool: 0 without a schedule (or one that has run
** out, unless penalties are clustered apart), the schedule's summary bits
** for an open schedule or one of a single summed kind, else a 64-bit key of
** the schedule's vector key (bits 40 up), the pool's age (bits 20 to 39,
** only while the schedule runs beyond it) and the end month (bits 0 to
** 19). A vector key of 513 or more is reported at level 12 under extended
** checks. */
int64_t ym_clusterid(struct CMO *cmop, const struct POOL_INFO *pip);

/* The key of a YM formula's text: a formula that is not clusterable (the
** clustering dimension gives a clusterable one, cm_expr_is_clusterable,
** the key -1000 - LOANYM's function number) is keyed by its text with runs
** of blanks counting as one (cm_cluster_strid, flag 1). */
int32_t cm_cluster_ym_formula(struct CMO *cmop, const char *text, int mode);

#endif
