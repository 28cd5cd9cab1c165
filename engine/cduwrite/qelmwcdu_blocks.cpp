/*
** The block, credit-enhancement, expense, IRR and hedge lines of an update
** file, the hedge dates and legs, and the redemption lines with the deal
** user string.
**
** Blocks are written in block-number order under their owning tranche's
** name; each block's factor is worked out from the deal (or, for factor
** updates, from the handle's tranche factors), handed to the section hook
** and written by qelm_write_cdu_1block. The section entries are weak, so
** that the writer's frame tests can stand in for them.
*/
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/accounting/cmoacct_period.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmowrmem.h"
#include "engine/records/cmoabsi.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/records/groups/cmomember.h"
#include "sys/commutil_str.h"
#include "sys/porttext_path.h"

/* The shortfall kinds of a block line, in the order of the block's
** accumulated shortfall amounts. */
namespace {
constexpr int N_SHORTFALL_KINDS = 12;
const char *const shortfall_names[N_SHORTFALL_KINDS] = {
    "INTEREST_LOSS", "INTEREST", "PRINCIPAL_LOSS", "PRINCIPAL", "COUPONCAP", "NSINT_FULLPREPAY",
    "NSINT_PARTPREPAY", "NSINT_LOSS", "NSINT_SSRA", "NSINT", "ALLOCATION", "WDBALINT"};

TRANCHE *tranche_at(CMO *cmop, int t)
{
    return cmop->cmo_vtranches && t >= 0 && t <= cmop->cmo_ntranches ? cmop->cmo_vtranches[t] : nullptr;
}

int first_tranche(const QELM *qelmp) { return qelmp->qelm_tranche0 ? 0 : 1; }

double handle_value(const double *v, const QELM *qelmp, int t)
{
    return v && t >= 0 && t < qelmp->qelm_vtr_n ? v[t] : 0.0;
}

/* The first tranche whose block list holds block b, with b's 1-based
** position in that list. */
int owning_tranche(QELM *qelmp, CMO *cmop, int b, int *posp)
{
    for (int t = first_tranche(qelmp); t <= cmop->cmo_ntranches; t++) {
        const TRANCHE *trp = tranche_at(cmop, t);
        if (!trp) continue;
        int pos = 0;
        for (const BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
            pos++;
            if (ep->trblk_blockno == b) {
                *posp = pos;
                return t;
            }
        }
    }
    return -1;
}

/* A later tranche of at most one block whose first block is b: the block's
** pseudo component. */
int pseudo_component(CMO *cmop, int t, int b)
{
    for (int u = t + 1; u <= cmop->cmo_ntranches; u++) {
        const TRANCHE *trp = tranche_at(cmop, u);
        if (trp && trp->t_nblocks <= 1 && trp->t_block_list && trp->t_block_list->trblk_blockno == b) return u;
    }
    return -1;
}

/* Appends printf text to a fixed field, cut at its size. */
__attribute__((format(printf, 3, 4))) void field_append(char *field, size_t size, const char *fmt, ...)
{
    const size_t at = strnlen(field, size);
    if (at + 1 >= size) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(field + at, size - at, fmt, ap);
    va_end(ap);
}

bool block_retired(const BLOCK *bp) { return bp->pb_assoc_groups_paiddown == 2; }

/* The coupon the block line carries: the latest update's, else the
** computed coupon of a floater, else the fixed coupon; -1e-10 none. */
double block_coupon(const BLOCK *bp)
{
    if (bp->pb_cdu_coupon != 0.0) return bp->pb_cdu_coupon;
    if (bp->pb_is_floater) return bp->pb_period_coupons[0];
    if (!bp->pb_no_at_coupon) return bp->pb_coupon;
    return -1e-10;
}

/* Steps 5 to 8: the factor of the block, and its balance set to match. */
double block_factor(WCDU_STATE *ws, BLOCK *bp, int t, int *t2p, const char *label, double *prevbalp)
{
    QELM *qelmp = ws->ws_qelmp;
    CMO *cmop = ws->ws_cmop;
    if (bp->pb_balance < 0.0005) bp->pb_balance = 0;
    double f = bp->pb_origbal < 0.0005 ? bp->pb_balance : bp->pb_balance / bp->pb_origbal;
    const long retire = qelmp->qelm_cdu_retire_date;
    const int qa = qelmp->qelm_cduqa_type;
    if (retire == 99999999 ||
        (retire > 0 &&
         retire <= qelm_date_convert(qelmp, QELMDATE_CDUDATE_TO_DEALPAYDATE, (long)ws->ws_update_date, nullptr, nullptr))) {
        bp->pb_balance = 0;
        return 0.0;
    }
    if (ws->ws_settle_flag && !ws->ws_opt.wo_forecasted) {
        f = handle_value(qelmp->qelm_vtr_deal_factor, qelmp, t);
        bp->pb_origbal = handle_value(qelmp->qelm_vtr_origbal, qelmp, t);
        *prevbalp = bp->pb_origbal;
        bp->pb_balance = f * bp->pb_origbal;
        return f;
    }
    if (qa != 1 && qa != 3 && qa != 6) return f;
    const TRANCHE *trp = tranche_at(cmop, t);
    auto factor_of = [&](int u, double cur) {
        const double tf = handle_value(qelmp->qelm_vtr_deal_factor, qelmp, u);
        if (tf < 0) return cur;
        /* The tranche's own original balance: as additional information
        ** answers it, else as the handle holds it. */
        double own = handle_value(qelmp->qelm_vtr_origbal, qelmp, u);
        if (qelm_addl_info(qelmp, 166, u) == 0 && qelmp->qelm_addl_infop) own = qelmp->qelm_addl_infop->retval_dbl;
        return own < 0.0005 && bp->pb_origbal >= 0.0005 ? tf / bp->pb_origbal : tf;
    };
    int t2 = *t2p;
    if (t2 < 0) {
        f = factor_of(t, f);
        if (trp && trp->t_nblocks > 1) {
            const std::string key = str_printf("W:pseudo component for tranche (%s) not defined in CDI", label);
            wcdu_hook(ws, key.c_str(), nullptr);
        }
    } else {
        f = factor_of(t2, f);
        const TRANCHE *tr2 = tranche_at(cmop, t2);
        if (tr2 && strlen(tr2->t_cusip) < 9) {
            int use = 0;
            wcdu_hook_n(ws, "USE_FACTOR:%d", t2, &use);
            if (use == 0) {
                const std::string key = str_printf("W:pseudo component for tranche (%s) not found in TFAC file",
                                                   cm_longname(tr2->t_name));
                wcdu_hook(ws, key.c_str(), nullptr);
                f = factor_of(t, f);
                *t2p = -1;
            }
        }
    }
    if (bp->pb_origbal < 0.0005) {
        f = 0;
        bp->pb_balance = 0;
    } else {
        bp->pb_balance = f * bp->pb_origbal;
    }
    return f;
}

/* The block's WHEN stages that have come into force, as the TRIGGERED_STAGES
** list a reader marks again: their quoted names joined by ", ". Those in
** force at the update; for a forecast, those the forward run has brought in
** by the month written. Empty for none. */
std::string triggered_stages(const WCDU_STATE *ws, const BLOCK *bp)
{
    const bool forecast = ws->ws_opt.wo_forecasted || ws->ws_qelmp->qelm_months_ahead != 0;
    std::string list;
    for (const BLOCK_STAGE *sp = bp->pb_stage.stage_nextp; sp; sp = sp->stage_nextp) {
        if (!sp->stage_when_exprp || !sp->stage_name || !*sp->stage_name) continue;
        if ((forecast ? sp->stage_scen_state : sp->stage_hist_state) == 0) continue;
        if (!list.empty()) list += ", ";
        list += std::string("\"") + sp->stage_name + "\"";
    }
    return list;
}

/* Step 10: the shortfall pieces, each amount handed to the hook first. */
void block_shortfalls(WCDU_STATE *ws, const BLOCK *bp, int t, WCDUBLK *rec)
{
    for (int k = 0; k < N_SHORTFALL_KINDS; k++) {
        double amount = bp->pb_accum_shortfall[k];
        if (ws->ws_hook) {
            /* The kind follows the key's terminator, so the key reads
            ** without it. */
            char key[96];
            const int n = snprintf(key, sizeof key, "BLK_ACCUM_SHORTFALL:%d", t);
            snprintf(key + n + 1, sizeof key - (size_t)n - 1, "%d", k);
            wcdu_hook(ws, key, &amount);
        }
        if (amount >= 0.005)
            field_append(rec->wcdublk_shortfalls, sizeof rec->wcdublk_shortfalls, " %s%s %.2f", "ACCUM_SHORTFALL ",
                         shortfall_names[k], amount);
    }
}

void write_block_lines(WCDU_STATE *ws)
{
    QELM *qelmp = ws->ws_qelmp;
    CMO *cmop = ws->ws_cmop;
    double total = 0;
    bool first_written = true;
    for (int b = 1; b <= cmop->cmo_nblocks; b++) {
        BLOCK *bp = cmo_blockno_p(cmop, b);
        if (!bp || bp->pb_cdu_not_written) continue;
        int pos = 0;
        const int t = owning_tranche(qelmp, cmop, b, &pos);
        const TRANCHE *trp = tranche_at(cmop, t);
        if (!trp) continue;
        wcdu_check_pseudo_kind(cmop, trp);
        const int kind = trp->t_kind;
        if (kind == 3 || kind == 10 || kind == 11 || kind == 13) continue;
        int t2 = trp->t_nblocks > 1 ? pseudo_component(cmop, t, b) : -1;
        WCDUBLK rec;
        memset(&rec, 0, sizeof rec);
        const char *name = cm_longname(trp->t_name);
        if (trp->t_nblocks == 1)
            snprintf(rec.wcdublk_label, sizeof rec.wcdublk_label, "\"%s\"", name);
        else
            snprintf(rec.wcdublk_label, sizeof rec.wcdublk_label, "\"%s#%d\"", name, pos);
        /* The previous balance as the block holds it (its previous factor
        ** times the original balance, or the amount itself). */
        const bool no_orig = bp->pb_origbal < 0.0005;
        double prevbal = no_orig ? bp->pb_prev_factor : bp->pb_prev_factor * bp->pb_origbal;
        const double f = block_factor(ws, bp, t, &t2, rec.wcdublk_label, &prevbal);
        const bool amount_mode = bp->pb_origbal < 0.0005;
        rec.wcdublk_blockno = b;
        rec.wcdublk_trancheno = t2 >= 0 ? t2 : t;
        rec.wcdublk_factor = f;
        rec.wcdublk_accrete_rate = bp->pb_accr_rate;
        const int mos = bp->pb_freq_mos ? bp->pb_freq_mos : 1;
        rec.wcdublk_accrete_factor = bp->pb_accr_rate != 0.0 ? f * (1.0 + bp->pb_accr_rate / 100.0 * mos / 12.0) : 0.0;
        rec.wcdublk_startbal_expr = (bp->pb_startbal_expr || bp->pb_cdu_startbal_toptkn) && !bp->pb_cdu_startbal_override;
        if (prevbal < 0.0005) {
            prevbal = 0;
            bp->pb_prev_factor = 0;
        }
        rec.wcdublk_prev_factor = amount_mode ? prevbal : prevbal / bp->pb_origbal;
        rec.wcdublk_next_paydate = (long)ws->ws_next_paydate;
        rec.wcdublk_comments = first_written;
        rec.wcdublk_amount_mode = amount_mode;
        rec.wcdublk_origbal = bp->pb_origbal;
        rec.wcdublk_coupon = block_coupon(bp);
        rec.wcdublk_couponcap_rate =
            cmop->cmo_has_couponcap_tranche && bp->pb_couponcap_rate > 0 ? bp->pb_couponcap_rate : -1e-10;
        /* The dates and amounts a run moves are written as the update gave them. */
        if (bp->pb_cdu_last_intpay_date > 0) rec.wcdublk_last_intpay_date = (int)bp->pb_cdu_last_intpay_date;
        std::string triggered;
        if (bp->pb_stage_info_seen) {
            cmo_set_current_stagep(cmop, bp, ws->ws_update_date, 1);
            rec.wcdublk_stagep = bp->pb_curstagep;
            triggered = triggered_stages(ws, bp);
            if (!triggered.empty()) rec.wcdublk_triggered_stages = triggered.c_str();
        }
        rec.wcdublk_int_on_bal_reduction = bp->pb_cdu_accum_int_on_balred;
        block_shortfalls(ws, bp, rec.wcdublk_trancheno, &rec);
        wcdu_hook(ws, "WCDUBLKP:", &rec);
        if (rec.wcdublk_amount_mode && rec.wcdublk_factor > 0) bp->pb_balance = rec.wcdublk_factor;
        wcdu_puts(ws, "!");
        qelm_write_cdu_1block(qelmp, ws->ws_fp, ws->ws_textp, &rec);
        first_written = false;
        if (ws->ws_instruct_fcn) {
            INSTRUCT_TRBLKU_INFO *up = qelm_get_itrup(qelmp, t, &ws->ws_itrup);
            INSTRUCT_BLKU_INFO *bu = up->itru_blkup;
            for (int i = 1; bu && i < pos; i++) bu = bu->ibu_nextp;
            if (!bu) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "QELM_GET_ITRU_BLKP: itru_blkup not allocated", "", "");
            cm_itrup_to_wcdublkp(cmop, t, bu, &rec, 1);
        }
        if (!block_retired(bp) && cm_blk_contribute_to_dealbal(cmop, bp, 0)) total += bp->pb_balance;
    }
    ws->ws_blocks_bal = total;
    wcdu_printf(ws, "!\n!  Outstanding blocks balance = $%.2f\n!\n", total);
}

