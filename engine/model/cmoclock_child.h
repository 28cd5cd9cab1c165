/*
** INTERNAL: the deal clock's conversions between a parent deal and a child
** deal (engine/model/cmoclock_child.cpp).
*/
#ifndef CMOCLOCK_CHILD_H
#define CMOCLOCK_CHILD_H

#include <cstdint>

#include "engine/runtime/cmo.h"

struct DEALREF;

/* The period offset from the parent's periods to the child's. */
int cmo_diff_curper_to_child(CMO *parentp, CMO *childp);
/* The child's update-file date that matches the parent's. */
int64_t cm_cdu_date_parent_to_child(CMO *parentp, CMO *childp, int64_t date);
/* Months of history the parent needs of the child. */
int cm_determine_child_use_hist(CMO *childp, CMO *parentp, struct DEALREF *refp, int64_t date, int *outp);
/* The child's settlement date adjusted for the entry. */
int64_t cm_determine_child_adj_settle_date(CMO *parentp, struct DEALREF *refp, CMO *childp, int64_t date);

/* The implementations behind the replaceable names above. */
int cm_clock_child_diff_curper(CMO *parentp, CMO *childp);
int64_t cm_clock_child_cdu_date(CMO *parentp, CMO *childp, int64_t parent_cdu_date);
int cm_clock_child_use_hist(CMO *childp, CMO *parentp, struct DEALREF *refp, int64_t base, int *limitp);
int64_t cm_clock_child_adj_settle_date(CMO *parentp, struct DEALREF *refp, CMO *childp, int64_t date);

/* Months of child history a CDO parent's collateral cut-off needs. */
int cm_child_required_use_hist_from_parent_cutoff_date(CMO *childp, CMO *parentp, int64_t base);

/* The child path of cm_determine_cdu_dates: base, latest and settlement
** of a child deal after its settlement clock is first set up
** (engine/model/cmocdu_dates_child.cpp). */
void cm_determine_child_cdu_dates(CMO *childp, int early);

#endif
