/*
** The tranche lists and headers of the handle: the deal header fields the
** host reads, and one tranche's entries of the per-tranche vectors.
** Covered: the deal's dates, months and counts, the first period, the
** surplus tranche, the groups, the credit-enhancement and expense pointer
** vectors and the vector-size ceiling; each tranche's name, balances,
** kind, notional marks, release date, its blocks' delay, frequency, rate
** and delay codes, and its class; the third header group (the deal's
** optional-redemption header and its month).
*/
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/results/cmodskio.h"
#include "engine/api/qelm_handle.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoutil.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmobts.h"
#include "engine/records/cmoexpense.h"
#include "engine/symbols/cmosymbl.h"
#include "sys/commutil_mem.h"

namespace {

const BLOCK *first_block(const TRANCHE *trp)
{
    return trp && trp->t_block_list ? trp->t_block_list->trblk_blkp : nullptr;
}

/* The earlier of two dates, a date of 0 being unset. */
int64_t earlier(int64_t a, int64_t b)
{
    if (a <= 0) return b;
    if (b <= 0) return a;
    return std::min(a, b);
}

int yymm(int64_t date) { return date > 0 ? qelm_YyyyMmDd_conv_to_yymm((long)date) : 0; }

/* The date a month before, by the interface's month-end rule. */
int64_t month_back(int64_t date) { return date > 0 ? qelm_YyyyMmDd_addmo((long)date, -1, 0) : date; }

char *copy_name(CMO *cmop, const char *text)
{
    return norvasys_cpymalloc(text, &cmop->cmo_sys, nullptr);
}

/* The first block's delay and payments a year. */
void first_block_pay(QELM *qelmp, int t, const BLOCK *blkp)
{
    qelmp->qelm_vtr_delay[t] = blkp->pb_delay_days;
    const int freq = blkp->pb_freq_mos & 0xFFFF;
    qelmp->qelm_vtr_payfreq[t] = freq > 0 ? 12 / freq : 0;
}

} // namespace

int cmo_intranches(QELM *qelmp)
{
    CMO *cmop = qelmp->qelm_cmop;
    qelmp->qelm_deal_settle_date = (long)cmop->cmo_settle_date;
    qelmp->qelm_latest_cdu_date = (long)cmop->cmo_latest_cdu_date;
    qelmp->qelm_date = (long)(cmop->cmo_deal_settle_date ? cmop->cmo_deal_settle_date : cmop->cmo_settle_date);
    qelmp->qelm_ngroups = cmop->cmo_max_groupno;
    qelmp->qelm_ncredits = cmop->cmo_ncredits;
    qelmp->qelm_nexpenses = cmop->cmo_nexpenses;
    /* 1: payments a year from the deal clock's month step; 0 when it has none. */
    const int step = cmop->cmo_clock_step_mos;
    qelmp->qelm_pmts_per_year = step > 0 ? 12 / step : 0;
    /* 2, 3: the settlement dates and the update months; with the clock's
    ** month mode 1 the update months are shown as the month before. */
    qelmp->qelm_first_date = (long)earlier(cmop->cmo_settle_date, cmop->cmo_deal_settle_date);
    qelmp->qelm_last_date = (long)std::max(cmop->cmo_latest_cdu_date, cmop->cmo_previous_cdu_date);
    qelmp->qelm_settle_yymm = yymm(cmop->cmo_settle_date);
    qelmp->qelm_deal_settle_yymm = yymm(cmop->cmo_deal_settle_date);
    const bool month_before = cmop->cmo_dealclock.dealclock_month_mode == 1;
    qelmp->qelm_latest_cdu_yymm = yymm(month_before ? month_back(cmop->cmo_latest_cdu_date) : cmop->cmo_latest_cdu_date);
    qelmp->qelm_previous_cdu_yymm =
        yymm(month_before ? month_back(cmop->cmo_previous_cdu_date) : cmop->cmo_previous_cdu_date);
    /* 4: the run's first period and the collateral clock's offset, one more
    ** with the deal's period shift. */
    const int offset = std::max(cmop->cmo_dealclock.dealclock_cdu_coll_offset, 0);
    qelmp->qelm_first_period =
        std::max(cmop->cmo_run_first_period - 1 + offset + (cmop->cmo_period_shift ? 1 : 0), offset);
    /* 6: -1 when neither surplus tranche number is set. */
    const int s = cm_surplus_trancheno(cmop);
    qelmp->qelm_surplus_trancheno = s == 0 && cmop->cmo_surplus_trancheno2 == 0 ? -1 : s;
    /* 8: the deal's kind code is one of 0, 2, 3 and 7; any other is a
    ** broken deal record, raised on the deal rather than ending the host. */
    const int kind = cmop->cmo_kind_code;
    if (kind != 0 && kind != 2 && kind != 3 && kind != 7) {
        char msg[120];
        snprintf(msg, sizeof msg, "cmo_intranches: deal kind code %d is not one of 0, 2, 3 and 7", kind);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    }
    qelmp->qelm_deal_kind_code = kind;
    return cmop->cmo_ntranches;
}

