/*
** Optional redemption records (OPTIONAL REDEMPTION of the base file,
** OPTREDEEM of an update file), IRR and make-whole amount records. Their
** shared records (OPTREDEEM, IRR, make-whole) and the services that find
** and create them belong to the payment-rule records, which are not built
** yet; until they land these records raise a clear error.
*/
#include "engine/parse/cmoinfo.h"
#include "engine/runtime/cmoerr.h"

#include <string>

namespace {
void not_yet(CMO *cmop, const char *record)
{
    const std::string msg = std::string(record) + " records: not yet supported";
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
}
} // namespace

void cm_pars_optional_redemption(CMO *cmop) { not_yet(cmop, "OPTIONAL REDEMPTION"); }
void cm_pars_cdu_optredeem(CMO *cmop) { not_yet(cmop, "OPTREDEEM"); }
void cm_pars_irr(CMO *cmop) { not_yet(cmop, "IRR"); }
void cm_pars_make_whole_amt(CMO *cmop) { not_yet(cmop, "MAKE_WHOLE_AMT"); }
