/*
** Payment-rule validation and the completion of a loaded deal. Not built
** yet.
*/
#include "engine/parse/cmodeal_drive_svc.h"
#include "engine/parse/cmorecords.h"

void cm_validate_rules(CMO *cmop) { cm_not_yet_supported(cmop, "cm_validate_rules"); }
void cmo_post_pars_eval_couponexprs(CMO *cmop, int) { cm_not_yet_supported(cmop, "cmo_post_pars_eval_couponexprs"); }
void cm_fix_0bal_notional_with(CMO *cmop) { cm_not_yet_supported(cmop, "cm_fix_0bal_notional_with"); }
void cm_attach_groups_to_classes(CMO *cmop) { cm_not_yet_supported(cmop, "cm_attach_groups_to_classes"); }
void cm_validate_parser_did_senior_classno(CMO *cmop) { cm_not_yet_supported(cmop, "cm_validate_parser_did_senior_classno"); }
void cm_validate_class_tree(CMO *cmop) { cm_not_yet_supported(cmop, "cm_validate_class_tree"); }
void cm_setup_block_xrs_groupno(CMO *cmop) { cm_not_yet_supported(cmop, "cm_setup_block_xrs_groupno"); }
void cm_pars_process_deal_info(CMO *cmop) { cm_not_yet_supported(cmop, "cm_pars_process_deal_info"); }
void cm_refresh_t_no_writedown(CMO *cmop) { cm_not_yet_supported(cmop, "cm_refresh_t_no_writedown"); }
