/*
** The collateral cash-flow drivers' records that deal loading fills: the
** groups' bond-value records. Not built yet.
*/
#include "engine/records/cmobval.h"
#include "engine/load/cmorecords.h"

/* Weak: the tests put a double in its place (tests/support/bvinfo_double.cpp). */
__attribute__((weak)) BVINFO *cm_get_group_bvip(CMO *cmop, int, int, int)
{
    cm_not_yet_supported(cmop, "cm_get_group_bvip");
    return nullptr;
}
