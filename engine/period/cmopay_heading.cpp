/*
** The period headings of the payment-rule trace: the heading of a payment
** month (or, in table mode, its one table line) and the heading of a
** month without a payment. Written through the trace channel only while
** tracing is on for the period; the debugger gets control after each.
*/
#include <cstdio>
#include <string>

#include "engine/groups/cmogroup_vect.h"
#include "engine/period/cmopay_period.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"

namespace {

enum { DBG_TABLE_MODE = 2 };

const char *deal_name(const CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

/* The start of the trace window: its first clock month, its first date, or
** the run's first month of a window that opened before the run. */
bool window_starts(const CMO *cmop, int month)
{
    return month == cmop->cmo_dbg_first_per || cmop->cmo_curdate == cmop->cmo_dbg_first_date ||
           (month == 1 && cmop->cmo_dbg_first_per < 1 && cmop->cmo_curdate > cmop->cmo_dbg_first_date);
}

double at(const double *v, int k) { return v && k >= 0 ? v[k] : 0.0; }

/* Liquidated and recovered collateral of the period, when losses are modelled. */
void append_losses(CMO *cmop, std::string &extra)
{
    const GROUP *g0 = cmop->cmo_vgroupp ? cmop->cmo_vgroupp[0] : nullptr;
    const MB *mbp = g0 ? &g0->group_mb : nullptr;
    if (!mbp || !mbp->mb_vlossprincipal || !mbp->mb_vrecovprincipal) {
        extra += "    NULL loss vectors\n";
        return;
    }
    const double liq = at(mbp->mb_vlossprincipal, cmop->cmo_collatper);
    const double rec = at(mbp->mb_vrecovprincipal, cmop->cmo_collatper);
    char line[256];
    snprintf(line, sizeof line, "    Liquidated: $ %.2f  Recovered: $ %.2f  NetLoss: $ %.2f \n", liq, rec, liq - rec);
    extra += line;
}

/* The values of the indexes the deal uses. */
void append_indexes(CMO *cmop, std::string &extra)
{
    if (!cmop->cmo_vindex_info) return;
    const CMOENV *envp = cm_cmoenvp(cmop);
    const int n = envp ? envp->cmoenv_n_index2 : 0;
    for (int i = 0; i <= n; i++) {
        const INDEX_INFO *ip = cm_deal_index_info(cmop, i);
        if (!ip || !ip->cmi_used) continue;
        char item[256];
        snprintf(item, sizeof item, "    %s = %f%%", ip->cmi_name ? ip->cmi_name : "",
                 cm_get_index_val2(cmop, i, nullptr, nullptr, nullptr, 0));
        extra += item;
    }
}

} // namespace

void cm_payment_month_heading(CMO *cmop)
{
    const unsigned char saved = cmop->cmo_dbg_suspended;
    cmop->cmo_dbg_suspended = 0;
    if (cm_payrule_tracing(cmop)) {
        const int month = cm_dbg_clock_month(cmop);
        const char *name = deal_name(cmop);
        if (cmop->cmo_dbg_pause_period) {
            cmop->cmo_dbg_nostop = 0;
            if (!cmop->cmo_dbg_quiet) cmo_dbg_io(cmop, "\n!Paused at the beginning of period");
        }
        char buf[1024];
        if (window_starts(cmop, month)) {
            if (saved == DBG_TABLE_MODE)
                snprintf(buf, sizeof buf,
                         "\n\nDEAL: %s\nTRPER   CURDATE       DEALBAL       BONDVAL           PDA     PRINCIPAL      "
                         "INTEREST      CASHFLOW       BALANCE  PREPAY\n",
                         name);
            else
                snprintf(buf, sizeof buf, "\n==== Payment-rule trace of deal %s from clock month %d\n", name, month);
            if (!cmop->cmo_dbg_quiet) cmo_dbg_io(cmop, buf);
        }
        std::string extra;
        if (cmop->cmo_has_loss_model) append_losses(cmop, extra);
        /* The groups' interest shortfalls are traced only at a shortfall-trace
        ** level, which no deal sets yet. */
        if (cmop->cmo_curper > 1) append_indexes(cmop, extra);
        const double pda = cmop->cmo_bond_value + cmop->cmo_accrual_funds;
        const double princ = cm_coll_princ(cmop, 0, 1), interest = cm_coll_int(cmop, 0, 1);
        const double cf = cm_coll_cf(cmop, 0, 1), bal = cm_coll_bal_lagmon(cmop, 0, 0);
        if (saved == DBG_TABLE_MODE) {
            snprintf(buf, sizeof buf, "  %3d  %ld  %12.0f  %12.0f  %12.0f  %12.0f  %12.0f  %12.0f  %12.0f  %6.0f\n", month,
                     (long)cmop->cmo_curdate, cmop->cmo_deal_curbal, cmop->cmo_coll_bv, pda, princ, interest, cf, bal,
                     dbg_cur_preprate(cmop));
            if (!cmop->cmo_dbg_quiet) cmo_dbg_io(cmop, buf);
        } else {
            std::string text(4096 + extra.size(), '\0');
            snprintf(text.data(), text.size(),
                     "\n\n\n==== CLOCK MONTH# %d  @ %ld (Curper %d)   %s    PSA=%.0f%%\n     Deal Bal= %.2f, Bond Value = "
                     "%.2f, PDA = %.2f\n     Collat P= %.2f, I= %.2f, CF= %.2f, Bal= %.2f\n  %s\n",
                     month, (long)cmop->cmo_curdate, cmop->cmo_curper, name, dbg_cur_preprate(cmop), cmop->cmo_deal_curbal,
                     cmop->cmo_coll_bv, pda, princ, interest, cf, bal, extra.c_str());
            if (!cmop->cmo_dbg_quiet) cmo_dbg_io(cmop, text.c_str());
        }
        cm_enter_or_expr(cmop);
    }
    cmop->cmo_dbg_suspended = saved;
}

void cm_non_payment_month_heading(CMO *cmop)
{
    if (!cm_payrule_tracing(cmop)) return;
    cm_dbg_printf(cmop, "\n\n\n==== CLOCK MONTH# %d  @ %ld (Curper %d)   %s \n     (Non-Payment Month) \n",
                  cm_dbg_clock_month(cmop), (long)cmop->cmo_curdate, cmop->cmo_curper, deal_name(cmop));
}