void write_credits(WCDU_STATE *ws)
{
    QELM *qelmp = ws->ws_qelmp;
    CMO *cmop = ws->ws_cmop;
    for (int n = 0; cmop->cmo_vcredp && n < cmop->cmo_ncredits; n++) {
        CREDIT_ENHANCEMENT *cp = cmop->cmo_vcredp[n];
        if (!cp) continue;
        WCDUCRED rec;
        memset(&rec, 0, sizeof rec);
        rec.wcducred_kind = cp->cred_kind;
        rec.wcducred_name = cm_longname(cp->cred_name);
        /* The deal's balance and accumulated payout of the enhancement's
        ** number: the update's after a run (the writer's view puts them
        ** back), the forward run's in a forecast. */
        const int k = cp->cred_no;
        const bool have = k >= 0 && k < cmop->cmo_ncredits_alloc;
        rec.wcducred_start_bal =
            have && cmop->cmo_vcredit_balances ? cmop->cmo_vcredit_balances[k] : cp->cred_starting_bal_cur;
        rec.wcducred_total_payout =
            have && cmop->cmo_vcredit_draws ? cmop->cmo_vcredit_draws[k] : cp->cred_total_payout_accum;
        rec.wcducred_buckets = (const CLAIM_BUCKET *)cp->cred_claim_buckets;
        qelm_write_cdu_1credit(qelmp, ws->ws_fp, ws->ws_textp, &rec);
        if (ws->ws_instruct_fcn) {
            for (int t = first_tranche(qelmp); t <= cmop->cmo_ntranches; t++) {
                const TRANCHE *trp = tranche_at(cmop, t);
                if (trp && trp->t_credit == cp) {
                    cm_itrup_to_wcducredp(cmop, t, qelm_get_itrup(qelmp, t, &ws->ws_itrup), &rec, 1);
                    break;
                }
            }
        }
    }
    wcdu_puts(ws, "!\n");
}

