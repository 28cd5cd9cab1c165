/*
** Two pieces of a pool line that need arithmetic: a loan's month counts
** moved forward by the months a forecast update file lies beyond the
** deal's latest update, and the loan's amortisation (and interest)
** schedule written as dated amounts that add up to its balance.
*/
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/cduwrite/qelmwcdu.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "sys/commutil_str.h"
#include "sys/porttext_path.h"

namespace {

enum { CATEGORY_CASH = 9, CATEGORY_TERMLOAN = 11, GTPM_PREFUND = 4 };

void emit(QELM *qelmp, FILE *fp, std::string *textp, const char *text)
{
    if (fp) norvasys_fm_printf(fp, nullptr, text, &qelmp->qelm_cmop->cmo_sys, nullptr);
    if (textp) textp->append(text);
}

bool prefunding(const POOL_INFO *pip) { return pip->pi_gtpm_type == GTPM_PREFUND; }

/* An amount of the schedule scaled to the balance, in whole cents. */
double cents(double c, double a) { return std::trunc(c * a * 100.0 + 0.5) / 100.0; }

/* Takes a prefunding loan's shift back and clears its prefunding months
** for the time the schedule is written, and sets the deal's latest update
** date to the month being written; puts all back on every way out, a
** raised date conversion included. */
class ScheduleState {
public:
    ScheduleState(QELM *qelmp, POOL_INFO *pip) : cmop_(qelmp->qelm_cmop), pip_(pip)
    {
        if (prefunding(pip) && pip->pi_servp) {
            cm_adjust_pi_for_prefund(cmop_, pip, 1);
            prefund_nmos_ = pip->pi_servp->cmpiserv_prefund_nmos;
            pip->pi_servp->cmpiserv_prefund_nmos = 0;
            prefund_undone_ = true;
        }
    }
    void set_update_date(int64_t date)
    {
        saved_date_ = cmop_->cmo_latest_cdu_date;
        cmop_->cmo_latest_cdu_date = date;
        date_set_ = true;
    }
    ~ScheduleState()
    {
        if (date_set_) cmop_->cmo_latest_cdu_date = saved_date_;
        if (prefund_undone_) {
            pip_->pi_servp->cmpiserv_prefund_nmos = prefund_nmos_;
            cm_adjust_pi_for_prefund(cmop_, pip_, 0);
        }
    }
    ScheduleState(const ScheduleState &) = delete;
    ScheduleState &operator=(const ScheduleState &) = delete;

private:
    CMO *cmop_;
    POOL_INFO *pip_;
    int32_t prefund_nmos_ = 0;
    bool prefund_undone_ = false;
    int64_t saved_date_ = 0;
    bool date_set_ = false;
};

} // namespace

int qelm_adjust_pi_for_wrcollat_offset(QELM *qelmp, POOL_INFO *pip, int value, int direction, int step)
{
    int32_t o = qelmp->qelm_collat_write_offset;
    if (o <= 0) return value;
    if (prefunding(pip) && pip->pi_servp) {
        const int32_t p = pip->pi_servp->cmpiserv_prefund_nmos;
        if (p > 0) o = o > p ? o - p : 0;
    }
    int32_t result;
    if (direction) {
        if (step > 0) {
            const int32_t k = o < value ? 0 : ((o - value) / step + 1) * step;
            result = value - o + k;
        } else {
            result = value - o;
        }
        if (result < 0) result = 0;
    } else {
        result = std::min<int32_t>(value + o, pip->pi_origterm);
    }
    return result;
}

void qelm_write_1pool_amort_sched(QELM *qelmp, POOL_INFO *pip, FILE *fp, std::string *textp)
{
    CMO *cmop = qelmp->qelm_cmop;
    CMO_PISERV_INFO *sp = pip->pi_servp;
    if (!sp || !sp->cmpiserv_amort_sched) return;
    ScheduleState state(qelmp, pip);

    int32_t r = 1;
    const int32_t f = sp->cmpiserv_freq_mos;
    if (f > 0) {
        r = qelm_adjust_pi_for_wrcollat_offset(qelmp, pip, pip->pi_remterm, 1, 0) % f;
        if (r == 0) r = f;
    }
    if (pip->pi_category == CATEGORY_TERMLOAN) r = 1;
    /* An unset age (-999) would start before the schedule: the schedule's
    ** first entry is month 1. */
    const int32_t s = std::max<int32_t>(r + qelm_adjust_pi_for_wrcollat_offset(qelmp, pip, pip->pi_wala, 0, 0), 1);

    const double *amort = sp->cmpiserv_amort_sched;
    const int32_t L = sp->cmpiserv_amort_sched_n;
    const AMORT_INFO *ai = sp->cmpiserv_amortinfop;
    const double *interest = ai ? ai->amort_int_sched : nullptr;
    const int32_t Li = interest ? ai->amort_int_sched_n : 0;
    double T = 0.0;
    int32_t e = s;
    bool has_interest = false;
    if (s <= L) {
        for (int32_t i = s; i <= L; i++) {
            T += amort[i];
            if (amort[i] != 0.0) e = i;
            if (i <= Li && interest[i] != 0.0) has_interest = true;
        }
    }

    double B;
    if (qelmp->qelm_collat_write_offset != 0)
        B = pip->pi_curbal;
    else if (pip->pi_origbal == 0.0 && pip->pi_category != CATEGORY_CASH)
        B = pip->pi_factors[0];
    else
        B = pip->pi_origbal * pip->pi_factors[0];
    const double c = T > 0.0 ? B / T : 1.0;

    if (cmop->cmo_closing_sched_case_12) state.set_update_date(qelm_YyyyMmDd_conv_from_yymm(qelmp->qelm_cdu_yymm));

    emit(qelmp, fp, textp, "\nSCHEDULE AMORT\n");
    bool sent = false;
    if (s <= L) {
        double S = 0.0;
        for (int32_t i = s; i <= e; i++) {
            if (amort[i] == 0.0) continue;
            const int64_t date = cm_loan_date_convert(cmop, pip, 0, i, 0, 0, 1, 0);
            double amount = cents(c, amort[i]);
            S += amount;
            if (i == e) amount = B - S + amount;
            emit(qelmp, fp, textp, str_printf(" %ld %.2f\n", (long)date, amount).c_str());
            sent = true;
        }
    }
    if (!sent) emit(qelmp, fp, textp, str_printf(" %.2f\n", B).c_str());
    emit(qelmp, fp, textp, "!");
    if (has_interest) {
        emit(qelmp, fp, textp, "\nSCHEDULE INTEREST\n");
        for (int32_t i = s; i <= std::min(e, Li); i++) {
            if (interest[i] == 0.0) continue;
            const int64_t date = cm_loan_date_convert(cmop, pip, 0, i, 0, 0, 1, 0);
            emit(qelmp, fp, textp, str_printf(" %ld %.2f\n", (long)date, cents(c, interest[i])).c_str());
        }
        emit(qelmp, fp, textp, "!");
    }
}
