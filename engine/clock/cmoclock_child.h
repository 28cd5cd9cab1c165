/*
** INTERNAL: the deal clock's conversions between a parent deal and a child
** deal (engine/clock/cmoclock_child.cpp).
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

/* A whole-loan deal whose primary asset type is CDO or CLN. */
inline bool cm_clock_wl_cdo_or_cln(const CMO *cmop)
{
    enum { CAT_WL = 2, ASSET_CDO = 20, ASSET_CLN = 21 };
    const int primary = cmop->cmo_n_asset_types > 0 ? cmop->cmo_asset_types[0] : -1;
    return cmop->cmo_category == CAT_WL && (primary == ASSET_CDO || primary == ASSET_CLN);
}

/* The implementations behind the replaceable names above. */
int cm_clock_child_diff_curper(CMO *parentp, CMO *childp);
int64_t cm_clock_child_cdu_date(CMO *parentp, CMO *childp, int64_t parent_cdu_date);
int cm_clock_child_use_hist(CMO *childp, CMO *parentp, struct DEALREF *refp, int64_t base, int *limitp);
int64_t cm_clock_child_adj_settle_date(CMO *parentp, struct DEALREF *refp, CMO *childp, int64_t date);

/* The yymm update months of the named child deal needed for the parent's
** date, in *vyymmpp (allocated on the parent's allocator, the caller frees
** it; months not needed for payment carry 10000 more); the count, 0 when
** the child cannot be opened. A child outside the parent's tree is opened
** apart and freed again. */
int cm_child_cduyymm_required(CMO *parentp, int32_t **vyymmpp, int64_t date, const char *child_name);

/* Months of child history a CDO parent's collateral cut-off needs. */
int cm_child_required_use_hist_from_parent_cutoff_date(CMO *childp, CMO *parentp, int64_t base);

/* The child path of cm_determine_cdu_dates: base, latest and settlement
** of a child deal after its settlement clock is first set up
** (engine/clock/cmocdu_dates_child.cpp). */
void cm_determine_child_cdu_dates(CMO *childp, int early);

/* ---- Offsets and matching dates in a deal tree (cmoclock_child_offsets.cpp) ---- */

/* 1 when the child's parent is the deal, or the deal's references hold it. */
int cm_is_direct_parent_cmop(CMO *parentp, CMO *childp);
/* 1 when a is an ancestor of b along the parent links. */
int cm_is_parent_cmop(CMO *ap, CMO *bp);
/* The child pay date matching the parent's period 1. */
int64_t cm_parent_anchor_date_to_child_paydate(CMO *parentp, const char *child_name, int child_paydd);
/* Period offset from deal a to deal b of one tree. */
int cm_diff_curper(CMO *ap, CMO *bp);
/* The offset stored with the child's reference entry. */
int cm_diff_curper_runtime(CMO *parentp, CMO *childp);
int64_t cm_deal_paydate_to_child_paydate(CMO *parentp, int64_t paydate, const char *child_name, int child_paydd);
/* The child's update month of the top deal's, down the parent chain. */
int64_t cm_cdu_date_matriarch_to_child(CMO *childp, int64_t top_cdu_date);

#endif
