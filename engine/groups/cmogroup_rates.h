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

/* ---- Loss totals of the run (engine/groups/cmogroup_loss.cpp) ---- */

/* Adds the current collateral period's losses, liquidations and defaults
** to the group's totals, or takes them back (undo nonzero). */
void cm_update_group_delinq_accum_etc(CMO *cmop, struct GROUP *groupp, int undo);
/* Loss types 0 delinquency, 1 hazard, 2 bankruptcy, 3 fraud: the total
** (type 0 with its override of the period), "CM_COLL_LOSS_ACCUM: Bad
** loss_type" otherwise; the limit of types 1 to 3, "CM_COLL_LOSS_LIMIT: Bad
** loss_type" otherwise. */
double cm_coll_loss_accum(CMO *cmop, int type, int groupno);
double cm_coll_loss_limit(CMO *cmop, int type, int groupno);
/* The delinquency loss total an expression assigns for the period. */
void cm_set_coll_loss_accum(CMO *cmop, int groupno, double value);
double cm_coll_liquidate_accum(CMO *cmop, int groupno);
double cm_coll_default_accum(CMO *cmop, int groupno);
/* 1 and the override (a group's own, or the sum of all its subgroups') in
** out, or 0. */
int cm_coll_loss_accum_override(CMO *cmop, struct GROUP *groupp, double *out, int period);
int cm_coll_liquidate_accum_override(CMO *cmop, struct GROUP *groupp, double *out);
int cm_coll_default_accum_override(CMO *cmop, struct GROUP *groupp, double *out);
/* The period's liquidated principal, net of recoveries when net is set. */
double cm_coll_loss(CMO *cmop, int net, int groupno);
void cm_free_group_loss_fields(CMO *cmop, struct GROUP *groupp);

/* ---- Group prepayment speed (engine/groups/cmogroup_speed.cpp) ---- */

/* Speed types 1 SMM, 2 CPR, 3 PSA, 4 ABS, in percent. */
double cm_coll_prepay_rate(CMO *cmop, int groupno, int type, int n);
/* The one-month speed of a prepaid amount against a balance. */
double cm_prep_amount_to_rate(CMO *cmop, int type, double amount, double balance);
/* The speed over n months solved from the group's loans' balances. */
double cm_calc_preprate_irr(CMO *cmop, int groupno, int type, int n);

#endif