/* The tranche number of an expense: its name looked up as a tranche name
** (the look-up folds the name in place, so it gets a copy). */
int expense_trancheno(CMO *cmop, const EXPENSE *ep)
{
    std::string name = cm_longname(ep->exp_name);
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    return get_tranche_int_choice(cmop, buf.data());
}

void write_expenses(WCDU_STATE *ws)
{
    QELM *qelmp = ws->ws_qelmp;
    CMO *cmop = ws->ws_cmop;
    for (const EXPENSE *ep = cmop->cmo_first_expp; ep; ep = ep->exp_next) {
        if (ep->exp_unpaid_amt < 0) continue;
        const char *name = cm_longname(ep->exp_name);
        if (ws->ws_version == 9 && strcmp(name, "PRINCDUE") == 0 && ep->exp_unpaid_amt > 0) {
            wcdu_puts(ws, str_printf(" EXPENSE \"%s\" UNPAID_AMT 0\n", name).c_str());
            ws->ws_princdue_unpaid = ep->exp_unpaid_amt;
        } else {
            wcdu_puts(ws, str_printf(" EXPENSE \"%s\" UNPAID_AMT %.2f\n", name, ep->exp_unpaid_amt).c_str());
        }
    }
    wcdu_puts(ws, "!\n");
    bool guard = false;
    for (const EXPENSE *ep = cmop->cmo_first_expp; ep; ep = ep->exp_next) {
        const int t = expense_trancheno(cmop, ep);
        const ABS_SUMMARY_INFO *paid = qelm_find_abs_summary_info(qelmp, nullptr, 184, t, 1);
        if (!paid) continue;
        if (!guard) wcdu_puts(ws, "ifdef #_CMOVER_3.3a _\n");
        guard = true;
        std::string line = str_printf(" EXPENSE \"%s\" REPORTED_PAID_AMT %.2f", cm_longname(ep->exp_name), paid->absi_value.d);
        if (const ABS_SUMMARY_INFO *date = qelm_find_abs_summary_info(qelmp, nullptr, 341, t, 1))
            line += str_printf(" {#VERCOMP}{3.4B}{PAYMENT_DATE %ld}{}", (long)date->absi_value.d);
        line += "\n";
        wcdu_puts(ws, line.c_str());
    }
    wcdu_puts(ws, "!\n");
}

