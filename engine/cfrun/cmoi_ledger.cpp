/*
** Ledger-transfer forecasts: the deal's transfer record, the host's
** forecast and the four per-period steps (start of a run, start of a
** period, the payment rules reaching the ROOT ledger, end of a period).
*/
#include "engine/cfrun/cmoi_ledger.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/cfrun/cmoi_holdback.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/runtime/cmorelease_hooks.h"

// Moves money between two sub-accounts of the root class's ledger by changing their #var balances,
// steered by running totals of the host's amounts. Setup builds the deal's record on demand,
// checks the request, turns the amounts into cumulative targets and resets the run state. The step
// handler, registered as a hook at load time, then expects step 1 once per run and steps 2, 3 and
// 4 in order within a period. State lives in a working block, which the handler copies to the
// public block after a step, so readers of the public block see the result of the last completed
// step.
const char *const cm_ledger_xfer_fcast_type_list[] = {"???", "INTEREST FUNDS", "PRINCIPAL FUNDS", nullptr};

namespace {

int type_index(const char *name)
{
    std::string up = name ? name : "";
    for (char &ch : up) ch = (char)toupper((unsigned char)ch);
    for (int i = 1; cm_ledger_xfer_fcast_type_list[i]; i++)
        if (up == cm_ledger_xfer_fcast_type_list[i]) return i;
    return 0;
}

SYMVAR_INFO *var(CMO *cmop, int slot) { return slot >= 0 ? cm_symvar_entry(cmop, slot) : nullptr; }

void drop_cum(CMO_LEDGER_XFER *x)
{
    free(x->lxf_v_cum);
    x->lxf_v_cum = nullptr;
    x->lxf_n_cum = 0;
}

} // namespace

// The record is attached before the root ledger is searched. A deal without usable sub-accounts
// therefore keeps a record whose working block is null, which the other functions test for, and
// later calls don't search again.
void cm_create_cmo_ledger_xferp(CMO *cmop)
{
    if (cmop->cmo_ledger_xferp) return;
    auto *x = (CMO_LEDGER_XFER *)calloc(1, sizeof(CMO_LEDGER_XFER));
    if (!x) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_create_cmo_ledger_xferp: out of memory", "", "");
    cmop->cmo_ledger_xferp = x;
    const CLASS *root = cmop->cmo_root_classp;
    WTR_LEDGER *lp = nullptr;
    if (root)
        for (WTR_LEDGER *l = cmop->cmo_ledgers; l; l = l->ledger_next)
            if (l->ledger_entity_type == LEDGER_CLASS && l->ledger_entity_no == root->class_no) {
                lp = l;
                break;
            }
    if (!lp || !lp->ledger_subaccounts || lp->ledger_nsubaccounts <= 0) return;
    lp->ledger_xfer_mark = 1;
    int n = 0;
    for (int i = 0; i < lp->ledger_nsubaccounts; i++)
        if (lp->ledger_subaccounts[i] && lp->ledger_subaccounts[i]->ledger_entity_type == LEDGER_SUBACCOUNT) n++;
    if (n == 0) return;
    x->lxf_v_ledgers = (WTR_LEDGER **)calloc((size_t)n, sizeof(WTR_LEDGER *));
    x->lxf_workp = (QELMLXF *)calloc(1, sizeof(QELMLXF));
    x->lxf_publicp = (QELMLXF *)calloc(1, sizeof(QELMLXF));
    if (!x->lxf_v_ledgers || !x->lxf_workp || !x->lxf_publicp)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_create_cmo_ledger_xferp: out of memory", "", "");
    for (int i = 0; i < lp->ledger_nsubaccounts; i++) {
        WTR_LEDGER *s = lp->ledger_subaccounts[i];
        if (!s || s->ledger_entity_type != LEDGER_SUBACCOUNT) continue;
        x->lxf_v_ledgers[x->lxf_n_ledgers++] = s;
        // Numbered after the increment, so numbers start at 1 and candidate i sits at position i -
        // 1, as the setup's lookups expect.
        s->ledger_xfer_no = x->lxf_n_ledgers;
        s->ledger_xfer_type = type_index(s->ledger_name);
    }
    x->lxf_workp->qelmlxf_n_ledgers = x->lxf_n_ledgers;
    // Both blocks point at the record's one vector; it is freed once, through the record.
    x->lxf_workp->qelmlxf_v_ledgers = x->lxf_v_ledgers;
    *x->lxf_publicp = *x->lxf_workp;
}

