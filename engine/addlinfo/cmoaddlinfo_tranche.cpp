/*
** Additional information about one tranche: what the update files
** reported for it, its ratings by agency, its identifier lists, comment and
** rating-watch entries, its currency and dates, its paid-down and
** pay-in-kind states, its parse level after a partial load
** (cm_get_parsed_tranche_info), its index dependencies and the make-whole
** records of its blocks; the schedule names; and the tax issue price or
** yield a taxable run uses. Only codes 57 and 63 change the deal.
**
** The rating records of code 56 belong to the deal (cmo_addl_ratingp) and
** are rewritten by the next such request, for any tranche.
*/
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/accounting/cmoacct.h"
#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm_handle.h"
#include "engine/reftab/cmocurrency.h"
#include "engine/workers/cmoisubs.h"
#include "engine/records/groups/cmomember.h"
#include "engine/clock/cmoclock.h"
#include "engine/collat/cmocollat_link.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

int get_parsed_grp_info(CMO *cmop, int g);

namespace {

const double NOT_REPORTED = 8888888.0;
char NA_TEXT[] = "NA";

TRANCHE *tranche_of(CMO *cmop, int n)
{
    if (cmop->cmo_vtranches) return cmop->cmo_vtranches[n];
    return cmo_trancheno_p(cmop, n);
}

BLOCK *block_of(CMO *cmop, const BLOCK_REF *e)
{
    return e->trblk_blkp ? e->trblk_blkp : cmo_blockno_p(cmop, e->trblk_blockno);
}

template <class T>
T *vector_slot(CMO *cmop, QELM_ADDL_INFO *infop, int k, int n)
{
    T *v = static_cast<T *>(cm_addlinfo_slot(cmop, k, sizeof(T) * (size_t)((n > 0 ? n : 0) + 1)));
    cm_addlinfo_show(cmop, infop, k, v);
    return v;
}

/* Codes 224 and 186: one reported value, or all six; a payment date never
** reported reads as not reported. */
int reported_values(CMO *cmop, QELM_ADDL_INFO *infop, const double *values)
{
    const unsigned int which = (unsigned int)infop->inpval_int;
    if (which > 6) return cm_addlinfo_fail(cmop, infop, "%s", "bad inpval_int value");
    if (which < 6) {
        const double v = values[which];
        infop->retval_dbl = which == TREP_PAYMENT_DATE && v == 0.0 ? NOT_REPORTED : v;
        return 0;
    }
    double *v = vector_slot<double>(cmop, infop, ADDL_SLOT_VDBL, TREP_COUNT);
    memcpy(v, values, sizeof(double) * TREP_COUNT);
    if (v[TREP_PAYMENT_DATE] == 0.0) v[TREP_PAYMENT_DATE] = NOT_REPORTED;
    infop->retval_int = TREP_COUNT;
    return 0;
}

/* A tranche's rating by agency a, or NULL: a is checked against the
** tranche's own count. */
char *rating_at(const TRANCHE *trp, char **v, int a)
{
    return v && a >= 0 && a < trp->t_n_rating_agencies ? v[a] : nullptr;
}

/* Codes 55 and 56: the ratings by each agency the deal uses. */
int ratings(CMO *cmop, QELM_ADDL_INFO *infop, TRANCHE *trp, bool latest)
{
    const int n = cmop->cmo_used_rating_agencies ? cmop->cmo_n_used_rating_agencies : 0;
    infop->retval_int = n > 0 ? n : 0;
    if (n <= 0) return 0;
    char **texts = vector_slot<char *>(cmop, infop, ADDL_SLOT_VSTR, n);
    void **recs = nullptr;
    if (latest) {
        recs = vector_slot<void *>(cmop, infop, ADDL_SLOT_VPTR, n);
        /* The deal's array of rating records grows with the agency count. */
        if (cmop->cmo_addl_n_ratings < n + 1) {
            cmop->cmo_addl_ratingp = static_cast<QELM_TR_RATING **>(norvasys_realloc(
                cmop->cmo_addl_ratingp, (int64_t)sizeof(QELM_TR_RATING *) * cmop->cmo_addl_n_ratings,
                (int64_t)sizeof(QELM_TR_RATING *) * (n + 1), &cmop->cmo_sys, nullptr));
            for (int i = cmop->cmo_addl_n_ratings; i < n + 1; i++) cmop->cmo_addl_ratingp[i] = nullptr;
            cmop->cmo_addl_n_ratings = n + 1;
        }
    }
    for (int i = 0; i < n; i++) {
        /* Once the handle renumbered the tranches' ratings, agency i of the
        ** deal's list is slot i; before, the agency's own number. */
        const int a = cmop->cmo_ratings_by_position ? i : cmop->cmo_used_rating_agencies[i];
        char *r = rating_at(trp, latest ? trp->t_cur_ratings : trp->t_cdi_ratings, a);
        texts[i] = r ? r : NA_TEXT;
        if (!latest) continue;
        QELM_TR_RATING *&recp = cmop->cmo_addl_ratingp[i];
        if (!recp)
            recp = static_cast<QELM_TR_RATING *>(norvasys_sizemalloc_exact((int64_t)sizeof(QELM_TR_RATING), &cmop->cmo_sys, nullptr));
        recp->trrating_text = texts[i];
        recp->trrating_date =
            trp->t_cur_rating_dates && a >= 0 && a < trp->t_n_rating_agencies ? trp->t_cur_rating_dates[a] : 0;
        recp->trrating_at_paydate = rating_at(trp, trp->t_paydate_ratings, a);
        recs[i] = recp;
    }
    return 0;
}

/* Codes 85, 88 and 89: an identifier list and a copy of its first entry. */
int identifiers(CMO *cmop, QELM_ADDL_INFO *infop, char **list, int n)
{
    infop->retval_int = list && n > 0 ? n : 0;
    if (!list || n <= 0) return 0;
    char **v = vector_slot<char *>(cmop, infop, ADDL_SLOT_VSTR, n);
    for (int i = 0; i < n; i++) v[i] = list[i];
    cm_addlinfo_str(cmop, infop, list[0]);
    return 0;
}

/* Code 60: the tranche's currency, or the deal's. */
int tranche_currency(CMO *cmop, QELM_ADDL_INFO *infop, const TRANCHE *trp)
{
    CURRENCY *cp = cm_tranche_get_currency(cmop, trp->t_trancheno);
    infop->retval_ptr = cp;
    if (!cp) return 0;
    cm_addlinfo_str(cmop, infop, cp->currency_code);
    infop->retval_int = cp->currency_number;
    return 0;
}

/* Code 74: the legal maturity, or the estimate for a tranche that pays. */
int legal_maturity(CMO *cmop, QELM_ADDL_INFO *infop, TRANCHE *trp)
{
    infop->retval_int = -1;
    infop->retval_long = trp->t_legal_maturity;
    if (trp->t_legal_maturity != 0) {
        infop->retval_int = 0;
        return 0;
    }
    const BLOCK *first = trp->t_block_list ? block_of(cmop, trp->t_block_list) : nullptr;
    const bool reported_elsewhere = trp->t_credit || trp->t_hedge || trp->t_hedge_leg || (first && first->pb_is_collat_pseudo);
    const int kind = trp->t_kind;
    const bool pays = !reported_elsewhere && (kind == TRANCHE_KIND_ORDINARY || kind == TRANCHE_KIND_PSEUDO || kind == 2 ||
                                              kind == TRANCHE_KIND_EXCHANGE);
    if (!pays) {
        infop->retval_long = 0;
        return 0;
    }
    /* The deal's termination date, else the tranche's stated maturity. */
    infop->retval_long = cmop->cmo_terminate_date;
    if (infop->retval_long == 0 && trp->t_maturity_date > 0) infop->retval_long = trp->t_maturity_date;
    if (infop->retval_long != 0) infop->retval_int = 1;
    return 0;
}

/* Code 170: whether the tranche counts as fully insured. */
int fully_insured(CMO *cmop, QELM_ADDL_INFO *infop, TRANCHE *trp)
{
    if (!cmop->cmo_has_loss_model) {
        infop->retval_int = 1;
        return 0;
    }
    const int32_t *recp = cm_get_tranche_credsupp(cmop, trp, infop->inpval_int == QELM_ASOF_LATEST_CDU ? 1 : 0);
    infop->retval_int = !recp || recp[2] == 8888888 ? 0 : recp[2];
    return 0;
}

/* Code 77: the tranche's history mark of the update in use: the earlier of
** the settlement's update and the latest one read, as a position in the
** history marks. A position outside the marks reads as no mark. */
int has_update_history(CMO *cmop, QELM_ADDL_INFO *infop, const TRANCHE *trp)
{
    int64_t a = cmop->cmo_base_cdu_date, b = cmop->cmo_latest_cdu_date;
    const int64_t date = a <= 0 ? b : b <= 0 ? a : std::min(a, b);
    infop->retval_int = 0;
    if (date <= 0 || !trp->t_hist_known) return 0;
    const int p = cm_cdu_date_to_curper(cmop, date) + cmop->cmo_settle_to_start_npers - cmop->cmo_output_offset_period;
    if (p >= 0 && p < trp->t_n_hist_pmts) infop->retval_int = (signed char)trp->t_hist_known[p];
    return 0;
}

/* Code 203: the index numbers the coupon depends on, ascending. */
int index_dependencies(CMO *cmop, QELM_ADDL_INFO *infop, const TRANCHE *trp)
{
    const int n = trp->t_index_deps ? trp->t_n_index_deps : 0;
    int32_t *v = vector_slot<int32_t>(cmop, infop, ADDL_SLOT_VINT, n);
    if (n > 0) memcpy(v, trp->t_index_deps, sizeof(int32_t) * (size_t)n);
    infop->retval_int = n > 0 ? n : 0;
    if (n > 1) qsort(v, (size_t)n, sizeof(int32_t), qsort_int_compare);
    return 0;
}

/* Code 240: the make-whole records, all or those on the tranche's blocks. */
int make_whole_amts(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (addl_info_no != 0) return cm_addlinfo_fail(cmop, infop, "addl_info_no must be 0");
    if (cm_addlinfo_fail_inputs(cmop, infop, 2 | 4 | 8 | 16 | 32)) return 1;
    TRANCHE *trp = nullptr;
    if (infop->inpval_int > 0 && !(trp = cm_addlinfo_tranche(cmop, infop, infop->inpval_int))) return 1;
    int count = 0;
    for (const MWA *m = cmop->cmo_first_mwap; m; m = m->mwa_next) count++;
    void **v = vector_slot<void *>(cmop, infop, ADDL_SLOT_VPTR, count);
    int k = 0;
    for (MWA *m = cmop->cmo_first_mwap; m && k < count; m = m->mwa_next) {
        bool take = !trp;
        if (trp && m->mwa_blockno > 0)
            for (const BLOCK_REF *e = trp->t_block_list; e && !take; e = e->trblk_next) take = e->trblk_blockno == m->mwa_blockno;
        if (take) v[k++] = m;
    }
    infop->retval_int = k;
    return 0;
}

/* Code 50: the schedule names by number, entry 0 empty. */
int schedule_names(CMO *cmop, QELM_ADDL_INFO *infop)
{
    const int n = cmop->cmo_nschedules > 0 ? cmop->cmo_nschedules : 0;
    char **v = vector_slot<char *>(cmop, infop, ADDL_SLOT_VSTR, n + 1);
    for (int i = 1; i <= n; i++) {
        SCHED *sp = cmop->cmo_vschedules ? cmop->cmo_vschedules[i] : nullptr;
        v[i] = sp ? const_cast<char *>(cm_longname(sp->sched_name)) : nullptr;
    }
    infop->retval_int = n;
    return 0;
}

/* Code 209: the schedules the payment rules tie to the tranche, in the
** order found, each once. */
int payrule_schedules(CMO *cmop, QELM_ADDL_INFO *infop, TRANCHE *trp)
{
    const int n = cmop->cmo_nschedules;
    if (n <= 0) return 0;
    int32_t *v = vector_slot<int32_t>(cmop, infop, ADDL_SLOT_VINT, n + 1);
    int k = 0;
    for (int i = 0; cmop->cmo_payrule_lists && i < cmop->cmo_payrule_nlists; i++)
        for (auto *l = static_cast<PAYRULE_LIST *>(cmop->cmo_payrule_lists[i]); l; l = l->prl_next)
            for (PAY_RULE *r = l->prl_rules; r; r = r->pr_next)
                for (PAY_RULE_PART *pp = r->pr_pay; pp; pp = pp->prp_next) {
                    if (pp->prp_kind > 2) continue; /* CONSTANT_RATIO, ACCRUE, SEQUENTIAL */
                    for (int s = 0; pp->prp_segs && s < pp->prp_nsegs; s++) {
                        int sched = 0;
                        if (!tranche_in_argsect(cmop, trp, pp->prp_segs[s], &sched) || sched <= 0) continue;
                        if (std::find(v, v + n + 1, sched) != v + n + 1 || k > n) continue;
                        v[k++] = sched;
                    }
                }
    infop->retval_int = k;
    return 0;
}

/* Codes 57 and 63: the issue price per 100 or the issue yield of a taxable
** run. A tranche without a tax record has none to set: the request fails
** rather than let the host believe its price was taken. */
int set_tax_issue(CMO *cmop, QELM_ADDL_INFO *infop, TRANCHE *trp, int code)
{
    if (!cmop->cmo_alterusep || !cmop->cmo_alterusep->altu_run_taxable_cf) return 0;
    TRTAX *taxp = trp->t_taxp;
    if (!taxp)
        return cm_addlinfo_fail(cmop, infop, "tranche %s has no tax record: its tax issue %s is not set",
                                cm_addlinfo_cut(cm_longname(trp->t_name)).c_str(),
                                code == QELMADDLINFO_SET_TR_TAX_ISSUE_PRICE100 ? "price" : "yield");
    taxp->trtax_issue_price = NOT_REPORTED;
    if (code == QELMADDLINFO_SET_TR_TAX_ISSUE_PRICE100) {
        taxp->trtax_issue_price100 = infop->inpval_dbl;
        taxp->trtax_issue_yield = NOT_REPORTED;
    } else {
        taxp->trtax_issue_yield = infop->inpval_dbl;
        taxp->trtax_issue_price100 = NOT_REPORTED;
    }
    return 0;
}

} // namespace