void write_irrs(WCDU_STATE *ws)
{
    for (const IRR *ip = ws->ws_cmop->cmo_first_irrp; ip; ip = ip->irr_next)
        wcdu_puts(ws, str_printf(" IRR \"%s\" OF BALANCE %.2f\n", cm_longname(ip->irr_name), ip->irr_balance).c_str());
    wcdu_puts(ws, "!\n");
}

/* A hedge whose balance block takes a starting balance on update: a
** notional balance with a formula, reported by a tranche of the deal. */
const TRANCHE *hedge_start_tranche(CMO *cmop, const HEDGE *hp)
{
    const TRANCHE *trp = hp->hedge_pseudo_ref > 0 ? tranche_at(cmop, hp->hedge_pseudo_ref) : nullptr;
    if (!trp || !trp->t_block_list) return nullptr;
    const BLOCK *bp = trp->t_block_list->trblk_blkp ? trp->t_block_list->trblk_blkp
                                                    : cmo_blockno_p(cmop, trp->t_block_list->trblk_blockno);
    return bp && bp->pb_notional_begin_exprp ? trp : nullptr;
}

void write_hedge_balances(WCDU_STATE *ws)
{
    CMO *cmop = ws->ws_cmop;
    bool any = false;
    for (const HEDGE *hp = cmop->cmo_first_hedgep; hp; hp = hp->hedge_next) {
        const TRANCHE *trp = hedge_start_tranche(cmop, hp);
        if (!trp) continue;
        if (!any) wcdu_puts(ws, "ifdef #_CMOVER_3.1a2 _\n");
        any = true;
        wcdu_puts(ws, str_printf(" HEDGE \"%s\" BALANCE STARTING %.2f\n", hp->hedge_name ? hp->hedge_name : "",
                                 trp->t_bal)
                          .c_str());
    }
    if (any) wcdu_puts(ws, "!\n");
}

