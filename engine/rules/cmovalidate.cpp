/*
** Payment-rule validation passes not built yet, and the completion of a
** loaded deal. Each pass raises "not yet supported" only for a deal that has
** what it checks; a deal without it takes the pass's nothing-declared path.
*/
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/load/cmorecords.h"
#include "engine/rules/cmovalidate.h"

namespace {

CmValidateLaterSvc real_later_svc()
{
    CmValidateLaterSvc s{};
    s.validate_subjto_rules = validate_subjto_rules;
    s.validate_pay_rules = cm_validate_pay_rules;
    s.prepare_conc_rules = cm_prepare_conc_rules;
    s.setup_waterfall_report = cm_setup_waterfall_report;
    s.deal_level_rule_checks = cm_validate_deal_level_rules;
    return s;
}

CmValidateLaterSvc g_later = real_later_svc();

} // namespace

CmValidateLaterSvc &cm_validate_later_svc() { return g_later; }
void cm_validate_later_svc_reset() { g_later = real_later_svc(); }

