/*
** Services of later subsystems that the collateral completion, the parsed
** pool checks and the loan-data readers call. Each is defined in its future
** owner's source file; the ones not built yet raise "<function>: not yet
** supported" (docs/ARCHITECTURE.md lists them).
*/
#ifndef CMOCOLLAT_LATER_H
#define CMOCOLLAT_LATER_H

#include <cstdint>

#include "engine/runtime/cmo.h"

struct POOL_INFO;

/* Pool clustering (engine/clustering/cmoclust.cpp). */
void cm_set_req_loandata_clustering_flags(CMO *cmop);
void cm_cluster_collat(CMO *cmop, int mode, int at_parse);
/* The parameters of optimal clustering written into a cluster record: one
** bucket of gross rates and of remaining terms, ages and net rates apart,
** percentages in detail, amortisation schedules kept; the rest stays. */
void cm_setup_optimal_clusterp(CMO *cmop, CLUSTER *clusterp);
/* Deal validation (engine/rules/cmopayrule_rec.cpp). */
void cm_finalize_groups(CMO *cmop);
void cm_validate_expenses(CMO *cmop);
void cm_calc_all_xrs_fracs(CMO *cmop);
/* Cash-flow run interface (engine/cfrun/cmocdotest.cpp): evaluates CDO
** test kind test for every group. */
void cm_calc_cdotest(CMO *cmop, int test);
/* The balance-weighted average of a table value of a group's loans: the
** built-in rating and recovery kinds, or kind -1 with the table, key field,
** value field and loan-data field the four names give (CDOTEST_WAVG_WITH_IDL).
** An asset for which the exclusion formula (NULL: none) is non-zero is left
** out; *detailpp (when given) receives the entries (engine/cfrun/cmocdotest.h). */
struct CDOTEST_DEBT;
double cm_cdotest_calc_wavg_rate_with_tbl(CMO *cmop, int groupno, int selector, const char *text1, const char *text2,
                                          const char *text3, const char *text4, EXPR exprp,
                                          struct CDOTEST_DEBT **detailpp);
/* Pool calculator bridge (engine/collatrun/cmopool.cpp). The share (0 to
** 1) of its first loan period that a pool earns when its flows start on
** date (99999999: the deal's settle date); *periodp (NULL: 1) gives the
** last deal period that may be skipped and receives the deal period of the
** truncated loan period, -1 when the whole first period is earned. */
double cm_calc_1st_per_trunc_frac(CMO *cmop, struct POOL_INFO *pip, int64_t date, int *periodp);
/* Reference tables (engine/reftab/cmoidl.cpp). */
void cm_trans_loanattr_info(CMO *cmop);
/* CDO data derivation (engine/collat/cmocdodata.cpp): n 0 treats the stored
** loan data of the pools of a list; n > 0 the host's forecast of record. */
void cmo_derive_cdo_data(CMO *cmop, struct POOL_INFO *pools, int n, struct LOANDATA *record);

#endif