/* A number with its trailing zeros and then a trailing point removed. */
std::string trimmed(const char *fmt, double v)
{
    std::string s = str_printf(fmt, v);
    std::vector<char> buf(s.begin(), s.end());
    buf.push_back('\0');
    trim_float_decimals(buf.data(), 0);
    return buf.data();
}

} // namespace

void wcdu_blocks_section(WCDU_STATE *ws)
{
    write_block_lines(ws);
    write_credits(ws);
    write_expenses(ws);
    write_irrs(ws);
    write_hedge_balances(ws);
}

void wcdu_write_hedge_dates_legs(WCDU_STATE *ws)
{
    QELM *qelmp = ws->ws_qelmp;
    CMO *cmop = ws->ws_cmop;
    for (const HEDGE *hp = cmop->cmo_first_hedgep; hp; hp = hp->hedge_next) {
        const char *hname = hp->hedge_name ? hp->hedge_name : "";
        if (const ABS_SUMMARY_INFO *ap = qelm_find_abs_summary_info(qelmp, nullptr, 258, hp->hedge_no, 1))
            wcdu_puts(ws, (str_printf(" HEDGE \"%s\" TERMINATION_DATE ", hname) + trimmed("%f", ap->absi_value.d) + "\n").c_str());
        for (const HEDGE_LEG *lp = hp->hedge_legs; lp; lp = lp->hleg_next)
            if (const ABS_SUMMARY_INFO *ap =
                    qelm_find_abs_summary_info(qelmp, nullptr, 259, lp->hleg_no * 1000 + hp->hedge_no, 1))
                wcdu_puts(ws, str_printf(" HEDGE \"%s\" LEG \"%s\" SHORTFALL %.2f\n", hname,
                                         lp->hleg_name ? lp->hleg_name : "", ap->absi_value.d)
                                  .c_str());
    }
    wcdu_puts(ws, "!\n");
    bool guard = false;
    for (const HEDGE *hp = cmop->cmo_first_hedgep; hp; hp = hp->hedge_next)
        for (const HEDGE_LEG *lp = hp->hedge_legs; lp; lp = lp->hleg_next) {
            const ABS_SUMMARY_INFO *ap =
                qelm_find_abs_summary_info(qelmp, nullptr, 260, lp->hleg_no * 1000 + hp->hedge_no, 1);
            if (!ap) continue;
            if (!guard) wcdu_puts(ws, "ifdef #_CMOVER_3.3a _\n");
            guard = true;
            wcdu_puts(ws, str_printf(" HEDGE \"%s\" LEG \"%s\" REPORTED_PAID_AMT %.2f\n",
                                     hp->hedge_name ? hp->hedge_name : "", lp->hleg_name ? lp->hleg_name : "",
                                     ap->absi_value.d)
                              .c_str());
        }
    wcdu_puts(ws, "!\n");
}

