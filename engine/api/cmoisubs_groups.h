/*
** Deal-structure helpers of the interface workers about groups: whether a
** group lies inside another, and the deal's support-basis groups.
*/
#ifndef CMOISUBS_GROUPS_H
#define CMOISUBS_GROUPS_H

#include <cstdint>

#include "engine/runtime/cmo.h"

/* 1 when group x lies inside group y (y 0 holds everything); deep: a subset
** group y also holds what lies in the groups it lists. Bad numbers raise
** the group error. */
int cm_group_is_in_groupX(CMO *cmop, int x, int y, int deep);

/* The deal's support-basis groups into out (room for cap entries), groups
** inside another listed group left out; returns the count. Without the
** group bit in the basis: group 0 and, with flag, the listed groups. */
int cmo_get_support_basis_groups(CMO *cmop, int16_t *out, int cap, int flag);

/* The smallest group other than 0 inside start (0: anywhere) that holds
** every listed group (the first 256); start when start does not hold them
** all or no such group exists. n must be at least 1. */
int cm_find_smallest_supergroup(CMO *cmop, const int16_t *list, int n, int start);

struct POOL_INFO;
/* Adds group g to the pool's membership record with the flag byte. */
void cm_add_pip_to_subset_group(CMO *cmop, struct POOL_INFO *pip, int g, int flag);

#endif
