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

/* Whether the month is a payment-rule update date of the deal. */

#endif