__attribute__((weak)) void wcdu_write_blocks(WCDU_STATE *ws) { wcdu_blocks_section(ws); }

void wcdu_redemption_section(WCDU_STATE *ws)
{
    QELM *qelmp = ws->ws_qelmp;
    CMO *cmop = ws->ws_cmop;
    if (ws->ws_opt.wo_collar_word[0])
        wcdu_puts(ws, str_printf("!\n! COLLARS WANTED %4.4d %s\n!\n", qelmp->qelm_cdu_yymm, ws->ws_opt.wo_collar_word).c_str());
    else
        wcdu_puts(ws, "!\n");
    if (qelmp->qelm_do_optredeems[QELM_OPTRTYPE_OPTIONAL]) {
        bool any = false;
        for (const OPTREDEEM *op = cmop->cmo_first_optrp; op; op = op->optr_next) {
            const long partial = (long)op->optr_excdate_partial, full = (long)op->optr_excdate_full;
            if (partial <= 0) continue;
            if (!any) wcdu_puts(ws, "!\n");
            any = true;
            const char *name = cm_longname(op->optr_name);
            if (partial == full)
                wcdu_puts(ws, str_printf(" OPTREDEEM \"%s\" EXCDATE %ld\n", name, partial).c_str());
            else if (full < 1)
                wcdu_puts(ws, str_printf(" {#VERCOMP}{3.4}{OPTREDEEM \"%s\" EXCDATE PARTIAL %ld}{}\n", name, partial).c_str());
            else
                wcdu_puts(ws, str_printf(" {#VERCOMP}{3.4}{ OPTREDEEM \"%s\" EXCDATE PARTIAL %ld FULL %ld}{}\n", name,
                                         partial, full)
                                  .c_str());
        }
        if (any) wcdu_puts(ws, "!\n");
    }
    qelm_prt_deal_userstr(qelmp, ws->ws_fp, nullptr, nullptr);
    if (ws->ws_textp && cmop->cmo_deal_userstr)
        ws->ws_textp->append(std::string("!\nDEAL_USERSTR \"") + cmop->cmo_deal_userstr + "\"\n!\n");
}

__attribute__((weak)) void wcdu_write_redemptions(WCDU_STATE *ws) { wcdu_redemption_section(ws); }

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