void cmo_itninfo(QELM *qelmp, int t)
{
    CMO *cmop = qelmp->qelm_cmop;
    const TRANCHE *trp = cmop->cmo_vtranches ? cmop->cmo_vtranches[t] : nullptr;
    /* Name: tranche 0 without a name of its own is "R". */
    const char *name = trp && trp->t_name[0] ? trp->t_name : (t == 0 ? "R" : "");
    /* A refresh of the handle makes the name again: the old copy goes, and
    ** its slot is cleared first, so a copy that fails leaves nothing for the
    ** handle's release to free twice. */
    if (char *old = qelmp->qelm_vtr_name[t]) {
        qelmp->qelm_vtr_name[t] = nullptr;
        norvasys_free(old, (int64_t)strlen(old) + 1, &cmop->cmo_sys, nullptr);
    }
    qelmp->qelm_vtr_name[t] = copy_name(cmop, name);
    if (!trp) return;
    const bool notional = trp->t_notional_type == TRANCHE_NOTIONAL_ALL;
    /* 3: the original face, else a notional tranche's original notional
    ** balance, each only above 0.01; then the current and the settlement
    ** balance. A tranche reduced to zero from the start shows none. */
    double orig = trp->t_origbal > 0.01 ? trp->t_origbal : 0.0;
    if (orig == 0.0 && notional && trp->t_orig_notional_bal > 0.01) orig = trp->t_orig_notional_bal;
    double cur = trp->t_bal, settle = trp->t_settle_bal;
    if (cmop->cmo_has_zero_start_reduction && cm_tr_reduced_to_zero_start(cmop, (TRANCHE *)trp))
        orig = cur = settle = 0.0;
    /* A kind-3 tranche of a deal with the original-balance mark: its
    ** original balance as of the latest update. */
    else if (trp->t_kind == TRANCHE_KIND_CLASS_PSEUDO && cmop->cmo_origbal_recompute)
        orig = cm_get_tr_orig_bal(cmop, (TRANCHE *)trp, 0, cmop->cmo_latest_cdu_date, cmop->cmo_latest_cdu_date, 0);
    qelmp->qelm_vtr_origbal[t] = orig;
    qelmp->qelm_vtr_curbal[t] = cur;
    qelmp->qelm_vtr_settle_bal[t] = settle;
    qelmp->qelm_vtr_kind[t] = trp->t_kind == TRANCHE_KIND_PSEUDO ? 1 : trp->t_kind;
    qelmp->qelm_vtr_notional[t] = notional ? 1 : 0;
    qelmp->qelm_vtr_notional_type[t] = notional ? 2 : trp->t_notional_type;
    /* 5. */
    qelmp->qelm_vtr_release_date[t] = trp->t_unreleased == 2 ? 0 : (long)trp->t_release_date;
    qelmp->qelm_vtr_is_io[t] = trp->t_no_principal ? 1 : 0;
    qelmp->qelm_vtr_py_basis[t] = trp->t_py_basis;
    if (const BLOCK *blkp = first_block(trp)) {
        first_block_pay(qelmp, t, blkp);
        qelmp->qelm_vtr_firstpay_date[t] = (long)blkp->pb_firstpay_date;
        qelmp->qelm_vtr_coupon[t] = blkp->pb_coupon;
    } else {
        qelmp->qelm_vtr_delay[t] = trp->t_delay;
    }
}

