/*
** Weighted-average pools of the collateral groups (engine/collatrun/cmowavg.cpp).
*/
#ifndef CMOWAVG_H
#define CMOWAVG_H

#include <cstdint>

#include "engine/runtime/cmo.h"

struct GROUP;
struct POOL_INFO;

/* a / b + 0.499999 rounded toward zero; 0 when b is 0 or the value does
** not fit a 32-bit integer. */
int32_t cm_int_dbldiv(double a, double b);

/* Builds the weighted-average pool of one group (groupnop) or of every
** group, from the null-terminated pool array or the deal's pool list;
** with every group, cmo_wavg_pip becomes group 0's pool. */
void cm_make_wavg_pips(CMO *cmop, const int *groupnop, struct POOL_INFO *const *pools);

/* 1 when the pool counts towards the group's weighted-average pool. */
int cm_need_to_accum_pool_in_group(CMO *cmop, struct POOL_INFO *pip, int groupno);

/* Balance-weighted coupon, fee and terms over the pools of the list
** (linked by pi_nextp) that count towards the target's group. With a group,
** its coupon and fee are the target's and its weighted-average pool takes
** the averaged original and bond-value terms. Mode 0 writes coupon, fee and
** remaining term into the target's cluster link, mode 1 coupon and fee
** into the target; by_group, when given, is the groups' cluster records
** (PCL *, indexed by group number). A pool backed by a child tranche counts
** with the terms of the tranche's weighted-average pool. */
void cm_cluster_wavg(CMO *cmop, struct GROUP *gp, struct POOL_INFO *pips, struct POOL_INFO *target, void *by_group,
                     int mode);

/* Releases the group's weighted-average pool. */
void cm_free_group_wavg_pip(CMO *cmop, struct GROUP *gp);

/* 1 when the pool is backed by an interest-only tranche of a child deal
** (kind 2, wholly notional or the interest-only strip), else 0. */
int cm_underlying_asset_is_io(CMO *cmop, struct POOL_INFO *pip);

#endif