// All checks on the request come before the first write to the working block, so a refused request
// leaves the forecast already set untouched.
int cm_ledger_xfer_fcast_setup(CMO *cmop, const QELMLXF *reqp, const char **msgp)
{
    const char *dummy = nullptr;
    if (!msgp) msgp = &dummy;
    *msgp = nullptr;
    cm_create_cmo_ledger_xferp(cmop);
    CMO_LEDGER_XFER *x = cmop->cmo_ledger_xferp;
    if (!x || !x->lxf_workp) {
        *msgp = "deal does not support LEDGER_XFER_FCAST";
        return 0;
    }
    QELMLXF *w = x->lxf_workp;
    const int n = x->lxf_n_ledgers;
    if (reqp) {
        if (reqp->qelmlxf_from_ledgerno < 1 || reqp->qelmlxf_from_ledgerno > n) {
            *msgp = "invalid qelmlxf_from_ledgerno";
            return 0;
        }
        if (reqp->qelmlxf_to_ledgerno < 1 || reqp->qelmlxf_to_ledgerno > n) {
            *msgp = "invalid qelmlxf_to_ledgerno";
            return 0;
        }
        if (reqp->qelmlxf_from_ledgerno == reqp->qelmlxf_to_ledgerno) {
            *msgp = "qelmlxf_from_ledgerno same as qelmlxf_to_ledgerno";
            return 0;
        }
        if (reqp->qelmlxf_v_targetamts && reqp->qelmlxf_n_targetamts < 1) {
            *msgp = "invalid qelmlxf_n_targetamts";
            return 0;
        }
        w->qelmlxf_from_ledgerno = reqp->qelmlxf_from_ledgerno;
        w->qelmlxf_to_ledgerno = reqp->qelmlxf_to_ledgerno;
        // Only the pointer is kept, but the steps read the cumulative targets built below; amounts
        // the host changes later have no effect until the next setup.
        w->qelmlxf_v_targetamts = reqp->qelmlxf_v_targetamts;
        w->qelmlxf_n_targetamts = reqp->qelmlxf_v_targetamts ? reqp->qelmlxf_n_targetamts : 0;
    } else {
        w->qelmlxf_from_ledgerno = w->qelmlxf_to_ledgerno = 0;
        w->qelmlxf_n_targetamts = 0;
        w->qelmlxf_v_targetamts = nullptr;
    }
    drop_cum(x);
    x->lxf_from_var = x->lxf_to_var = 0;
    if (w->qelmlxf_from_ledgerno > 0) {
        x->lxf_from_var = x->lxf_v_ledgers[w->qelmlxf_from_ledgerno - 1]->ledger_entity_no;
        x->lxf_to_var = x->lxf_v_ledgers[w->qelmlxf_to_ledgerno - 1]->ledger_entity_no;
    }
    if (const double *a = w->qelmlxf_v_targetamts) {
        const int c = w->qelmlxf_n_targetamts;
        const double last = a[c];
        // A positive last amount repeats up to the fixed limit, while a last amount of zero or
        // less ends the growth. Amounts 100, 50 give totals 0, 100, 150, 200 and so on; amounts
        // 100, 0 give 0, 100, 100. Negative amounts count as zero, so the totals never fall.
        const int m = last <= 0 ? c : CM_LEDGER_XFER_N_CUM;
        x->lxf_v_cum = (double *)calloc((size_t)m + 1, sizeof(double));
        if (!x->lxf_v_cum) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_ledger_xfer_fcast_setup: out of memory", "", "");
        x->lxf_n_cum = m;
        for (int i = 1; i <= m; i++) {
            const double ai = i <= c ? a[i] : last;
            x->lxf_v_cum[i] = x->lxf_v_cum[i - 1] + (ai > 0 ? ai : 0.0);
        }
    }
    cm_handle_ledger_xfer_fcast(cmop, 1);
    return 1;
}

