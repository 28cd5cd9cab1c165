/*
** Payment-rule validation and the completion of a loaded deal. Not built
** yet.
*/
#include "engine/parse/cmodeal_drive_svc.h"
#include "engine/parse/cmorecords.h"

void cm_validate_rules(CMO *cmop) { cm_not_yet_supported(cmop, "cm_validate_rules"); }
void cmo_post_pars_eval_couponexprs(CMO *cmop, int) { cm_not_yet_supported(cmop, "cmo_post_pars_eval_couponexprs"); }
void cm_fix_0bal_notional_with(CMO *cmop) { cm_not_yet_supported(cmop, "cm_fix_0bal_notional_with"); }
void cm_pars_process_deal_info(CMO *cmop) { cm_not_yet_supported(cmop, "cm_pars_process_deal_info"); }
