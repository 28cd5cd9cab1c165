/*
** Services of the payment-rule records, values and reference tables that
** the make-whole and redemption records call and that are not built yet: each raises the
** fatal error "<function>: not yet supported". They are weak definitions,
** so that the owners' own definitions (and test doubles) replace them.
*/
#include <string>

#include "engine/parse/cmoinfo.h"
#include "engine/parse/cmorecords.h"

__attribute__((weak)) MWA *cm_name_mwap(CMO *cmop, const char *, int, int *)
{
    cm_not_yet_supported(cmop, "cm_name_mwap");
    return nullptr;
}

__attribute__((weak)) void valid_schedtype(CMO *cmop, int, int) { cm_not_yet_supported(cmop, "valid_schedtype"); }

__attribute__((weak)) int cm_pars_index_force(CMO *cmop, char *, int)
{
    cm_not_yet_supported(cmop, "cm_pars_index_force");
    return 0;
}

__attribute__((weak)) int cmo_index_subname_to_no(CMO *cmop, int, const char *)
{
    cm_not_yet_supported(cmop, "cmo_index_subname_to_no");
    return 0;
}

__attribute__((weak)) void *cm_set_index_used2(CMO *cmop, int, const char *, const char *, int, int, int)
{
    cm_not_yet_supported(cmop, "cm_set_index_used2");
    return nullptr;
}

__attribute__((weak)) void cm_pars_old_optredeem(CMO *cmop, OPTREDEEM *)
{
    cm_not_yet_supported(cmop, "cm_pars_old_optredeem");
}

__attribute__((weak)) IRR *cm_name_irrp(CMO *cmop, const char *, int, int *)
{
    cm_not_yet_supported(cmop, "cm_name_irrp");
    return nullptr;
}

__attribute__((weak)) void *cm_get_irrbal_from_addl_bal_list(CMO *cmop, IRR *, int64_t, double *)
{
    cm_not_yet_supported(cmop, "cm_get_irrbal_from_addl_bal_list");
    return nullptr;
}
