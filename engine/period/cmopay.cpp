/*
** The payment period engine's services that deal loading calls. Not built
** yet: the cash flows a class keeps for present values.
*/
#include "engine/period/cmopay_credit.h"
#include "engine/load/cmorecords.h"
#include "engine/load/cmodeal_drive_svc.h"

void cmo_set_class_pvcf(CMO *cmop, int, int, int, double) { cm_not_yet_supported(cmop, "cmo_set_class_pvcf"); }

void cm_calc_tree_support_info(CMO *cmop, struct CLASS *, int) { cm_not_yet_supported(cmop, "cm_calc_tree_support_info"); }
void cm_build_oc_val_and_target_info(CMO *cmop) { cm_not_yet_supported(cmop, "cm_build_oc_val_and_target_info"); }
void cm_calc_group_overcollat(CMO *cmop, int) { cm_not_yet_supported(cmop, "cm_calc_group_overcollat"); }
void cm_set_block_credit_support(CMO *cmop, int) { cm_not_yet_supported(cmop, "cm_set_block_credit_support"); }

double cm_get_excess_capacity(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "cm_get_excess_capacity");
    return 0;
}
