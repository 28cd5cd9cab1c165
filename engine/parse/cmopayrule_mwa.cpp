/*
** Services of the payment-rule records and reference tables that the
** make-whole and redemption records call and that are not built yet: each
** raises the fatal error "<function>: not yet supported". The three that the
** tests replace with doubles (tests/support/mwa_double.cpp: cm_name_mwap,
** valid_schedtype, cm_name_irrp) are weak definitions; the builder of each
** service replaces its placeholder here.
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

int cmo_index_subname_to_no(CMO *cmop, int, const char *)
{
    cm_not_yet_supported(cmop, "cmo_index_subname_to_no");
    return 0;
}

const char *cmo_index_no_to_subname(CMO *cmop, int, int)
{
    cm_not_yet_supported(cmop, "cmo_index_no_to_subname");
    return "";
}


__attribute__((weak)) IRR *cm_name_irrp(CMO *cmop, const char *, int, int *)
{
    cm_not_yet_supported(cmop, "cm_name_irrp");
    return nullptr;
}

void *cm_get_irrbal_from_addl_bal_list(CMO *cmop, IRR *, int64_t, double *)
{
    cm_not_yet_supported(cmop, "cm_get_irrbal_from_addl_bal_list");
    return nullptr;
}
