/*
** The interface workers' services that deal loading calls: the portfolio
** string. The portfolio string is decoded
** for a deal that has none; decoding its keys is not built yet.
*/
#include "engine/api/qelm_entry.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoerr.h"

/* Answers whether the deal is information-only (the decoded list is kept by
** the deal once decoding is built). */
int cm_dealportstr_decode(CMO *cmop, const char *portstr)
{
    if (!cmop) qelm_entry_fatal("CM_DEALPORTSTR_DECODE: bad cmop");
    /* A deal below trading accuracy decodes "." in place of a missing string. */
    if (!portstr && !cmop->cmo_not_at_trading_accuracy) return 0;
    cm_not_yet_supported(cmop, "cm_dealportstr_decode", "portfolio strings");
}

void cm_validate_portfolio_string(CMO *cmop)
{
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level <= 0) return;
    if (cmop->cmo_portstr_mode == 1) cm_not_yet_supported(cmop, "cm_validate_portfolio_string", "INFO_ONLY deals");
    if (!cmop->cmo_no_payrules) return;
    CmoCheck check(cmop, cm_check_level(cmop, CM_ERRLEVEL_SERIOUS));
    if (!check.active()) return;
    cm_errdie(cmop, CM_ERRLEVEL_SERIOUS, nullptr, "Deals without payment rules must contain INFO_ONLY in portfolio string",
              "", "");
}
