#include "support/group_double.h"

#include "engine/workers/cmoisubs_groups.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/clock/cmoshare.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "sys/commutil_mem.h"

PI_PNOTE_ASSOC *cm_find_pnote_pip(CMO *, POOL_INFO *pip, STRV *, int *posp)
{
    if (*posp > 0) return nullptr;
    *posp = 1;
    return pip->pi_pnote_assoc;
}

