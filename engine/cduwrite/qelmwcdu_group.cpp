/*
** The collateral groups' state lines of an update file: original
** balances, shifting interest, accumulated delinquency losses, defaults and
** liquidations, the interest-only group list, the group loan-status
** tables, the mega-pool flag, the shelf setting and the delinquency
** availability codes.
**
** A group-scoped line is preceded by a "CONTEXSEN:" question to the
** section hook: the line buffer holds an empty text and, one byte on, the
** group number; the text the hook leaves at the start of the buffer is
** written directly in front of the line, as one piece.
**
** The two section entries are weak, so that the writer's frame tests can
** stand in for them; the lines themselves are the wcdu_group_* routines.
*/
#include <cstdarg>
#include <cstring>
#include <string>

#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/groups/cmogroup_rates.h"
#include "engine/records/cmoentity_name.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_str.h"

namespace {

bool xrs_type(const GROUP *gp) { return gp->group_is_pseudo == GROUP_PSEUDO_XRS || gp->group_is_pseudo == GROUP_PSEUDO_XRS_IO; }

/* The groups in number order, holes skipped. */
template <class F>
void each_group(CMO *cmop, F fn)
{
    if (!cmop->cmo_vgroupp) return;
    for (int g = 0; g <= cmop->cmo_max_groupno; g++)
        if (GROUP *gp = cmop->cmo_vgroupp[g]) fn(g, gp);
}

std::string group_name(CMO *cmop, int g) { return wcdu_group_entity_name(cmop, g); }

/* Writes a loss-accumulation line when the amount is positive. */
void loss_line(WCDU_STATE *ws, int g, const GROUP *gp, const char *word, double amount)
{
    if (!(amount > 0.0)) return;
    const std::string name = group_name(ws->ws_cmop, g);
    const char *guard = gp->group_is_pseudo == GROUP_PSEUDO_XRS_IO ? " IFDEF #CMOVER_3.2F" : "";
    wcdu_group_line(ws, g, str_printf("%s DELINQUENCY_LOSS %s %s %.2f\n!\n", guard, name.c_str(), word, amount));
}

} // namespace

std::string wcdu_group_entity_name(CMO *cmop, int g)
{
    const GROUP *gp = cm_groupp_or_die(cmop, g);
    if (!gp) return "";
    if (gp->group_name[0]) return str_printf("GROUP \"%s\"", cm_longname(gp->group_name));
    return str_printf("GROUP %d", g);
}

void wcdu_group_line(WCDU_STATE *ws, int g, const std::string &line)
{
    char *buf = ws->ws_line;
    memset(buf, 0, 32);
    snprintf(buf + 1, WCDU_LINE_SIZE - 1, "%d", g);
    wcdu_hook(ws, "CONTEXSEN:", buf);
    buf[WCDU_LINE_SIZE - 1] = '\0';
    const std::string piece = std::string(buf) + line;
    wcdu_puts(ws, piece.c_str());
}

void wcdu_group_collat_origbal(WCDU_STATE *ws)
{
    /* A settle-prefixed deal is written at settlement: its groups' original
    ** balances are not carried into the update. */
    if (ws->ws_settle_flag) return;
    CMO *cmop = ws->ws_cmop;
    each_group(cmop, [&](int g, GROUP *gp) {
        if (xrs_type(gp) || !(gp->group_origbal > 0.0)) return;
        const std::string name = group_name(cmop, g);
        wcdu_puts(ws, str_printf(" COLLAT_ORIGBAL %s %.2f\n", name.c_str(), gp->group_origbal).c_str());
    });
    wcdu_puts(ws, "!\n");
}