/* The second header group: the deal's groups (the handle shares the deal's
** vector), pointer vectors of its credit enhancements and expenses, and
** the vector-size ceiling. */
void cmo_intranches2(QELM *qelmp)
{
    CMO *cmop = qelmp->qelm_cmop;
    /* 1. */
    qelmp->qelm_ngroups = cmop->cmo_max_groupno;
    qelmp->qelm_vgroupp = cmop->cmo_vgroupp;
    /* 2: made once, count + 2 entries, the last ones empty. */
    const int nc = cmop->cmo_ncredits;
    if (nc > 0 && !qelmp->qelm_vcreditp && cmop->cmo_vcredp) {
        qelmp->qelm_vcreditp = (CREDIT_ENHANCEMENT **)qelm_vect_alloc(cmop, nc + 2, sizeof(CREDIT_ENHANCEMENT *));
        qelmp->qelm_vcredit_blkp = (BLOCK **)qelm_vect_alloc(cmop, nc + 2, sizeof(BLOCK *));
        qelmp->qelm_n_credit_ptrs = nc + 2;
        for (int i = 0; i < nc; ++i) {
            qelmp->qelm_vcreditp[i] = cmop->cmo_vcredp[i];
            qelmp->qelm_vcredit_blkp[i] = cmop->cmo_vcredp[i] ? cmop->cmo_vcredp[i]->cred_pseudo_block : nullptr;
        }
    }
    /* 3: the expenses in order of declaration, with each one's payment block. */
    cmo_free_qelm_credit_expense_vects(qelmp, 0);
    int ne = 0;
    for (const EXPENSE *e = cmop->cmo_first_expp; e; e = e->exp_next) ++ne;
    if (ne > 0) {
        qelmp->qelm_vexpensep = (EXPENSE **)qelm_vect_alloc(cmop, ne, sizeof(EXPENSE *));
        qelmp->qelm_vexpense_blkp = (BLOCK **)qelm_vect_alloc(cmop, ne, sizeof(BLOCK *));
        qelmp->qelm_n_expense_ptrs = ne;
        int i = 0;
        for (EXPENSE *e = cmop->cmo_first_expp; e; e = e->exp_next, ++i) {
            qelmp->qelm_vexpensep[i] = e;
            qelmp->qelm_vexpense_blkp[i] = e->exp_blkp;
        }
    }
    /* The #vars' start values and names: the handle's copy, which a host
    ** (or the solver) may change between refreshes. */
    const int nv = cmop->cmo_n_definevars > 0 ? cmop->cmo_n_definevars : 0;
    if (nv > qelmp->qelm_vvar_cap) {
        cmo_free_qelm_var_vects(qelmp);
        /* the size the vectors are freed with, set before they are made:
        ** a failed second allocation frees the first at its own size */
        qelmp->qelm_vvar_cap = nv;
        qelmp->qelm_vvar_values = (double *)qelm_vect_alloc(cmop, nv, sizeof(double));
        qelmp->qelm_vvar_names = (const char **)qelm_vect_alloc(cmop, nv, sizeof(char *));
    }
    qelmp->qelm_n_vars = nv;
    for (int i = 0; i < nv; ++i) {
        const SYMVAR_INFO *ep = cm_symvar_entry(cmop, i);
        qelmp->qelm_vvar_values[i] = ep ? ep->symvar_init_value : 0.0;
        qelmp->qelm_vvar_names[i] = ep ? ep->symvar_name : nullptr;
    }
    /* 4. */
    const CMO *m = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    const int ceiling = m->cmo_override_max_cf_vectsize;
    if (ceiling == -9988)
        qelmp->qelm_max_vectsize = -9988;
    else if (ceiling == 0)
        qelmp->qelm_max_vectsize = std::max(cmop->cmo_max_cf_vectsize - cmop->cmo_output_offset_period, 180);
    else
        qelmp->qelm_max_vectsize = cmop->cmo_max_cf_vectsize;
}

