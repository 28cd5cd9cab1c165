/*
** Raw pool records into the pool-data connection: the merge of one raw
** pool record (RPI) into the connection's current pool, keyword by keyword
** (a base record, or a record of an override file), the hand-over of the
** pool's ARM stages to the deal's pool record, the pro-rated balances of a
** loan's properties, and the terms GNMA construction and project pools do
** not have.
**
** Ownership: the merge moves owned texts and lists out of the raw record
** into the connection (the record's fields are cleared); the connection
** releases them. Stages made for the pool record belong to it, each with
** its own rounding list, step-up schedule and servicing record.
*/
#ifndef POOLDATA_POOL_RPI_H
#define POOLDATA_POOL_RPI_H

struct MPL;
struct RPI;
struct POOL_INFO;
struct MPL_FILE;
struct POOLPIPE;

/* ---- The merge ---- */
/* Merges a raw pool record into the connection's current pool (ovr 1: a
** record of an override file): 0, or 1 after an error text (mpl_err set);
** the merge then stopped part-way and the caller stops reading the pool. */
int pool_rpi_to_mpl_maybe_ovr(struct MPL *mplp, struct RPI *rpip, int ovr);

/* ---- After the merge ---- */
/* Copies the connection's ARM stages into the pool record's ARM chain,
** converting gross terms to the net basis; nothing without a stage. */
void pool_mplarm_to_piarm(struct MPL *mplp, struct POOL_INFO *pip);
/* Updates the properties of the pool record's loan from the pool pipe
** file (searched through the slot and the reader) and, after a base
** record, pro-rates those not updated to the loan's balance. */
void pool_update_possible_property_info(struct MPL *mplp, struct MPL_FILE *mplfp, struct POOLPIPE *ppp, int ovr);
/* GNMA construction pools lose their coupon and terms, project pools
** their prefunding type. */
void pool_adjust_gnma_const_proj(struct MPL *mplp);

/* Lease order of a whole-business income item: -1, 0 or 1 by lease number. */
int mk_qwiksort_lease(void *ctx, const void *a, const void *b);

#endif