void wcdu_group_shift_and_loss(WCDU_STATE *ws)
{
    CMO *cmop = ws->ws_cmop;
    if (wcdu_amount_category(ws->ws_qelmp->qelm_deal_category)) {
        each_group(cmop, [&](int g, GROUP *gp) {
            if (xrs_type(gp) && !gp->group_shiftint_on_xrs) return;
            if (gp->group_shift_pct < 0.0 || !cm_has_shiftint_sched(cmop, g, 1)) return;
            const std::string name = group_name(cmop, g);
            wcdu_group_line(ws, g,
                            str_printf(" SHIFTING_INTEREST %s SHIFT%% %.2f PRIOREND %.2f%s\n!\n", name.c_str(),
                                100.0 * gp->group_shift_pct, 100.0 * gp->group_priorend_pct,
                                gp->group_shift_stuck ? " STUCK" : ""));
        });
        /* The flag the hook answers in; cleared after the defaults but not
        ** after the liquidations, so an answer for a group's liquidations
        ** stands for the next group's defaults unless the hook clears it. */
        unsigned char from_wk1 = 0;
        const bool keep_all = cmop->cmo_keep_all_loss_accum || (cmop->cmo_collat_flags & 0x04);
        each_group(cmop, [&](int g, GROUP *gp) {
            if (gp->group_delinq_trigp && gp->group_delinq_trig_n < 1) return;
            if (!keep_all && xrs_type(gp)) return;
            loss_line(ws, g, gp, "ACCUM", cm_coll_loss_accum(cmop, 0, g));
            bool wanted = cmop->cmo_coll_def_accum_switch != 0;
            if (!wanted) {
                wcdu_hook_n(ws, "ACCUMDEF_FROM_WK1:%d", g, &from_wk1);
                wanted = from_wk1 != 0;
            }
            if (wanted) loss_line(ws, g, gp, "ACCUM_DEFAULT", cm_coll_default_accum(cmop, g));
            from_wk1 = 0;
            wanted = cmop->cmo_coll_liq_accum_switch != 0;
            if (!wanted) {
                wcdu_hook_n(ws, "ACCUMLIQ_FROM_WK1:%d", g, &from_wk1);
                wanted = from_wk1 != 0;
            }
            if (wanted) loss_line(ws, g, gp, "ACCUM_LIQUIDATE", cm_coll_liquidate_accum(cmop, g));
        });
    }
    wcdu_puts(ws, "!\n");
}

void wcdu_group_io_list(WCDU_STATE *ws)
{
    if (ws->ws_settle_flag) return;
    CMO *cmop = ws->ws_cmop;
    std::string line = "ifdef #_CMOVER_3.1a2 _\n COLLAT_GROUPS INTEREST_ONLY";
    bool any = false;
    each_group(cmop, [&](int g, GROUP *gp) {
        if (!gp->group_interest_only || gp->group_io_kind != 2) return;
        any = true;
        if (gp->group_name[0])
            line += str_printf(" \"%s\"", cm_longname(gp->group_name));
        else
            line += str_printf(" %d", g);
    });
    if (!any) line += " NONE";
    line += "\n!\n";
    wcdu_puts(ws, line.c_str());
}

void wcdu_group_loanstat_lines(WCDU_STATE *ws)
{
    CMO *cmop = ws->ws_cmop;
    each_group(cmop, [&](int g, GROUP *gp) {
        for (int k = 0; k < 13; k++) {
            const GROUP_LOANSTAT *glp = gp->group_loanstat[k];
            if (!glp) continue;
            const std::string name = group_name(cmop, g);
            std::string line = str_printf(" GRP_LOANSTAT %s %s", name.c_str(), glstat_mon_back_list[k]);
            qelm_write_loanstat_table(ws->ws_qelmp, glp->gls_entries, nullptr, &line);
            line += "\n";
            wcdu_group_line(ws, g, line);
        }
    });
    wcdu_puts(ws, "!\n");
}

void wcdu_group_deal_settings(WCDU_STATE *ws)
{
    CMO *cmop = ws->ws_cmop;
    if (cmop->cmo_mega_is_wavg) wcdu_puts(ws, "MEGA_IS_WAVG\n");
    char shelf[32];
    memset(shelf, 0, sizeof shelf);
    wcdu_hook(ws, "SHELF_FOR_LOANATTR:", shelf);
    shelf[sizeof shelf - 1] = '\0';
    if (shelf[0]) {
        wcdu_puts(ws, "IFDEF #CMOVER_3.0G1 \n");
        wcdu_puts(ws, str_printf("    DEFINE SETTINGS SHELF_FOR_LOANATTR %s\n", shelf).c_str());
        wcdu_puts(ws, "!\n");
    }
    each_group(cmop, [&](int g, GROUP *gp) {
        if (gp->group_delinq_loanlevel > 0) {
            const std::string name = group_name(cmop, g);
            wcdu_group_line(ws, g, str_printf(" DELINQ_AVAIL_CODE LOANLEVEL %s = %d\n", name.c_str(), gp->group_delinq_loanlevel));
        }
        if (gp->group_delinq_aggregate > 0) {
            const std::string name = group_name(cmop, g);
            wcdu_group_line(ws, g, str_printf(" DELINQ_AVAIL_CODE AGGREGATE %s = %d\n", name.c_str(), gp->group_delinq_aggregate));
        }
    });
}

__attribute__((weak)) void wcdu_write_group_states(WCDU_STATE *ws) { wcdu_group_shift_and_loss(ws); }

__attribute__((weak)) void wcdu_write_group_tables(WCDU_STATE *ws)
{
    wcdu_group_io_list(ws);
    wcdu_write_hedge_dates_legs(ws);
    wcdu_group_loanstat_lines(ws);
    wcdu_group_deal_settings(ws);
}