void cmo_free_qelm_var_vects(QELM *qelmp)
{
    CMO *cmop = qelmp->qelm_cmop;
    qelm_vect_free(cmop, (void **)&qelmp->qelm_vvar_values, qelmp->qelm_vvar_cap, sizeof(double));
    qelm_vect_free(cmop, (void **)&qelmp->qelm_vvar_names, qelmp->qelm_vvar_cap, sizeof(char *));
    qelmp->qelm_vvar_cap = qelmp->qelm_n_vars = 0;
}

void cmo_free_qelm_credit_expense_vects(QELM *qelmp, int with_credits)
{
    CMO *cmop = qelmp->qelm_cmop;
    qelm_vect_free(cmop, (void **)&qelmp->qelm_vexpensep, qelmp->qelm_n_expense_ptrs, sizeof(void *));
    qelm_vect_free(cmop, (void **)&qelmp->qelm_vexpense_blkp, qelmp->qelm_n_expense_ptrs, sizeof(void *));
    qelmp->qelm_n_expense_ptrs = 0;
    if (!with_credits) return;
    qelm_vect_free(cmop, (void **)&qelmp->qelm_vcreditp, qelmp->qelm_n_credit_ptrs, sizeof(void *));
    qelm_vect_free(cmop, (void **)&qelmp->qelm_vcredit_blkp, qelmp->qelm_n_credit_ptrs, sizeof(void *));
    qelmp->qelm_n_credit_ptrs = 0;
}

/* The third header group: the deal's optional-redemption header (its
** count, list, marks, percentage and date) and the month of the deal's
** date, copied as they stand. */
void cmo_intranches3(QELM *qelmp)
{
    CMO *cmop = qelmp->qelm_cmop;
    qelmp->qelm_optredeem_n = cmop->cmo_n_optredeems;
    cmoi_optredeem_params(cmop, &qelmp->qelm_optredeemp, &qelmp->qelm_optredeem_defined, &qelmp->qelm_optredeem_pct,
                          &qelmp->qelm_optredeem_date, &qelmp->qelm_optredeem_complex, &qelmp->qelm_optredeem_flags[0],
                          &qelmp->qelm_optredeem_flags[1]);
    qelmp->qelm_month = (int)(qelmp->qelm_date / 100 % 100);
}