// Does nothing for a deal without candidate sub-accounts.
static void handle_ledger_xfer_fcast(CMO *cmop, int step)
{
    CMO_LEDGER_XFER *x = cmop->cmo_ledger_xferp;
    if (!x || !x->lxf_workp) return;
    QELMLXF *w = x->lxf_workp;
    switch (step) {
    case 1:
        w->qelmlxf_cur_target = w->qelmlxf_transferred = w->qelmlxf_prev_shortfall = 0;
        x->lxf_carry_shortfall = 0;
        x->lxf_done = 0;
        break;
    case 2:
        w->qelmlxf_cur_target = 0;
        w->qelmlxf_prev_shortfall = x->lxf_carry_shortfall;
        x->lxf_carry_shortfall = 0;
        x->lxf_done = 0;
        if (x->lxf_v_cum) {
            // Periods past the last entry use the final total, and period 0 or below uses entry 0,
            // which is zero. With totals 0, 100, 150 and 60 moved in period 1, period 2 gets a
            // target of 150 - 60 = 90, its own 50 plus the 40 still due.
            const int k = cmop->cmo_collatper < x->lxf_n_cum ? cmop->cmo_collatper : x->lxf_n_cum;
            const double t = x->lxf_v_cum[k > 0 ? k : 0] - w->qelmlxf_transferred;
            w->qelmlxf_cur_target = t > 0 ? t : 0.0;
        }
        break;
    case 3: {
        // The done flag limits the transfer to one per period, however often the rules reach this
        // step.
        if (x->lxf_done || w->qelmlxf_from_ledgerno <= 0) break;
        SYMVAR_INFO *from = var(cmop, x->lxf_from_var), *to = var(cmop, x->lxf_to_var);
        if (!from || !to) {
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_handle_ledger_xfer_fcast: a sub-ledger has no #var", "", "");
            return;
        }
        const double target = w->qelmlxf_cur_target;
        // Target 90 against a balance of 70 moves 70 and carries 20; a negative balance moves
        // nothing.
        double amt = from->symvar_value < target ? from->symvar_value : target;
        if (amt < 0) amt = 0;
        from->symvar_value -= amt;
        to->symvar_value += amt;
        if (cm_payrule_tracing(cmop))
            cm_dbg_printf(cmop, "iiii   LEDGER TRANSFER FCAST %.2f (target %.2f) from %s to %s\n", amt, target,
                          from->symvar_name ? from->symvar_name : "", to->symvar_name ? to->symvar_name : "");
        // The carried shortfall is for reporting only. The next target already includes it, being
        // the cumulative total less what was moved, so adding it there would count it twice.
        x->lxf_carry_shortfall = target > 0 ? target - amt : 0.0;
        w->qelmlxf_transferred += amt;
        w->qelmlxf_cur_target = w->qelmlxf_prev_shortfall = 0;
        x->lxf_done = 1;
        break;
    }
    case 4:
        // When step 3 made no transfer this period, the whole target is carried as shortfall.
        if (!x->lxf_done) x->lxf_carry_shortfall = w->qelmlxf_cur_target > 0 ? w->qelmlxf_cur_target : 0.0;
        w->qelmlxf_cur_target = w->qelmlxf_prev_shortfall = 0;
        x->lxf_done = 1;
        break;
    default: break;
    }
    *x->lxf_publicp = *w;
}

// Also 1 for a forecast set without amounts, whose target stays zero.
int cm_ledger_xfer_fcast_in_force(const CMO *cmop)
{
    const CMO_LEDGER_XFER *x = cmop->cmo_ledger_xferp;
    return x && x->lxf_workp && x->lxf_workp->qelmlxf_from_ledgerno > 0;
}

// The ledgers and the host's amounts are not freed here, as the record only points at them.
// Clearing the deal's pointer lets a later create call build a new record.
void cm_free_cmo_ledger_xferp(CMO *cmop)
{
    CMO_LEDGER_XFER *x = cmop->cmo_ledger_xferp;
    if (!x) return;
    drop_cum(x);
    free(x->lxf_v_ledgers);
    free(x->lxf_workp);
    free(x->lxf_publicp);
    free(x);
    cmop->cmo_ledger_xferp = nullptr;
}

CM_RELEASE_HOOK(CMO_REL_LEDGER_XFER, cm_free_cmo_ledger_xferp); /* released with the deal (cm_free) */

/* Registered with the period payment (see engine/period/cmopay_holdback.h). */
[[maybe_unused]] static const bool cmoi_ledger_pay_hook_registered =
    (cm_pay_set_ledger_xfer_hook(handle_ledger_xfer_fcast), true);
