/*
** A loan's original and remaining terms, its payment frequency and next
** payment, the alignment of its terms with a required next-payment month,
** and the deal age that prefunding counts from.
*/
#include "engine/collat/loanterms/cmopiserv.h"

#include <algorithm>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/lang/cmopars.h"
#include "engine/collat/loanterms/cmopiserv_int.h"
#include "engine/load/cmorecords.h"
#include "sys/compdate.h"

namespace {

/* Loan-date modes of the two term readers. */
enum { MODE_MATURITY = 5, MODE_ORIGTERM = 7 };

/* A term in months: m <= 0 written as a date later than the as-of date of
** a USER# deal counts 1. */
int32_t user_deal_floor(CMO *cmop, int32_t m, int64_t date)
{
    if (cmop->cmo_user_instr_line && date && m <= 0 && date > cmop->cmo_asof_date) return 1;
    return m;
}

/* A negative term is reported (name: the message's word) and taken as 0;
** without checking (level 0) a negative remaining term, which no loan can
** pay down over, is refused. */
[[gnu::cold, gnu::noinline]] int32_t negative_term(CMO *cmop, POOL_INFO *pip, int32_t m, const char *name, bool refuse)
{
    const std::string msg =
        cmopars_fmt("For deal %.200s loan %s has negative %s %d", cm_deal_name(cmop), cm_pip_name(pip), name, m);
    if (refuse) cmopars_graded_or_refused(cmop, CM_ERRLEVEL_SERIOUS, msg.c_str());
    else if (cmopars_errlevel(cmop) > 0) cm_piterm_raise(cmop, CM_ERRLEVEL_SERIOUS, msg);
    return 0;
}

inline int32_t not_negative(CMO *cmop, POOL_INFO *pip, int32_t m, const char *name, bool refuse = false)
{
    return m >= 0 ? m : negative_term(cmop, pip, m, name, refuse);
}

/* Stores an unset term as 0 before it is shifted. */
int32_t &unset_as_zero(int32_t &field)
{
    if (field == PI_NOT_SET_INT) field = 0;
    return field;
}

} // namespace

/* ---- Term readers ---- */

int32_t cm_pars_loan_months(CMO *cmop, POOL_INFO *pip, int mode, int64_t *datep)
{
    return pars_int_or_loan_date(cmop, pip, mode, datep);
}

void cm_pars_origterm(CMO *cmop, POOL_INFO *pip, int64_t *datep, int level)
{
    int64_t date = 0;
    int32_t m = cm_pars_loan_months(cmop, pip, MODE_ORIGTERM, &date);
    if (datep) *datep = date;
    m = not_negative(cmop, pip, user_deal_floor(cmop, m, date), "origterm");
    cm_set_loan_term(cmop, pip->pi_origterm, m, (int32_t)PI_NOT_SET_INT, level, "ORIGTERM");
}

void cm_pars_remterm(CMO *cmop, POOL_INFO *pip, POOL_INFO *secondp, int64_t *datep, int level)
{
    int64_t date = 0;
    int32_t m = cm_pars_loan_months(cmop, pip, MODE_MATURITY, &date);
    if (date) {
        m = user_deal_floor(cmop, m, date);
        CMO_PISERV_INFO *sp = cm_pip_servp(cmop, pip);
        sp->cmpiserv_flags |= PISERV_REMTERM_AS_DATE;
        sp->cmpiserv_maturity_date = date;
    }
    if (datep) *datep = date;
    const bool negative = m < 0; /* reported as such; the host went on with 0 */
    m = not_negative(cmop, pip, m, "remterm", true);
    /* A loan with a balance and no month left to pay it: no run can
    ** project it (it would run for no month and report that as done). */
    if (m == 0 && !negative && pip->pi_factors[0] >= 0.00005 && !cmop->cmo_parent_cmop)
        cmopars_graded_or_refused(cmop, CM_ERRLEVEL_MODERATE,
                                  cmopars_fmt("Loan %s has zero remterm and non-zero factor %f", cm_pip_name(pip),
                                              pip->pi_factors[0])
                                      .c_str());
    if (pip->pi_remterm != PI_NOT_SET_INT && pip->pi_remterm == m) {
        if (secondp) secondp->pi_remterm = m;
        return;
    }
    cm_set_loan_term(cmop, pip->pi_remterm, m, (int32_t)PI_NOT_SET_INT, level, "REMTERM/MATURITY");
    if (secondp) secondp->pi_remterm = m;
}

/* ---- Frequency and next payment ---- */