/* One tranche's payment descriptions: the first block's delay and payments
** a year, the codes over its blocks, its kind and notional entries. */
void cmo_itninfo2(QELM *qelmp, int t)
{
    CMO *cmop = qelmp->qelm_cmop;
    if (t < 0 || t >= qelmp->qelm_vtr_n) cm_tranche_errdieno(cmop, t);
    const TRANCHE *trp = cmop->cmo_vtranches ? cmop->cmo_vtranches[t] : nullptr;
    const BLOCK *blkp = first_block(trp);
    /* 1, 2. */
    if (!blkp) {
        /* Without blocks: the tranche's own delay, the deal clock's step. */
        const int step = cmop->cmo_clock_step_mos;
        qelmp->qelm_vtr_delay[t] = trp ? trp->t_delay : 0;
        qelmp->qelm_vtr_payfreq[t] = step > 0 ? 12 / step : 0;
    } else {
        first_block_pay(qelmp, t, blkp);
    }
    /* 3: the rates of the blocks and their delays. */
    int coupon_code = 0, block_code = 0;
    if (blkp) {
        if (blkp->pb_coupon > 0) coupon_code = 2;
        for (const BLOCK_REF *e = trp->t_block_list->trblk_next; e; e = e->trblk_next) {
            const BLOCK *b = e->trblk_blkp;
            if (!b) continue;
            if (b->pb_coupon > 0 && coupon_code != 2) coupon_code = 1;
            if (b->pb_coupon != blkp->pb_coupon && block_code == 0) block_code = 1;
            if (b->pb_delay_days != blkp->pb_delay_days) block_code = 2;
        }
    }
    qelmp->qelm_vtr_coupon_code[t] = coupon_code;
    qelmp->qelm_vtr_block_code[t] = block_code;
    qelmp->qelm_vtr_special[t] = 0;
    /* 4: a tranche belongs to one class at most. */
    qelmp->qelm_vtr_classno[t] = trp && trp->t_classno > 0 ? trp->t_classno : -1;
    if (!trp) return;
    /* 5. */
    int kind = trp->t_kind == TRANCHE_KIND_PSEUDO ? 1 : trp->t_kind;
    if (kind == 0 && cm_tranche_before_release(cmop, t, nullptr)) kind = 1;
    qelmp->qelm_vtr_kind[t] = kind;
    /* 6. */
    const bool notional = trp->t_notional_type == TRANCHE_NOTIONAL_ALL;
    qelmp->qelm_vtr_notional[t] = notional ? 1 : 0;
    qelmp->qelm_vtr_notional_type[t] = notional ? 2 : trp->t_notional_type;
}

/* One tranche's history values: the 26 first fields of its history record
** of the base update month, when that month's values were read. */
void cmo_itninfo3(QELM *qelmp, int t)
{
    CMO *cmop = qelmp->qelm_cmop;
    if (t < 0 || t >= qelmp->qelm_vtr_n) cm_tranche_errdieno(cmop, t);
    const TRANCHE *trp = cmop->cmo_vtranches ? cmop->cmo_vtranches[t] : nullptr;
    if (!trp || !trp->t_hist_pmts || !trp->t_hist_known) return;
    const int64_t base = earlier(cmop->cmo_base_cdu_date, cmop->cmo_settle_cdu_date);
    if (base <= 0) return;
    /* The history index of the base month: its period, moved by the
    ** history offset (the run's first period - 1 - the update period). */
    const int c = cm_cdu_date_to_curper(cmop, base) + cmop->cmo_settle_to_start_npers - cmop->cmo_output_offset_period;
    if (c < 0 || c >= trp->t_n_hist_pmts || !trp->t_hist_known[c]) return;
    const double *rec = trp->t_hist_pmts + (int64_t)c * DSKIOT_NFIELDS;
    for (int k = 0; k < QELM_N_PERIOD_RESULTS; ++k)
        if (qelmp->qelm_vperiod_results[k]) qelmp->qelm_vperiod_results[k][t] = rec[k];
}

int cm_surplus_trancheno(CMO *cmop)
{
    const int b = cmop->cmo_surplus_blockno;
    if (b <= 0 || !cmop->cmo_vtranches) return 0;
    for (int t = 1; t <= cmop->cmo_ntranches; ++t)
        if (const TRANCHE *trp = cmop->cmo_vtranches[t])
            for (const BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next)
                if (e->trblk_blockno == b) return t;
    return 0;
}

int cm_tranche_before_release(CMO *cmop, int t, int64_t *datep)
{
    if (cmop->cmo_portstr_mode == 1) return 0; /* info-only deals are never before a release */
    const TRANCHE *trp = cmo_trancheno_p(cmop, t);
    if (!trp) return 0;
    if (datep) *datep = trp->t_release_date;
    return trp->t_unreleased == 1 ? 1 : 0;
}

void cmo_refill_tranche_info(QELM *qelmp)
{
    const int n = cmo_intranches(qelmp);
    cmo_intranches2(qelmp);
    cmo_intranches3(qelmp);
    for (int t = 0; t <= n; t++) {
        cmo_itninfo(qelmp, t);
        cmo_itninfo2(qelmp, t);
        cmo_itninfo3(qelmp, t);
    }
}