int cm_get_parsed_tranche_info(CMO *cmop, int trancheno)
{
    TRANCHE *trp = trancheno >= 0 && trancheno <= cmop->cmo_ntranches ? tranche_of(cmop, trancheno) : nullptr;
    if (!trp) {
        cm_tranche_errdieno(cmop, trancheno);
        return 0;
    }
    if (cmop->cmo_dealpart_status == 2) return 0;
    /* The tranche's groups: those of its blocks and of their classes. */
    int level = -1;
    auto take = [&](int g) {
        if (g < 0 || g > cmop->cmo_max_groupno || !cm_groupp(cmop, g)) return;
        level = std::max(level, get_parsed_grp_info(cmop, g));
    };
    for (const BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
        const BLOCK *bp = block_of(cmop, e);
        if (!bp) continue;
        take(bp->pb_groupno);
        if (bp->pb_classp) take(bp->pb_classp->class_groupno);
    }
    if (level >= 0) return level;
    return cmop->cmo_n_cdu_partial_groups == 0 ? 1 : 2;
}

int cm_addlinfo_tranche_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    switch (code) {
    case QELMADDLINFO_TR_PARSE_LEVEL:
        if (qelmp && qelmp->qelm_use_outsrc) {
            infop->retval_int = 0;
            return 0;
        }
        break;
    case QELMADDLINFO_TR_INDEX_DEPENDENCIES:
        if (cm_addlinfo_fail_inputs(cmop, infop, 1 | 4)) return 1;
        break;
    case QELMADDLINFO_TR_PAYRULE_SCHEDULES:
        if (cm_addlinfo_fail_inputs(cmop, infop, 63)) return 1;
        break;
    case QELMADDLINFO_MAKE_WHOLE_AMTS: return make_whole_amts(cmop, infop, addl_info_no);
    case QELMADDLINFO_SCHEDULE_NAMES: return schedule_names(cmop, infop);
    case QELMADDLINFO_TR_REPORTED_INTPMT:
    case QELMADDLINFO_TR_REPORTED_PRINPMT:
    case QELMADDLINFO_TR_REPORTED_VALUES:
    case QELMADDLINFO_TR_PREV_REPORTED_VALUES:
    case QELMADDLINFO_TR_ISSUE_RATINGS:
    case QELMADDLINFO_TR_LATEST_RATINGS:
    case QELMADDLINFO_TR_ALT_CUSIPS:
    case QELMADDLINFO_TR_CINS:
    case QELMADDLINFO_TR_ISINS:
    case QELMADDLINFO_TR_COMMENT:
    case QELMADDLINFO_TR_RATING_WATCH:
    case QELMADDLINFO_TR_CURRENCY:
    case QELMADDLINFO_TR_RELEASE_DATE:
    case QELMADDLINFO_TR_LEGAL_MATURITY:
    case QELMADDLINFO_TR_PAYMENT_DATE:
    case QELMADDLINFO_TR_PAID_DOWN_REPORT:
    case QELMADDLINFO_TR_REPORTED_PAID_DOWN:
    case QELMADDLINFO_TR_CAN_PIK:
    case QELMADDLINFO_TR_HAS_RULE_MARKED_BLOCK:
    case QELMADDLINFO_TR_HAS_UPDATE_HISTORY:
    case QELMADDLINFO_TR_FULLY_INSURED:
    case QELMADDLINFO_TR_COLLAT_AGENCY:
    case QELMADDLINFO_TR_COLLAT_CFTYPE:
    case QELMADDLINFO_SET_TR_TAX_ISSUE_PRICE100:
    case QELMADDLINFO_SET_TR_TAX_ISSUE_YIELD: break;
    default: return -1;
    }
    TRANCHE *trp = cm_addlinfo_tranche(cmop, infop, addl_info_no);
    if (!trp) return 1;
    switch (code) {
    case QELMADDLINFO_TR_REPORTED_INTPMT: infop->retval_dbl = trp->t_reported[TREP_INTPMT]; return 0;
    case QELMADDLINFO_TR_REPORTED_PRINPMT: infop->retval_dbl = trp->t_reported[TREP_PRINPMT]; return 0;
    case QELMADDLINFO_TR_REPORTED_VALUES: return reported_values(cmop, infop, trp->t_reported);
    case QELMADDLINFO_TR_PREV_REPORTED_VALUES: return reported_values(cmop, infop, trp->t_prev_reported);
    case QELMADDLINFO_TR_ISSUE_RATINGS: return ratings(cmop, infop, trp, false);
    case QELMADDLINFO_TR_LATEST_RATINGS: return ratings(cmop, infop, trp, true);
    case QELMADDLINFO_TR_ALT_CUSIPS: return identifiers(cmop, infop, trp->t_alt_cusips, trp->t_n_alt_cusips);
    case QELMADDLINFO_TR_CINS: return identifiers(cmop, infop, trp->t_cinss, trp->t_n_cinss);
    case QELMADDLINFO_TR_ISINS: return identifiers(cmop, infop, trp->t_isins, trp->t_n_isins);
    case QELMADDLINFO_TR_COMMENT:
        if (trp->t_comment) cm_addlinfo_str(cmop, infop, trp->t_comment);
        return 0;
    case QELMADDLINFO_TR_RATING_WATCH: infop->retval_ptr = trp->t_rating_watches; return 0;
    case QELMADDLINFO_TR_CURRENCY: return tranche_currency(cmop, infop, trp);
    case QELMADDLINFO_TR_RELEASE_DATE:
        /* A release mark of 2: the date was taken over from the tranches
        ** of the tranche's class. */
        infop->retval_long = trp->t_release_date;
        infop->retval_int = trp->t_unreleased == 2 ? 1 : 0;
        return 0;
    case QELMADDLINFO_TR_LEGAL_MATURITY: return legal_maturity(cmop, infop, trp);
    case QELMADDLINFO_TR_PAYMENT_DATE: infop->retval_long = cm_tr_coupdate(cmop, trp->t_trancheno, infop->inpval_int, 1); return 0;
    case QELMADDLINFO_TR_PAID_DOWN_REPORT: {
        const int state = cm_tr_paid_down_with_bal_report(cmop, trp);
        infop->retval_int = state == 2 ? 1 : state == 3 ? 2 : 0;
        return 0;
    }
    case QELMADDLINFO_TR_REPORTED_PAID_DOWN: infop->retval_int = trp->t_cdu_paiddown ? 1 : 0; return 0;
    case QELMADDLINFO_TR_CAN_PIK: infop->retval_int = cm_tranche_can_pik(cmop, trp) ? 1 : 0; return 0;
    case QELMADDLINFO_TR_HAS_UPDATE_HISTORY: return has_update_history(cmop, infop, trp);
    case QELMADDLINFO_TR_HAS_RULE_MARKED_BLOCK:
        /* A block's rule mark is only ever raised: any level above 0 counts. */
        infop->retval_int = 0;
        for (const BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
            const BLOCK *bp = block_of(cmop, e);
            if (bp && bp->pb_rule_level > 0) infop->retval_int = 1;
        }
        return 0;
    case QELMADDLINFO_TR_FULLY_INSURED: return fully_insured(cmop, infop, trp);
    case QELMADDLINFO_TR_COLLAT_AGENCY:
    case QELMADDLINFO_TR_COLLAT_CFTYPE:
        cmop->cmo_collat_type_groupno = -1;
        cmop->cmo_collat_type_trancheno = trp->t_trancheno;
        cmop->cmo_collat_type_code = code;
        infop->retval_int = cmoi_collat_agency_or_cftype(cmop);
        return 0;
    case QELMADDLINFO_TR_PARSE_LEVEL: infop->retval_int = cm_get_parsed_tranche_info(cmop, trp->t_trancheno); return 0;
    case QELMADDLINFO_TR_INDEX_DEPENDENCIES: return index_dependencies(cmop, infop, trp);
    case QELMADDLINFO_TR_PAYRULE_SCHEDULES: return payrule_schedules(cmop, infop, trp);
    case QELMADDLINFO_SET_TR_TAX_ISSUE_PRICE100:
    case QELMADDLINFO_SET_TR_TAX_ISSUE_YIELD: return set_tax_issue(cmop, infop, trp, code);
    default: return -1;
    }
}
