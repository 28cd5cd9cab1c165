/*
** A group's rates, fees, cash and excess interest as the payment rules and
** the collateral symbols read them (engine/groups/cmogroup_rates.cpp). The
** period is cmo_collatper; m months back (m = -1 the next period).
*/
#ifndef CMOGROUP_RATES_H
#define CMOGROUP_RATES_H

#include "engine/calc/cmbs.h"
#include "engine/runtime/cmo.h"

struct GROUP;
struct POOL_INFO;

/* Kinds 0 net rate, 1 net margin, 2 net life cap, 3 remaining term, 4 rate
** from gross interest, 5 XRS IO rate, 6 the same before modifications. */
double cm_coll_rate_misc_lagmon(CMO *cmop, int groupno, int add_servfee, int kind, int m);
double cm_coll_rate_lagmon(CMO *cmop, int groupno, int add_servfee, int margin, int m);
double cmo_coll_serv_fee_lagmon(CMO *cmop, int groupno, int cash, int m, int arm);
double cm_coll_serv_fee(CMO *cmop, int groupno, int cash, int a);
double cm_coll_rate_due(CMO *cmop, int groupno, int add_servfee);
double cm_coll_servfee_paid(CMO *cmop, int groupno);
double cm_coll_min_rate(CMO *cmop, int groupno);
/* Fee kinds: 1 master servicing, 0 trustee. */
double cm_coll_masttrust_fee(CMO *cmop, int groupno, int amount, int kind);
double cm_coll_masttrust_addl_fee(CMO *cmop, struct GROUP *groupp, int kind);
int cm_has_collnetlifecap_override(CMO *cmop, struct GROUP *groupp, int m);
double cm_grp_cash(CMO *cmop, int groupno, double *income_out);
double cm_collat_1per_excess_cf(CMO *cmop, struct POOL_INFO *pip, const MB *pool_mbp, int period);
double cm_coll_excessint(CMO *cmop, int classno, int want_rate);
/* Loss causes 0 delinquency, 1 hazard, 2 bankruptcy, 3 fraud: a group's
** accumulated loss of the cause, its loss limit (causes 1 to 3), and the
** delinquency loss accumulation an expression assigns for the period. */
double cm_coll_loss_accum(CMO *cmop, int cause, int groupno);
double cm_coll_loss_limit(CMO *cmop, int cause, int groupno);
void cm_set_coll_loss_accum(CMO *cmop, int groupno, double value);

#endif
