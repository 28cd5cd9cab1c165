#include "support/group_double.h"

#include "engine/records/groups/cmomember.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/clock/cmoshare.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "sys/commutil_mem.h"

// A pool the test gave no association of its own is looked up as the
// engine looks it up, by its PNOTE records' tags: the pools of a fixture
// deal read from its files carry such records.
PI_PNOTE_ASSOC *cm_find_pnote_pip(CMO *cmop, POOL_INFO *pip, STRV *names, int *posp)
{
    if (!pip->pi_pnote_assoc) return cm_pnote_assoc_lookup(cmop, pip, names, posp);
    if (*posp > 0) return nullptr;
    *posp = 1;
    return pip->pi_pnote_assoc;
}

