/*
** Cluster identifiers: keys of pools for clustering.
*/
#include "engine/collatrun/cmoclust_id.h"

#include "engine/collat/cmocollat.h"
#include "engine/collat/cmopiserv.h"

PI_ARM *nextarm(const POOL_INFO *pip, int p)
{
    PI_ARM *armp = pip->pi_armp;
    for (int i = 0; i < p && armp; i++) armp = armp->arm_next;
    return armp;
}
