/*
** Collateral backed by child-deal tranches: the registration of a
** collateral line that names a tranche of another deal (the linking is in
** cmocollat_link.cpp). The forms of a line that would become a
** placeholder instead of a reference raise "not yet supported".
*/
#include "engine/parse/cmocollat.h"
#include "engine/parse/cmodealref.h"
#include "engine/parse/cmodealref_svc.h"
#include "engine/parse/cmoinfo.h"
#include "engine/parse/cmopars_int.h"
#include "engine/parse/cmorecords.h"
#include "engine/runtime/cmoutil.h"

void process_underlying_cmo(CMO *cmop, POOL_INFO *pip, int flag)
{
    CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    /* 1 */
    cmop->cmo_has_child_backed_collat = 1;
    topp->cmo_tree_has_underlying = 1;
    /* 2 */
    if (cmop->cmo_collat_determ_day > 0 && cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED)
        cm_not_yet_supported(cmop, "process_underlying_cmo", "the child first payment date of COLLAT_DETERMINATION_DAY");
    /* 3: lines that are skipped or left to the host become placeholders. */
    if (pip->pi_gtpm_init_coup == -1e-10) cm_not_yet_supported(cmop, "process_underlying_cmo", "CFMAX 0. lines");
    if (cmop->cmo_dealpart_status == 1) cm_not_yet_supported(cmop, "process_underlying_cmo", "deals read in part");
    if (cmop->cmo_pars_topdeal_only == 1) cm_not_yet_supported(cmop, "process_underlying_cmo", "a top deal read alone");
    /* 4 */
    if (topp->cmo_alterusep && topp->cmo_alterusep->altu_override_asset_parse_fcn &&
        cm_call_override_asset_parse_fcn(cmop, pip, 0))
        cm_not_yet_supported(cmop, "process_underlying_cmo", "lines served by the override-asset callback");
    /* 5 */
    cm_addto_dealref(cmop, cm_longname(pip->pi_pnum), cm_longname(pip->pi_type), pip,
                     flag ? DEALREF_KIND_COLLAT | DEALREF_KIND_LINK_NOW : DEALREF_KIND_COLLAT, 0);
}
