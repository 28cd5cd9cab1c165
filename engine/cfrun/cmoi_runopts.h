/*
** The parameters and options of a cash-flow run: the checks a run entry
** makes before it starts, the copy of the handle's run options into each
** deal of the tree, and the deal's forced day-count and business-day rules.
**
** Ownership: the forced rules belong to the deal record and are released
** with it (cmo_free_force_rules); the vectors copied from the handle are
** borrowed and never freed here.
*/
#ifndef CMOI_RUNOPTS_H
#define CMOI_RUNOPTS_H

#include "engine/collatrun/cmoi_misc_scen.h"
#include "engine/runtime/cmo.h"

/* Refuses a run that cannot be made (tranche number, unknown storage
** code, information-only deal); points the balloon-extension records of the tree at the shared
** dummy. caller is the entry's message prefix. Returns 1. */
int cmoi_validate_cashflows_parameters(CMO *cmop, int trancheno, const char *caller);

/* Copies the handle's run options into the deal and every deal below it,
** each once per walk. Returns 1 when the settle information was reset. */
int cmo_iset_cf_stuff(CMO *cmop, int toplevel, const int *do_optredeems, void *optredeem_fcn,
                      int ignore_index_capflrs, int ignore_capflrs, int ignore_credits,
                      int ignore_credsupp_fully_insured, int credsupp_exclude_defeased,
                      int credsupp_use_group_directed, int prepay_method, int force_daycount,
                      int force_businessday, int disallow_cleanup, void *override_pool_cf_fcn,
                      void *replace_buy_collat_fcn, int buy_collat_max_remterm, long buy_collat_end_date,
                      int n_reinv_rates, double *vreinv_rates, int use_hist_delinq, int n_delinq_rates,
                      double *vdelinq_rates, int prefund_loan_prep, int prefund_loan_def, int prefund_loan_payint,
                      int balloonext_nmonths_max, int include_prepaypenalty, int do_optsink, void *info_1period_fcn,
                      int info_1period_flag);

/* The forced day-count and business-day methods of one pair (cashflows 1,
** statistics 0): -1 removes the rule, -3 forces method 0 (for the
** cash-flow business day: "forced to none"); -2 counts as -1 for cash flows. */
void cmo_set_force_daycount_businessday(CMO *cmop, int cashflows, int daycount, int businessday);

/* Releases the deal's four forced rules (the deal's destructor). */
void cmo_free_force_rules(CMO *cmop);

#endif
