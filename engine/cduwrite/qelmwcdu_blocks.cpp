/*
** The block, credit-enhancement, expense, IRR and hedge lines of an update
** file, and the redemption lines with the deal user string.
** Not written yet: each raises "<function>: not yet supported" (weak, so
** that the writer's own tests can stand in for them).
*/
#include <string>

#include "engine/api/qelm_wrapper.h"
#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/records/cmoabsi.h"
#include "engine/runtime/cmoerr.h"
#include "sys/porttext_path.h"

__attribute__((weak)) void wcdu_write_blocks(WCDU_STATE *ws) { cm_not_yet_supported(ws->ws_cmop, "wcdu_write_blocks"); }

__attribute__((weak)) void wcdu_write_redemptions(WCDU_STATE *ws) { cm_not_yet_supported(ws->ws_cmop, "wcdu_write_redemptions"); }

/* A deal without hedges has only the two closing comment lines. */
void wcdu_write_hedge_dates_legs(WCDU_STATE *ws)
{
    if (ws->ws_cmop->cmo_nhedges > 0 || ws->ws_cmop->cmo_first_hedgep)
        cm_not_yet_supported(ws->ws_cmop, "wcdu_write_hedge_dates_legs");
    wcdu_puts(ws, "!\n");
    wcdu_puts(ws, "!\n");
}

/* ------------------------------------------------------------------ */
/* ABS summary items and the deal user string                          */
/* ------------------------------------------------------------------ */

ABS_SUMMARY_INFO *qelm_find_abs_summary_info(QELM *qelmp, ABS_SUMMARY_INFO *listp, int type, int entity, int need_value)
{
    return qelm_standard_call<ABS_SUMMARY_INFO *>(
        qelmp, "QELM_FIND_ABS_SUMMARY_INFO", "qelm_find_abs_summary_info", nullptr,
        [&](CMO *cmop) { return cm_find_abs_summary_info(cmop, listp, type, entity, need_value); });
}

int qelm_prt_deal_userstr(QELM *qelmp, FILE *fp, std::string *textp, char *buffer)
{
    (void)textp;
    (void)buffer;
    CMO *cmop = qelmp->qelm_cmop;
    if (!cmop || !cmop->cmo_deal_userstr) return 0;
    const std::string text = std::string("!\nDEAL_USERSTR \"") + cmop->cmo_deal_userstr + "\"\n!\n";
    if (fp) norvasys_fm_printf(fp, nullptr, text.c_str(), &cmop->cmo_sys, nullptr);
    return 0;
}
