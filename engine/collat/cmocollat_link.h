/*
** Linking collateral pools with the child deals whose tranches back them.
*/
#pragma once

#include "engine/runtime/cmo.h"

struct POOL_INFO;
struct TRANCHE;

/* The weighted-average pool of the child's tranche of that name (its
** first block's group's, else the child's), NULL when there is none;
** *trpp gets the tranche or NULL. */
struct POOL_INFO *cm_get_tranche_wavg_pip(CMO *childp, const char *trname, struct TRANCHE **trpp);
/* The pool's factors, pay frequency and terms from its child tranche. */
void pi_from_underlying_cmo(CMO *cmop, struct POOL_INFO *pip);
/* The tranche whose results the child keeps; -2 all of them. */
void cmo_set_pay_tranches_for_child(CMO *childp, int trancheno);
/* The pay-in-kind start balance of a pool backed by a child tranche, at
** the tranche's period; and whether a tranche pays principal-shortfall
** payback as interest (1 or 0). */
void cm_set_pi_pik_start_bal(CMO *cmop, struct POOL_INFO *pip, CMO *childp, struct TRANCHE *trp, int period);
int cm_t_princshort_payback_as_int(CMO *cmop, struct TRANCHE *trp);
/* 1 when the tranche can pay in kind: the class of its first block earns
** interest AS_BALANCE (engine/query/qelm_tranche_q.cpp). */
int cm_tranche_can_pik(CMO *cmop, struct TRANCHE *trp);
/* The period record of a tranche at a known period, from its update-file
** history (r gets DSKIOT_NFIELDS doubles): history record idx as recorded
** (answer 2); a period before the first recorded month rebuilt from that
** month's record, balances only, by the tranche's kind (answer 1); a
** tranche without history, or a period after it, its balance (answer 0).
** at_update: the period is the deal's update period. The replay of known
** periods and the child link both build the record here. */
int cm_known_tr_record(CMO *cmop, const struct TRANCHE *trp, int idx, int at_update, double *r);
/* Field f of the child tranche's period record at a period of the child:
** from its result store, or, before the store is set up, the record its
** run writes there for a known period (cm_known_tr_record). */
double cm_child_tranche_field_at(CMO *parentp, CMO *childp, const struct TRANCHE *trp, int period, int field);
/* The tax run's rebuild of a child's collateral at its as-of date
** (engine/accounting/cmotax_collat.cpp). */
void cm_fix_tax_collat(CMO *parentp, CMO *childp, struct POOL_INFO *pip);
struct INDEX_INFO;
struct GROUP;
/* The parent takes over the child's use of index indexno (engine/collat/cmocollat_index.cpp). */
void inherit_daughters_indexes(CMO *parentp, int indexno, struct INDEX_INFO *prec, CMO *childp, struct INDEX_INFO *crec,
                               int flag);
/* Linking step 7: every rate index the backing tranche uses. */
void cm_link_child_indexes(CMO *parentp, struct POOL_INFO *pip, CMO *childp, struct TRANCHE *trp);
/* Releases a group's list of the child tranches' indexes. */
void cm_free_group_index_list(CMO *cmop, struct GROUP *gp);
void cm_unlink_pip_from_pi__cmop(CMO *cmop, struct POOL_INFO *pip, CMO *childp);