int cm_pi_freqmos(CMO *cmop, POOL_INFO *pip, void *blockp)
{
    const MB *mbp = (const MB *)blockp;
    const int per = mbp ? mbp->mb_curper + mbp->mb_age_offset - mbp->mb_per_offset : pip->pi_wala_raw;
    CMO_PISERV_INFO *sp = cmo_current_pi_stage_cmpiservp(cmop, pip, per);
    if (!sp) sp = cm_pip_servp(cmop, pip);
    /* A record never holds fewer than one payment a year (the readers keep
    ** 1 .. 12); one that does counts as monthly rather than dividing by 0. */
    const int pmts = sp->cmpiserv_pmts_per_year >= 1 ? sp->cmpiserv_pmts_per_year : 12;
    const int f = 12 / pmts;
    const bool own = sp == pip->pi_servp;
    if (!own || sp->cmpiserv_freq_mos == 0) {
        sp->cmpiserv_freq_mos = (unsigned char)f;
    } else if (sp->cmpiserv_freq_mos != f) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "FREQ too late", "", "");
    }
    if (f > cmop->cmo_max_freq_mos) cmop->cmo_max_freq_mos = (unsigned char)f;
    return f;
}

int cm_pi_nextpay(CMO *cmop, POOL_INFO *pip, void *blockp)
{
    const MB *mbp = (const MB *)blockp;
    const int f = cm_pi_freqmos(cmop, pip, blockp);
    /* f is 0 only for more than 12 payments a year: every month pays. */
    if (f <= 1) return 1;
    const int r = mbp ? mbp->mb_maturity_per - mbp->mb_curper
                      : pip->pi_remterm + (pip->pi_servp ? pip->pi_servp->cmpiserv_prefund_nmos : 0);
    const int n = r % f;
    return n == 0 ? f : n;
}

void cmo_adjust_remterm_by_nextpay(CMO *cmop, POOL_INFO *pip, MB *mbp, int target, int freq, int keep_balloon)
{
    const int f = freq;
    if (f <= 0) return;
    int t = target;
    while (t > f) t -= f;
    while (t < 1) t += f;
    /* A block takes back an earlier extension first. */
    AMORT_INFO *amortp = pip->pi_servp ? pip->pi_servp->cmpiserv_amortinfop : nullptr;
    if (mbp && amortp && amortp->amort_nextpay_ext > 0)
        mbp->mb_maturity_per = (int16_t)(mbp->mb_maturity_per - amortp->amort_nextpay_ext);
    const int n = cm_pi_nextpay(cmop, pip, mbp);
    if (t == n) return;
    int d = t - n;
    if (d < 0) d += f;
    if (mbp) {
        if (mbp->mb_saved_maturity_per == 0) mbp->mb_saved_maturity_per = mbp->mb_maturity_per;
        mbp->mb_maturity_per = (int16_t)(mbp->mb_maturity_per + d);
        return;
    }
    if ((pip->pi_balloon == PI_NOT_SET_INT || pip->pi_balloon == 0) && !keep_balloon) {
        pip->pi_balloon = unset_as_zero(pip->pi_remterm) + unset_as_zero(pip->pi_wala);
        pip->pi_balloon_sched = 5;
    }
    if (!keep_balloon && pip->pi_servp && (pip->pi_servp->cmpiserv_flags & PISERV_NEXTPAY_EXT)) {
        CMO_PISERV_INFO *sp = cm_pip_servp(cmop, pip);
        cm_pars_make_amortinfop(cmop, sp)->amort_nextpay_ext = d;
    }
    unset_as_zero(pip->pi_remterm) += d;
    unset_as_zero(pip->pi_bv_remterm) += d;
    unset_as_zero(pip->pi_origterm) += d;
    cmop->cmo_max_remterm = std::max({cmop->cmo_max_remterm, pip->pi_remterm, pip->pi_bv_remterm});
    cmop->cmo_max_origterm = std::max(cmop->cmo_max_origterm, pip->pi_origterm);
}

/* ---- Deal age and prefund pre-existence ---- */

int cm_collat_deal_age(CMO *cmop)
{
    if (cmop->cmo_pars_status.cmo_pars_state == CMO_PARS_CDI || cmop->cmo_user_instr_line) return 0;
    return (int)modiff_yyyymmdd(cmop->cmo_latest_cdu_date, cmop->cmo_issue_cdu_date);
}

void cm_adjust_gtpm_term(CMO *cmop, POOL_INFO *pip)
{
    if (pip->pi_gtpm_type != 4) return;
    const int prefund = pip->pi_servp ? pip->pi_servp->cmpiserv_prefund_nmos : 0;
    pip->pi_gtpm_term = cm_pi_prefund_nmos_pre_exist(cmop, pip, cm_collat_deal_age(cmop) + prefund);
}
