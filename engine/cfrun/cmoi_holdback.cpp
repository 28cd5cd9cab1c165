/*
** Account holdbacks, added group cash and the clean-up-call holdback in a
** period: on a deal where the host set none of them up, each call does
** nothing.
*/
#include "engine/cfrun/cmoi_holdback.h"

#include "engine/load/cmorecords.h"
#include "sys/commutil_mem.h"

void cm_free_ccp_holdback(CMO *cmop)
{
    norvasys_free(cmop->cmo_ccp_holdbackp, sizeof(CCP_HOLDBACK), &cmop->cmo_sys, nullptr);
    cmop->cmo_ccp_holdbackp = nullptr;
}

int cm_handle_ccp_holdback(CMO *cmop, int, void *)
{
    if (cmop->cmo_ccp_holdbackp) cm_not_yet_supported(cmop, "cm_handle_ccp_holdback");
    return 0;
}

void cm_handle_group_addlcfs_all(CMO *cmop)
{
    /* No group carries an added-cash input: the deal's flag is cleared. */
    if (cmop->cmo_has_group_addlcfs) cm_not_yet_supported(cmop, "cm_handle_group_addlcfs_all");
    cmop->cmo_has_group_addlcfs = 0;
}

void cm_handle_account_holdbacks(CMO *cmop)
{
    if (cmop->cmo_has_account_holdbacks) cm_not_yet_supported(cmop, "cm_handle_account_holdbacks");
}

void cm_cleanup_release_account_holdbacks(CMO *cmop)
{
    if (cmop->cmo_has_account_holdbacks) cm_not_yet_supported(cmop, "cm_cleanup_release_account_holdbacks");
}
