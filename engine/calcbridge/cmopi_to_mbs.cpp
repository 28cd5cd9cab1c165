/*
** Pool to calculator conversion: a pool's terms, balances and rates into
** its calculator block.
**
** Built this far: pools with or without a servicing record (its payments
** a year, its amortisation schedule for SCHEDULE and PMT_SCHEDULE, the
** AMORT terms' payment interval and post-IO payment, its day count for the
** pay-down check; a student-loan record, which the step callback
** projects); their own amortisation (REGULAR, MINPMT, NONE,
** LEVEL_PRINC, FULLY_AM, CONSTANT_PMT, ZEROPMT, SCHEDULE and PMT_SCHEDULE,
** the latter on the record's schedule or on a deal schedule aligned once
** before the run; a loan whose schedule follows its line amortises on
** it), the run's forced FULLY_AM (9), NONE (2) and
** interest-only-to-the-result-periods (97), BALLOON IO, graduated and
** tiered payments and prefunded loans (their prefunding months are the
** calculator's forward periods, with the prefunding coupon and the run's
** prefunding switches), the run's prepayment speed with its
** curve (a group's PPC curve, HPC, HDC, FNMPS); the loss type and
** prepayment method are left as the run's scenario set them. ARM terms are
** the callers' next step (engine/calcbridge/cmopi_to_mbs_arm.cpp). A bond
** pays at its bond's frequency, a swap leg neither prepays nor defaults;
** DEFERINT terms, DEFAULT_LOCKOUT_WHEN and servicing-fee and gross-rate
** formulas reach the block (the formulas through the step callback). A
** MIXED loan pays by its amortisation vector, any other loan's vector is
** its INTEREST schedule; a CONSTANT_PMT loan pays its AMORT terms'
** constant payment, and their IO amount never amortises. PIK terms give
** the block their start balance and make the loan pay in kind; a pool that needs the per-loan step callback (a reverse mortgage among
** them) gets it, other blocks get
** no callback and keep the deal as their first user argument all the same.
*/
#include "engine/runtime/cmospeed_codes.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/calcbridge/cmopi_to_mbs_ppc.h"
#include "engine/lang/cmopars.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/records/tranches/cmotranche.h"
#include "sys/commutil_mem.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_proj_hooks.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/qelm_types.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmodskio_rec.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/runtime/cmoutil.h"
#include "sys/compdate.h"

namespace {

int term_or_0(int32_t &term)
{
    if (term == PI_NOT_SET_INT) term = 0;
    return term;
}


/* The pool category of revenue streams (REVENUE). */
constexpr int kCategoryRevenue = 14;

/* Special payment kinds of a pool. */
enum { SPECIAL_GPM = 1, SPECIAL_TPM = 2, SPECIAL_PREFUND = 4 };

/* A positive no-amortisation count defers the first amortising month. */
void defer(const POOL_INFO *pip, MB *mbp)
{
    if (pip->pi_noamort_mos > 0) mbp->mb_amort_start_age = (int16_t)(pip->pi_noamort_mos + 1);
}

/* The pool's amortisation type as the calculator takes it: a loan whose
** schedule follows its line ("AMORT SCHEDULE;") amortises on that
** schedule whatever its stored type (a MIXED one on its vector too). */
int amort_type_of(const POOL_INFO *pip)
{
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    if (sp && (sp->cmpiserv_flags & PISERV_SCHED_FOLLOWS)) return AMORT_SCHEDULE;
    return pip->pi_amort_type;
}

/* The calculator's amortisation method from the pool's own type. A loan
** whose schedule follows and whose stored type is NONE starts amortising
** on it after its no-amortisation months (never without them). A MIXED
** loan pays by its amortisation vector (taken in amort_vector) after its
** leading interest-only months. A CONSTANT_PMT loan with AMORT terms pays
** their constant payment; the calculator's negative-amortisation switch
** carries the payment's mode, forced (above 99) so that a rate stage
** keeps it: 100 NO_NEGAM, 101 the shortfall is added to the balance.
** Returns whether the loan is MIXED. */
bool set_own_amortisation(const POOL_INFO *pip, const AMORT_INFO *mp, MB *mbp)
{
    if (amort_type_of(pip) != pip->pi_amort_type && pip->pi_amort_type == AMORT_NONE)
        mbp->mb_amort_start_age = (int16_t)(pip->pi_noamort_mos > 0 ? pip->pi_noamort_mos + 1 : 9999);
    bool mixed = false;
    switch (amort_type_of(pip)) {
    case AMORT_REGULAR:
    case AMORT_MINPMT: defer(pip, mbp); break;
    case AMORT_NONE: mbp->mb_amort_start_age = (int16_t)(pip->pi_noamort_mos > 0 ? pip->pi_noamort_mos + 1 : 9999); break;
    case AMORT_SCHEDULE: mbp->mb_amort_type = pip->pi_category == PI_CATEGORY_TERMLOAN ? 16 : 5; break;
    case AMORT_PMT_SCHEDULE: mbp->mb_amort_type = 9; break;
    case AMORT_LEVEL_PRINC: mbp->mb_amort_type = 10, defer(pip, mbp); break;
    case AMORT_FULLY_AM: mbp->mb_amort_type = 13, defer(pip, mbp); break;
    case AMORT_CONSTANT_PMT:
        mbp->mb_amort_type = 15, defer(pip, mbp);
        if (mp) {
            mbp->mb_init_pmt = mp->amort_const_pmt;
            mbp->mb_negam = (unsigned char)(mp->amort_const_no_negam ? 100 : 101);
        }
        break;
    case AMORT_ZEROPMT: mbp->mb_amort_type = 18, defer(pip, mbp); break;
    case AMORT_MIXED: mixed = true, defer(pip, mbp); break;
    default: break; /* xxRULE78, FORMULA, CONTR_CF, PCT_PER_ANNUM: level pay */
    }
    /* A MIXED loan whose schedule follows its line amortises on that
    ** schedule and its vector both. */
    if (pip->pi_amort_type == AMORT_MIXED && amort_type_of(pip) != AMORT_MIXED) mixed = true, defer(pip, mbp);
    return mixed;
}

/* The servicing record's amortisation vector. A MIXED loan's holds its
** stage codes by loan month (index 1 the first month): the calculator's
** payment-code schedule, read by loan age; only a loan whose own
** amortisation made it MIXED takes it (a forced amortisation does not).
** Any other loan's holds its INTEREST schedule, interest amounts by loan
** age: the calculator's interest by schedule. The block keeps nothing of
** an earlier conversion. */
void amort_vector(const POOL_INFO *pip, const CMO_PISERV_INFO *sp, bool mixed, MB *mbp)
{
    mbp->mb_vsched_cf = nullptr;
    mbp->mb_n_sched_cf = 0;
    mbp->mb_sched_cf_end = 0;
    mbp->mb_sched_kind = 0;
    if (!sp || sp->cmpiserv_amort_mix_n <= 0 || !sp->cmpiserv_amort_mix) return;
    if (pip->pi_amort_type == AMORT_MIXED && !mixed) return;
    mbp->mb_vsched_cf = sp->cmpiserv_amort_mix;
    mbp->mb_n_sched_cf = (int16_t)std::min(sp->cmpiserv_amort_mix_n, (int32_t)INT16_MAX);
    mbp->mb_sched_kind = (unsigned char)(mixed ? 1 : 0);
}

/* Advances a schedule by d entries: its view starts d entries later and
** is d entries shorter; a schedule that ends before gives none. */
template <class C> void advance_schedule(double *&vp, C &n, int d)
{
    if (!vp || n <= 0 || d <= 0) return;
    if (d >= n) {
        vp = nullptr;
        n = 0;
        return;
    }
    vp += d;
    n = (C)(n - d);
}

/* A rate of the prefunding period: a value not above 1e-12 (the mark of a
** coupon given net of servicing) stands for 0. */
double prefund_rate(double v) { return v > 1e-12 ? v : 0.0; }

/* Graduated and tiered payments, and prefunded loans. A prefunded loan's
** ages move back by its months before it exists; while its prefunding
** months run (the calculator's forward periods) it neither amortises nor,
** unless the run's switches say so, prepays or defaults, and it earns the
** prefunding coupon when one was given. Its schedules then start as many
** entries later as the deal has aged beyond the loan. Returns that shift
** (0 for other loans); the callback is asked for when the prefunding
** period keeps no interest or has a coupon of its own. */
int special_payment(CMO *cmop, const POOL_INFO *pip, const CMO_PISERV_INFO *sp, MB *mbp, int *needp)
{
    mbp->mb_gpm_type = 0;
    mbp->mb_gpm_nper = 0;
    mbp->mb_gpm_rate = 0;
    mbp->mb_gpm_coupon = 0;
    mbp->mb_fwd_nper = 0;
    switch (pip->pi_gtpm_type) {
    case SPECIAL_GPM:
        mbp->mb_gpm_type = 1;
        mbp->mb_gpm_nper = (int16_t)pip->pi_gtpm_term;
        mbp->mb_gpm_rate = pip->pi_gtpm_param3;
        return 0;
    case SPECIAL_TPM:
        mbp->mb_gpm_type = 2;
        mbp->mb_gpm_nper = (int16_t)pip->pi_gtpm_term;
        mbp->mb_gpm_rate = pip->pi_gtpm_param3;
        mbp->mb_gpm_coupon = pip->pi_gtpm_init_coup;
        return 0;
    case SPECIAL_PREFUND: break;
    default: return 0;
    }
    const int term = pip->pi_gtpm_term == PI_NOT_SET_INT ? 0 : pip->pi_gtpm_term;
    const int months = sp ? std::max(0, (int)sp->cmpiserv_prefund_nmos) : 0;
    if (months == 0) {
        /* No prefunding months left: only the ages move back. */
        if (mbp->mb_wala != CMBS_AGE_NOT_SET) mbp->mb_wala = (int16_t)std::max(0, mbp->mb_wala - term);
        if (mbp->mb_prep_age != CMBS_AGE_NOT_SET) mbp->mb_prep_age = (int16_t)(mbp->mb_prep_age - term);
        return 0;
    }
    /* The stated age goes negative by the months the loan waits, so that
    ** its seasoning starts with its first payment. */
    const int age = mbp->mb_wala == CMBS_AGE_NOT_SET ? 0 : mbp->mb_wala;
    const int stated = mbp->mb_prep_age == CMBS_AGE_NOT_SET ? age : mbp->mb_prep_age;
    mbp->mb_wala = (int16_t)std::max(0, age - term);
    mbp->mb_prep_age = (int16_t)(stated - term);
    mbp->mb_gpm_type = SPECIAL_PREFUND;
    mbp->mb_fwd_nper = (int16_t)std::min(months, (int)INT16_MAX);
    if (!cmop->cmo_prefund_loan_payint) *needp = 1;
    if (pip->pi_gtpm_init_coup > 0) {
        mbp->mb_net_coupon = prefund_rate(pip->pi_gtpm_init_coup);
        if (pip->pi_gtpm_param3 > 0) mbp->mb_serv_fee = prefund_rate(pip->pi_gtpm_param3);
        *needp = 1;
        mbp->mb_rate_vects = 1;
    }
    const int shift = cm_collat_deal_age(cmop) - mbp->mb_wala;
    if (shift <= 0 || term <= 0) return 0;
    advance_schedule(mbp->mb_vamort_sched, mbp->mb_n_amort_sched, shift);
    if (mbp->mb_sched_kind != 1) advance_schedule(mbp->mb_vsched_cf, mbp->mb_n_sched_cf, shift);
    return shift;
}

/* The block's PIK slot: the start balance of the servicing record's PIK
** terms. A block serves one pool after another, so a pool without PIK
** terms leaves it at 0 rather than at the previous pool's value. A loan
** with PIK terms of its own pays in kind: the calculator capitalises the
** PIK interest of each period into its balance, at the fraction the step
** callback gives by the terms' rate (or rate formula), day count and
** business-day rule, so the callback is asked for. A pool backed by a
** child deal keeps the child's PIK balance as its start balance and takes
** its flows from the child: it does not pay in kind here. The stages, the
** TO_MATURITY term and the next-pay extension of AMORT terms are the
** parser's: they are in the pool's terms and in a MIXED loan's vector
** already; the IO formula was evaluated into the IO amount when it was
** read. A reverse mortgage is projected by the step callback, and a
** loan's asset cash-flow records are the collateral drivers'
** (cm_ccfno_to_ccfp): neither changes the block. */
void pik_terms(const POOL_INFO *pip, const CMO_PISERV_INFO *sp, MB *mbp, int *needp)
{
    const PI_PIK *pk = sp ? sp->cmpiserv_pikp : nullptr;
    mbp->mb_pik_start_bal = pk ? pk->pik_start_bal : 0.0;
    const bool child = pip->pi_cmop && (const void *)pip->pi_cmop != (const void *)pip->pi_pnum;
    mbp->mb_pik_on = (unsigned char)(pk && (sp->cmpiserv_flags & PISERV_PIK) && !child ? 1 : 0);
    if (mbp->mb_pik_on) *needp = 1;
}

/* SCHEDULE and PMT_SCHEDULE take the servicing record's amortisation
** schedule (indexed by loan age) when it has one. */
void servicing_schedule(const POOL_INFO *pip, const CMO_PISERV_INFO *sp, MB *mbp)
{
    if (!sp || sp->cmpiserv_amort_sched_n <= 0 || !sp->cmpiserv_amort_sched) return;
    if (amort_type_of(pip) != AMORT_SCHEDULE && amort_type_of(pip) != AMORT_PMT_SCHEDULE) return;
    mbp->mb_n_amort_sched = (int16_t)std::min(sp->cmpiserv_amort_sched_n, (int32_t)INT16_MAX);
    mbp->mb_vamort_sched = sp->cmpiserv_amort_sched;
}

/* The deal schedule a SCHEDULE or PMT_SCHEDULE pool amortises on: the
** number of its negative no-amortisation months, when the pool has no
** schedule of its own; 0 none. */
int deal_schedule_no(const POOL_INFO *pip)
{
    if (amort_type_of(pip) != AMORT_SCHEDULE && amort_type_of(pip) != AMORT_PMT_SCHEDULE) return 0;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    if (sp && sp->cmpiserv_amort_sched_n > 0 && sp->cmpiserv_amort_sched) return 0;
    const int n = pip->pi_noamort_mos;
    return n < 0 && n != PI_NOT_SET_INT ? -n : 0;
}

/* Months from the deal's issue date to the schedule's first date. */
int months_to_first_date(const CMO *cmop, const SCHED *schedp)
{
    return modiff_yyyymmdd(schedp->sched_vdates[0], cmop->cmo_issue_date);
}

/* The deal keeps a result store of the current scenario with periods in
** it. */
bool has_result_store(const CMO *cmop)
{
    const int i = cmop->cmo_dskio_ith_scenario;
    if (!cmop->cmo_v_scen_dskiop || i < 0 || i >= cmop->cmo_v_scen_dskio_cap) return false;
    const SCEN_DSKIO *sp = cmop->cmo_v_scen_dskiop[i];
    return sp && sp->sdsk_fmtp && sp->sdsk_fmtp->dfmt_last_period > 0;
}

/* The deal period the pools are projected from: the run's first period
** (the deal's current period when it is read; a finished run leaves the
** current period at its last). */
int run_first_period(const CMO *cmop) { return cmop->cmo_first_curper > 0 ? cmop->cmo_first_curper : 1; }

bool in_cashflow_worker(CMO *cmop)
{
    /* A pool worker's deal copy runs on another thread as well. */
    return (cm_thread_on(cmop) == CMOTH_CFRUN && cm_thread_get_cmoth_envp(cmop)) || cmop->cmo_poolworker_running;
}

/* The deferred-interest terms of a DEFERINT record, as the record holds
** them: its kind is the calculator's mode (2: deferred amounts accrue as
** interest), its months to the next repayment the period the payment is
** recomputed in, its SAC term the last loan age of the deferral, its
** current amount the deferred balance at the start (ROLL_FROM_ISSUE is
** resolved when the deal is read; what is left negative counts as 0), and
** its repayment fractions are read by loan age. */
void deferint_terms(const CMO_PISERV_INFO *sp, MB *mbp)
{
    mbp->mb_defint_mode = 0;
    mbp->mb_defint_repay_type = 0;
    mbp->mb_defint_recalc_per = 0;
    mbp->mb_defint_accrue = 0;
    mbp->mb_defint_end = 0;
    mbp->mb_defint_balance = 0;
    mbp->mb_defint_n_sched = 0;
    mbp->mb_defint_vsched = nullptr;
    const auto *d = sp ? static_cast<const PI_DEFERINT *>(sp->cmpiserv_deferintp) : nullptr;
    if (!d) return;
    mbp->mb_defint_mode = d->deferint_kind;
    mbp->mb_defint_repay_type = d->deferint_repay;
    mbp->mb_defint_recalc_per = d->deferint_next_repay;
    mbp->mb_defint_accrue = d->deferint_compound;
    mbp->mb_defint_end = d->deferint_sacterm;
    mbp->mb_defint_balance = d->deferint_curamt;
    if (d->deferint_fracs && d->deferint_n_fracs > 0) {
        mbp->mb_defint_n_sched = d->deferint_n_fracs;
        mbp->mb_defint_vsched = d->deferint_fracs;
    }
}

/* A bond pool pays at the bond's frequency, its first payment after the
** remaining term's odd months. */
void bond_frequency(CMO *cmop, const POOL_INFO *pip, int remterm, MB *mbp)
{
    const int freq = pip->pi_bondp->bd_freq;
    if (freq < 1) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "PI_TO_MBS: bond has 0 freq", "", "");
        return;
    }
    const int m = std::max(1, 12 / freq);
    mbp->mb_freq = (int16_t)freq;
    mbp->mb_months_to_pay = (int16_t)(remterm % m != 0 ? remterm % m : m);
}

} // namespace

void cm_align_deal_amort_sched(CMO *cmop, SCHED *schedp)
{
    if (!schedp || schedp->sched_nvals <= 0 || !schedp->sched_vdates || !schedp->sched_vvals) return;
    const int lead = months_to_first_date(cmop, schedp);
    if (lead <= 0) return;
    /* Dates one month apart before the first, amounts 0; a schedule that
    ** shared the previous one's lists gets lists of its own. */
    const int n = schedp->sched_nvals, m = n + lead;
    auto *dates = (long *)norvasys_sizemalloc_exact((int64_t)m * (int64_t)sizeof(long), &cmop->cmo_sys, nullptr);
    double *vals = nullptr;
    cm_run_trapped(
        cmop,
        [&] { vals = (double *)norvasys_sizemalloc_exact((int64_t)m * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr); },
        [&] { norvasys_free(dates, (int64_t)m * (int64_t)sizeof(long), &cmop->cmo_sys, nullptr); });
    if (!dates || !vals) {
        if (dates) norvasys_free(dates, (int64_t)m * (int64_t)sizeof(long), &cmop->cmo_sys, nullptr);
        if (vals) norvasys_free(vals, (int64_t)m * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Out of memory for a schedule", "", "");
        return;
    }
    for (int i = 0; i < lead; i++) {
        dates[i] = (long)addmo_yyyymmdd(schedp->sched_vdates[0], i - lead);
        vals[i] = 0.0;
    }
    memcpy(dates + lead, schedp->sched_vdates, (size_t)n * sizeof(long));
    memcpy(vals + lead, schedp->sched_vvals, (size_t)n * sizeof(double));
    if (!schedp->sched_is_ditto) {
        norvasys_free(schedp->sched_vdates, (int64_t)n * (int64_t)sizeof(long), &cmop->cmo_sys, nullptr);
        norvasys_free(schedp->sched_vvals, (int64_t)n * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
    }
    schedp->sched_vdates = dates;
    schedp->sched_vvals = vals;
    schedp->sched_nvals = m;
    schedp->sched_is_ditto = 0;
    schedp->sched_cursor = 0;
}

void cm_align_pool_amort_scheds(CMO *cmop)
{
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp)
        if (const int no = deal_schedule_no(pip)) cm_align_deal_amort_sched(cmop, cmo_schedno_p(cmop, no));
}

void cm_mb_amort_sched_from_sap(CMO *cmop, MB *mbp, SCHED *schedp, int offset)
{
    mbp->mb_vamort_sched = nullptr;
    mbp->mb_n_amort_sched = 0;
    if (!schedp || schedp->sched_nvals <= 0 || !schedp->sched_vdates || !schedp->sched_vvals) return;
    /* The schedule starts before or with the deal once aligned; only the
    ** deal's own thread may align it. */
    if (months_to_first_date(cmop, schedp) > 0) {
        if (in_cashflow_worker(cmop)) {
            char msg[96];
            snprintf(msg, sizeof msg, "Schedule # %d is not aligned with the deal before the run", schedp->sched_no);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        }
        cm_align_deal_amort_sched(cmop, schedp);
    }
    /* Block entry g (counted in loan ages) holds the first amount, g the
    ** months from issue to the first date plus the offset. The calculator
    ** reads the block by period, so the view starts s = age - g amounts
    ** in; the last amount falls at entry count - 1 + g. Counts that end
    ** before the block begins give no schedule. */
    const int g = months_to_first_date(cmop, schedp) + offset;
    const int age = mbp->mb_wala > 0 ? mbp->mb_wala : 0;
    const int s = age - g;
    const int n = schedp->sched_nvals - 1 - s;
    if (s < 0 || n <= 0) return; /* s < 0 cannot happen once aligned */
    mbp->mb_vamort_sched = schedp->sched_vvals + s;
    mbp->mb_n_amort_sched = (int16_t)std::min(n, (int)INT16_MAX);
    mbp->mb_sched_aligned = 1;
}

int cmo_pi_to_freq(CMO *cmop, POOL_INFO *pip, int remterm, int16_t *first_payp, int16_t *next_payp)
{
    if (first_payp) *first_payp = 0;
    if (next_payp) *next_payp = 0;
    /* The servicing record of the stage in force at the pool's age; without
    ** one (or without payments a year) a pool pays monthly. */
    const CMO_PISERV_INFO *sp =
        pip->pi_servp ? cmo_current_pi_stage_cmpiservp(cmop, pip, cm_cur_age_at_pars(cmop, pip)) : nullptr;
    if (!sp || sp->cmpiserv_pmts_per_year <= 0) return 12;
    const int ppy = sp->cmpiserv_pmts_per_year;
    const int m = std::max(1, 12 / ppy);
    const int first = remterm % m != 0 ? remterm % m : m;
    if (first_payp) *first_payp = (int16_t)first;
    /* FULL accrual: the first payment alone sets the calendar. */
    if (cmop->cmo_first_collat_accrual == 1) return ppy;
    if (next_payp) *next_payp = (int16_t)std::min(m - first + 1, (int)cmop->cmo_curper);
    return ppy;
}

static bool has_addl_formulas(const CMO_PISERV_INFO *sp)
{
    return sp && (sp->cmpiserv_expr_addl_pmt || sp->cmpiserv_expr_addl_balred);
}

/* The step callback's reasons that are the deal's or the run's, whatever
** the pool: each gives its code, or 0. */
static int deal_collat_need(const CMO *cmop, const QELM *qp)
{
    /* The deal's COLLAT #vars are accumulated loan by loan in the
    ** callback's steps. */
    if (cmop->cmo_has_collat_definevars) return 1;
    /* Prepayment penalties are modelled per period. */
    if (qp && qp->qelm_cfassum.cfa_include_prepaypenalty) return 3;
    /* Balloon extensions are decided per period. */
    if (qp && qp->qelm_cfassum.cfa_n_balloon_extensions > 0 &&
        qp->qelm_cfassum.cfa_vballoon_extensions[0].balloonext_nmonths > 0)
        return 3;
    /* Non-performing flags change a loan's status period by period. */
    if (qp && qp->qelm_cfassum.cfa_non_performing_n_flags > 0) return 4;
    return 0;
}

/* The run's collections of specially serviced loans, on a deal with a
** special-servicing fee or a pool with cash-flow schedules of its own. */
static int spserv_need(const CMO *cmop, const QELM *qp, const POOL_INFO *pip)
{
    if (!qp || qp->qelm_cfassum.cfa_spserv_collect_nfrac <= 0) return 0;
    if (cmop->cmo_special_servicing) return 11;
    return pip && pip->pi_servp && pip->pi_servp->cmpiserv_scen_cf_list ? 11 : 0;
}

/* The run's interest and cash reductions of a loan-level deal's loans,
** and its delinquency rates, are taken out of each period by the
** callback. */
static int deal_reduction_need(const CMO *cmop, const QELM *qp)
{
    if (!cmop->cmo_loan_adj_on) return 0;
    if (cmop->cmo_n_delinq_rates > 0) return 9;
    return qp && (qp->qelm_cfassum.cfa_int_reduce_nrate != 0 || qp->qelm_cfassum.cfa_cash_reduce_nfrac != 0) ? 9 : 0;
}

/* The run's cash-flow adjustments; a further loss and a forborne balance
** only where the deal carries its loans' losses. */
static int deal_cfadj_need(const CMO *cmop, const QELM *qp)
{
    if (qp)
        for (int k = 0; k < QELM_N_CFADJ; k++)
            if (qp->qelm_cfassum.cfa_v_cfadj[k].cfadj_nfrac > 0 &&
                (cmop->cmo_loan_adj_on || (k != QELMCFADJ_ADDL_LOSS && k != QELMCFADJ_ADDL_FORB)))
                return 16;
    return 0;
}

/* The deal's PrepayScript and the host's loan-governing hook run in the
** callback's steps. */
static int deal_hook_need(const CMO *cmop, const CMO *topp)
{
    if (cmop->cmo_prepay_scriptp || topp->cmo_prepay_scriptp) return 8;
    if (cmop->cmo_opinfo_govern_loancf_fcn || topp->cmo_opinfo_govern_loancf_fcn) return 9;
    return 0;
}

int cm_deal_needs_1per_fcn(CMO *cmop)
{
    const CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    const QELM *qp = topp->cmo_assoc_qelmp;
    if (const int k = deal_collat_need(cmop, qp)) return k;
    if (const int k = deal_reduction_need(cmop, qp)) return k;
    if (const int k = spserv_need(cmop, qp, nullptr)) return k;
    if (const int k = deal_cfadj_need(cmop, qp)) return k;
    return deal_hook_need(cmop, topp);
}

static bool pool_is_bare(const POOL_INFO *pip)
{
    return !pip->pi_loanattrp && !pip->pi_armp && !pip->pi_loanstatp && !pip->pi_servp &&
           pip->pi_category != kCategoryRevenue;
}

int cm_pool_needs_1per_fcn(CMO *cmop, const POOL_INFO *pip)
{
    /* A pool without loan terms of its own gives none of the pool's
    ** reasons: the deal's alone decide, first to last as below. */
    if (pool_is_bare(pip)) return cm_deal_needs_1per_fcn(cmop);
    const CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    const QELM *qp = topp->cmo_assoc_qelmp;
    if (const int k = deal_collat_need(cmop, qp)) return k;
    /* So are the loan's own, when the run applies contracted extensions. */
    if (qp && qp->qelm_cfassum.cfa_apply_contracted_balloon_extensions && pip->pi_loanattrp &&
        pip->pi_loanattrp->loanattr_n_balloon_ext > 0 && pip->pi_loanattrp->loanattr_balloon_ext &&
        pip->pi_loanattrp->loanattr_balloon_ext[0].balloonext_nmonths > 0)
        return 3;
    /* A loan that draws. */
    if (pip->pi_loanattrp && pip->pi_loanattrp->loanattr_draw_term > 0) return 5;
    /* A step-up list, or a later stage that starts after age 0. */
    for (const PI_ARM *ap = pip->pi_armp; ap; ap = ap->arm_next)
        if (ap->arm_stepupp || (ap != pip->pi_armp && ap->arm_start_month > 0)) return 6;
    /* A loan with a status list changes status by period. */
    if (pip->pi_loanstatp) return 7;
    if (const int k = deal_reduction_need(cmop, qp)) return k;
    /* ADDL_PMT and ADDL_BALRED formulas, of the pool or of a later stage,
    ** are evaluated in the callback's steps: without it they would never
    ** be paid. */
    if (has_addl_formulas(pip->pi_servp)) return 2;
    /* So are the loan's gross-rate and servicing-fee formulas, its payment
    ** (CURPMT) and amortisation (AMORT FORMULA) formulas, which the
    ** calculator refuses to pay without the callback, and its
    ** DEFAULT_LOCKOUT_WHEN. */
    if (const CMO_PISERV_INFO *fsp = pip->pi_servp;
        fsp && (fsp->piserv_expr_grossrate || fsp->cmpiserv_expr_servfee || fsp->cmpiserv_expr_default_lockout ||
                fsp->cmpiserv_expr_curpmt || fsp->cmpiserv_expr_amort))
        return 2;
    for (const PI_ARM *ap = pip->pi_armp; ap; ap = ap->arm_next)
        if (has_addl_formulas(ap->arm_servp)) return 2;
    /* An arrearage receivable is collected by the callback's steps. */
    if (pip->pi_servp && pip->pi_servp->cmpiserv_arrearagep) return 14;
    /* So is a coupon that resets on a day of month other than the pay day,
    ** and the interval interest of a loan paying less often than monthly
    ** on business days. */
    if (const LOANATTR *la = pip->pi_loanattrp; la && la->loanattr_int_reset_day > 0 &&
                                               la->loanattr_int_reset_day != (la->loanattr_pay_day > 0 ? la->loanattr_pay_day : 1))
        return 4;
    if (const CMO_PISERV_INFO *bsp = pip->pi_servp; bsp && bsp->cmpiserv_pmts_per_year > 0 &&
                                                    bsp->cmpiserv_pmts_per_year < 12 && bsp->cmpiserv_bday_pay &&
                                                    bsp->cmpiserv_bday_pay->bday_method > 0)
        return 4;
    /* A reverse-mortgage line finances its premium and fees, draws and is
    ** put to its insurer in the callback's steps. */
    if (pip->pi_servp && pip->pi_servp->cmpiserv_rmlp) return 15;
    if (const int k = spserv_need(cmop, qp, pip)) return k;
    /* Revenue streams are projected by the callback. */
    if (pip->pi_category == kCategoryRevenue) return 12;
    /* So are the run's cash-flow adjustments. */
    if (const int k = deal_cfadj_need(cmop, qp)) return k;
    /* So are the phases of a phased loan. */
    if (cmop->cmo_has_phase_loans && pip->pi_servp && pip->pi_servp->cmpiserv_phasep) return 13;
    /* A swap asset turns its reference's period into its own at the end
    ** of each period, and the reference records that period for it there. */
    if (const CMO_PISERV_INFO *rsp = pip->pi_servp;
        rsp && rsp->cmpiserv_ref_pip && (pip->pi_category == PI_CATEGORY_SWAP || rsp->cmpiserv_ref_pip == pip))
        return 17;
    if (const int k = deal_hook_need(cmop, topp)) return k;
    /* A day count other than 30/360 is applied per period by the callback. */
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const DAYCOUNT *dcp = sp ? sp->cmpiserv_daycountp : nullptr;
    if (dcp && dcp->daycount_method != DAYCOUNT_30360 && dcp->daycount_method != -1) return 4;
    return 0;
}

SCEN_CF_SCHED *cm_ccfno_to_ccfp(CMO *, POOL_INFO *pip, int number)
{
    const CMO_PISERV_INFO *sp = pip ? pip->pi_servp : nullptr;
    for (SCEN_CF_SCHED *rp = sp ? sp->cmpiserv_scen_cf_list : nullptr; rp; rp = rp->scf_next)
        if (rp->scf_index == number) return rp;
    return nullptr;
}

/* Installs or clears the step callback of the block, as needed. */
static void setup_1per_fcn(CMO *cmop, POOL_INFO *pip, MB *mbp, bool need)
{
    mbp->mb_user_1per_fcn = need ? cm_mb_user_1per_fcn : nullptr;
    /* The per-loan record belongs to the callback: a run without it drops
    ** the record an earlier run with it left, so it is released here. */
    if (!need && mbp->mb_workp) cm_free_wadp(cmop, &mbp->mb_workp->w_wadp, 0);
    /* Without a callback the block still keeps its deal: the calculator
    ** raises its refusals through it, on the deal's error path. */
    mbp->mb_user_arg1 = cmop;
    mbp->mb_user_arg2 = need ? pip : nullptr;
}

void cm_check_to_setup_mb_user_1per_fcn(CMO *cmop, POOL_INFO *pip, MB *mbp, int *needp)
{
    if (needp && !*needp && pip && cm_pool_needs_1per_fcn(cmop, pip)) *needp = 1;
    setup_1per_fcn(cmop, pip, mbp, needp && *needp && pip);
}

/* The per-period coupon vectors of a block whose coupon changes over the run. */
static std::array<double **, 4> rate_vects(MB *mbp)
{
    return {&mbp->mb_vcoupon, &mbp->mb_vraw_coupon, &mbp->mb_vserv_fee, &mbp->mb_vmargin};
}

void cm_provide_mb_rate_vects(CMO *cmop, MB *mbp)
{
    /* The calculator writes the coupon, its value before modification,
    ** the servicing rate and the margin of every period: the deal's pool
    ** block (the running worker's) gets them at its length and keeps
    ** them, the next loans reading them only when their own coupon is
    ** kept by period; a caller's own block brings its own. */
    const bool pool_block = mbp == cmop->cmo_pool_mbp || (cm_thread_on(cmop) && mbp == cm_thread_get_pool_mbp(cmop));
    if (pool_block && mbp->mb_nper > 0)
        for (double **v : rate_vects(mbp))
            if (!*v) cm_provide_vect(cmop, v, 0, mbp->mb_nper);
    if (mbp->mb_vcoupon) mbp->mb_vcoupon[0] = mbp->mb_net_coupon;
    if (mbp->mb_vserv_fee) mbp->mb_vserv_fee[0] = mbp->mb_serv_fee;
}

/* The calculator records, in the balloon period, the principal it classes
** as balloon payment (mb_vballoonext); the group transfer, the strip sums
** and the read-backs take it out of the scheduled principal. The deal's
** pool block (the running worker's) makes that vector its own when it
** first converts a loan that reaches a balloon, and keeps it at its length
** from then on (grown, copied and released with the block's other extra
** vectors); a deal without balloons never has it. */
static void provide_balloon_vect(CMO *cmop, MB *mbp)
{
    if (mbp->mb_vballoonext || mbp->mb_balloon_age < 1 || mbp->mb_nper <= 0) return;
    const bool pool_block = mbp == cmop->cmo_pool_mbp || (cm_thread_on(cmop) && mbp == cm_thread_get_pool_mbp(cmop));
    if (!pool_block) return;
    cm_provide_vect(cmop, &mbp->mb_vballoonext, 0, mbp->mb_nper);
    cm_mb_own_extra_vect(mbp, &MB::mb_vballoonext);
}

/* The conversion; deal_need is the deal's own reason for the step
** callback when the caller took it once for many pools, or -1. */
static void pi_to_mbs(CMO *cmop, POOL_INFO *pip, MB *mbp, int deal_need)
{
    const CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    const int forced = topp->cmo_assoc_qelmp ? topp->cmo_assoc_qelmp->qelm_cfassum.cfa_force_loan_amort : 0;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    /* BALLOON IO makes a loan interest-only, except a MIXED one. */
    if (pip->pi_balloon_io && pip->pi_amort_type != AMORT_MIXED) pip->pi_amort_type = AMORT_NONE;

    int needs_callback = 0;
    const int remterm = term_or_0(pip->pi_remterm);
    mbp->mb_wala = (int16_t)pip->pi_wala;
    mbp->mb_prep_age = CMBS_AGE_NOT_SET;

    /* A GNMA pool may carry an alternative factor that stands for its balance. */
    double balance = cm_pip_balance(pip);
    double factor = pip->pi_factors[0];
    const double alt = pip->pi_alt_factor;
    const bool gnma = pip->pi_agency == 0 || pip->pi_agency == 7;
    /* A factor that is not a number would carry into every flow. */
    if (gnma && std::isnan(alt)) {
        const std::string msg = std::string("Deal ") + (cmop->cmo_dealname ? cmop->cmo_dealname : "") + " Pool " +
                                pip->pi_pnum + " has an alternative factor that is not a number";
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    }
    if (alt >= 0.0005 && gnma) {
        factor = alt;
        balance = alt * pip->pi_origbal;
    }
    mbp->mb_balance = balance;
    mbp->mb_factor = factor;
    mbp->mb_orig_balance = mbp->mb_factor > 0.0 ? balance / mbp->mb_factor : 0.0;

    mbp->mb_orig_term = (int16_t)term_or_0(pip->pi_origterm);
    mbp->mb_age = (int16_t)(mbp->mb_orig_term - remterm);
    mbp->mb_curper = 0;
    mbp->mb_rate_vects = 0;

    mbp->mb_delay_days = (int16_t)(signed char)pip->pi_delay_days;
    mbp->mb_net_coupon = pip->pi_coupon;
    mbp->mb_serv_fee = pip->pi_servfee;
    mbp->mb_int_pct = pip->pi_pct_int;
    mbp->mb_prin_pct = pip->pi_pct_princ;
    mbp->mb_init_pmt = pip->pi_curpmt;
    mbp->mb_xrs_frac = pip->pi_xrs_frac;
    mbp->mb_speed_type = (unsigned char)cm_speed_calc_type(cmop->cmo_speed_type, cmop->cmo_n_speeds);
    /* Reset-period loans prepay at the environment's reset-month speed,
    ** which the host may change between runs. */
    if (const CMOENV *envp = cm_cmoenvp(cmop)) mbp->mb_cpb_reset_cpr = envp->cmoenv_cpb_reset_cpr;
    /* Whether a loan still waiting for its prefunding to end may prepay
    ** and default, as the run says. */
    mbp->mb_prep_conv_opt = cmop->cmo_prefund_loan_prep;
    mbp->mb_def_conv_opt = cmop->cmo_prefund_loan_def;
    /* The loss type and the prepayment method are the scenario's
    ** (engine/collatrun/cmoi_misc_scen.cpp): the conversion leaves them. */
    mbp->mb_balloon_age = (int16_t)(pip->pi_balloon > 0 ? pip->pi_balloon : 0);
    /* How the balloon payment is classed between scheduled and unscheduled
    ** principal: the pool's balloon schedule (SCHED_AMORT .. SCHED_ALL, or
    ** 5 for a balloon that stands for the terms). */
    mbp->mb_balloon_rule = pip->pi_balloon_sched;
    /* The block's prepayment curve for the run's speed unit (refilled or
    ** freed here, freed with the block). */
    mbp->mb_ppcp =
        cmo_ppc_to_mbppc(cmop, pip, (MBPPC *)mbp->mb_ppcp, &mbp->mb_speed_type, &mbp->mb_speed, mbp->mb_vspeeds);

    mbp->mb_amort_type = 1;
    mbp->mb_amort_start_age = 0;
    mbp->mb_pay_interval = 0;
    mbp->mb_vamort_sched = nullptr;
    mbp->mb_n_amort_sched = 0;
    mbp->mb_sched_aligned = 0; /* schedules are indexed by loan age */
    mbp->mb_negam = 0;         /* the constant-payment mode */
    bool mixed = false;
    const bool student_loan = sp && sp->cmpiserv_stlp;
    if (forced == 9) mbp->mb_amort_type = 13;
    else if (forced == 2) mbp->mb_amort_start_age = 9999;
    else if (forced == 97 && !student_loan) {
        /* Interest only, as a new loan, over the periods the results hold. */
        mbp->mb_amort_start_age = 9999;
        mbp->mb_balloon_age = 0;
        mbp->mb_age = 0;
        if (has_result_store(cmop))
            mbp->mb_orig_term = (int16_t)(cm_calc_basic_cmoio_ncoups(cmop) - run_first_period(cmop) + 1);
    } else {
        mixed = set_own_amortisation(pip, sp ? sp->cmpiserv_amortinfop : nullptr, mbp);
        servicing_schedule(pip, sp, mbp);
        /* A deal schedule, from the block's first period on. */
        if (const int no = deal_schedule_no(pip)) {
            SCHED *schedp = cmo_schedno_p(cmop, no);
            const int age = pip->pi_wala == PI_NOT_SET_INT ? 0 : pip->pi_wala;
            cm_mb_amort_sched_from_sap(cmop, mbp, schedp, 1 - run_first_period(cmop) + age);
        }
    }

    /* The AMORT terms' payment interval, counted down from the remaining
    ** term; a post-IO payment replaces the current one. The IO amount
    ** (IO_AMT, IO_PCT) is the part of the balance that never amortises: it
    ** bears interest and falls due with the balloon. */
    mbp->mb_pay_countdown = 0;
    mbp->mb_residual = 0;
    if (const AMORT_INFO *mp = sp ? sp->cmpiserv_amortinfop : nullptr) {
        if (forced != 9 && forced != 2 && forced != 97) mbp->mb_residual = std::max(0.0, mp->amort_io_amt);
        if (mp->amort_freq_mos > 0 && forced != 9 && forced != 2 && forced != 97) {
            const int every = mp->amort_freq_mos;
            mbp->mb_pay_interval = (int16_t)every;
            mbp->mb_pay_countdown = (int16_t)(remterm % every != 0 ? remterm % every : every);
        }
        if (mp->amort_post_io_curpmt != 0.0) mbp->mb_init_pmt = std::max(0.0, mp->amort_post_io_curpmt);
    }
    amort_vector(pip, sp, mixed, mbp);

    const int prefund_shift = special_payment(cmop, pip, sp, mbp, &needs_callback);

    mbp->mb_freq = (int16_t)cmo_pi_to_freq(cmop, pip, remterm, &mbp->mb_months_to_pay, &mbp->mb_pay_month_offset);
    if (pip->pi_bondp) bond_frequency(cmop, pip, remterm, mbp);
    /* A swap leg neither prepays nor defaults, unless its servicing record
    ** is its own pool's. The block serves the pools after it as well: in a
    ** deal with swap legs, a pool set up on a block a swap leg cleared
    ** takes the run's loss type back, so that the swap's terms do not stop
    ** the defaults of the pools after it. Only a block the run's
    ** assumptions gave their defaults does: a block they never set up (the
    ** phases' block, a scratch block) keeps the no-default type it has in
    ** any other deal. */
    if (pip->pi_category == PI_CATEGORY_SWAP && (!sp || sp->cmpiserv_main_pip != pip)) {
        mbp->mb_speed_type = 0;
        mbp->mb_loss_type = 0;
    } else if (cmop->cmo_has_derivative_assets && mbp->mb_loss_type == 0 && mbp->mb_loss_vdefaults) {
        mbp->mb_loss_type = cmop->cmo_loss_type;
    }
    pik_terms(pip, sp, mbp, &needs_callback);
    /* TRUNCATE_FIRST_PAYMENT: the first loan period earns only its share
    ** from the start date on (without FROM, the deal's settle date), its
    ** defaults too unless EXCLUDE DEFAULTS was given; only a projection
    ** that starts in the deal's first period has that period ahead. */
    mbp->mb_first_per_trunc = 0;
    mbp->mb_first_per_frac = 0;
    if (cmop->cmo_truncate_first_pmt_from != 0 && cmop->cmo_curper <= 1) {
        mbp->mb_first_per_trunc = (unsigned char)(cmop->cmo_truncate_excl_defaults ? 2 : 3);
        mbp->mb_first_per_frac = cm_calc_1st_per_trunc_frac(cmop, pip, cmop->cmo_truncate_first_pmt_from, nullptr);
    }

    /* The servicing record's per-period terms: DEFAULT_LOCKOUT_WHEN is
    ** asked of the step callback each period, deferred interest is the
    ** calculator's own, and a servicing-fee or gross-rate formula makes the
    ** rates period vectors starting from the block's rates (a gross-rate
    ** formula is the step callback's, which sets its own). */
    mbp->mb_def_lockout_opt = (unsigned char)(sp && sp->cmpiserv_expr_default_lockout ? 1 : 0);
    deferint_terms(sp, mbp);
    advance_schedule(mbp->mb_defint_vsched, mbp->mb_defint_n_sched, prefund_shift);
    if (sp && sp->cmpiserv_expr_servfee) mbp->mb_rate_vects = 1;
    /* A student loan is the step callback's every period: its status, coupon
    ** and payment come from the loan's record (reached through the pool's
    ** servicing record), and its rates are period vectors. */
    if (student_loan) {
        needs_callback = 1;
        mbp->mb_rate_vects = 1;
    }
    /* The run's rate modifications, and its interest reductions of a deal
    ** carrying its loans' losses, cut the coupon period by period in the
    ** callback's steps: the coupon the loan pays is then a period vector. */
    if (const CFASSUM *a = cm_thread_on(cmop) ? cm_thread_get_cfassump(cmop) : cmo_cfassum_in_force(cmop)) {
        const bool ratemod = a->cfa_ratemodp && a->cfa_ratemodp->cfaratemod_nrate > 0;
        const bool int_reduce = cmop->cmo_loan_adj_on && a->cfa_int_reduce_nrate > 0;
        if (ratemod || int_reduce) {
            needs_callback = 1;
            mbp->mb_rate_vects = 1;
        }
    }
    if (mbp->mb_rate_vects) cm_provide_mb_rate_vects(cmop, mbp);
    provide_balloon_vect(cmop, mbp);

    if (!needs_callback)
        needs_callback = (deal_need >= 0 && pool_is_bare(pip) ? deal_need : cm_pool_needs_1per_fcn(cmop, pip)) != 0;
    setup_1per_fcn(cmop, pip, mbp, needs_callback);

    /* What a projection may leave at maturity before the collateral run
    ** reports the pool: nothing is checked below the extended level. */
    mbp->mb_unpaid_at_maturity = 0;
    /* A loan accruing on actual days need not pay down to the cent. */
    const DAYCOUNT *dcp = sp ? sp->cmpiserv_daycountp : nullptr;
    const bool plain_days = !dcp || dcp->daycount_method == DAYCOUNT_30360 || dcp->daycount_method == -1;
    const bool checked = plain_days && !(sp && sp->cmpiserv_flags < 0);
    mbp->mb_payoff_threshold =
        checked && cm_cmoerrp(cmop)->cmoerr_errchk_level >= 12 ? 0.005 * pip->pi_origbal : 1e29;
}

void cm_pi_to_mbs(CMO *cmop, POOL_INFO *pip, MB *mbp) { pi_to_mbs(cmop, pip, mbp, -1); }

void cm_pi_to_mbs_deal_need(CMO *cmop, POOL_INFO *pip, MB *mbp, int deal_need)
{
    pi_to_mbs(cmop, pip, mbp, deal_need);
}

/* An ARM or floating pool deal pays the pool's net rate: a block without a
** coupon formula of its own gets "(COLL_NETRATE)" with no effective cap. */
void cm_mbspool_float_blkcoupon(CMO *cmop, struct BLOCK *blkp)
{
    if (blkp->pb_stage.stage_coupon_exprp) return;
    {
        static const char formula[] = "(COLL_NETRATE);\n";
        CmoInternalParse text(cmop, formula);
        cm_initialize_rdrec_from_merge(cmop, 1);
        cmop->cmo_pars_status.cmo_pars_reccap = (int)sizeof formula;
        cm_rdrec_v3(cmop, 1, 3, nullptr);
        char subname[CMO_INDEX_SUBNAME_LEN + 1];
        snprintf(subname, sizeof subname, "%s", blkp->pb_delay_days == 0 ? CMO_SUBNAME_0DELAY : CMO_SUBNAME_RDELAY);
        cm_pars_coupon_formula(cmop, blkp, &blkp->pb_stage, blkp->pb_trp ? blkp->pb_trp->t_name : "", subname);
    }
    blkp->pb_is_floater = 1;
    if (blkp->pb_capfloor_rows)
        norvasys_free(blkp->pb_capfloor_rows, (int64_t)blkp->pb_n_capfloor_rows * (int64_t)sizeof(CAPFLR),
                      &cmop->cmo_sys, nullptr);
    blkp->pb_capfloor_rows = (CAPFLR *)norvasys_sizemalloc_exact((int64_t)sizeof(CAPFLR), &cmop->cmo_sys, nullptr);
    memset(blkp->pb_capfloor_rows, 0, sizeof(CAPFLR));
    blkp->pb_capfloor_rows[0].capflr_ceiling = 999.0;
    blkp->pb_capfloor_rows[0].capflr_floor = 0.0;
    blkp->pb_n_capfloor_rows = 1;
}

/* ---- What the collateral readers call (cmocollat_proj_hooks.h) ---- */

namespace {

/* CURAMT ROLL_FROM_ISSUE (cmocollat_proj_hooks.h): the pool on the deal's
** scratch block, a stand-alone run from age 0 at the loan's balance. */
void project_deferint(CMO *cmop, POOL_INFO *pip, double start, int n, int p, double *deferintp, double *balp)
{
    if (!cmop->cmo_temp_mbp) cmop->cmo_temp_mbp = cmo_temp_mb_alloc(cmop);
    MB *mbp = cmop->cmo_temp_mbp;
    cm_pi_to_mbs(cmop, pip, mbp);
    mbp->mb_balance = start;
    mbp->mb_age = 0;
    mbp->mb_curper = 0;
    mbp->mb_restart = 1;
    if (mbp->mb_vbalance) mbp->mb_vbalance[0] = start;
    for (int per = 1; per <= n; ++per) {
        const int rc = cmbs_calcflow_one_per(mbp);
        if (rc == 1 || rc == 2 || (rc >= 3 && rc <= 6)) {
            *deferintp = 0.0;
            break;
        }
        *deferintp = mbp->mb_vdeferint_bal ? mbp->mb_vdeferint_bal[per] : 0.0;
        if (per == p && mbp->mb_vbalance) *balp = mbp->mb_vbalance[per];
    }
}

[[maybe_unused]] const bool g_collat_proj_registered =
    (cm_collat_set_deferint_proj_hook(project_deferint), cm_collat_set_mega_float_coupon_hook(cm_mbspool_float_blkcoupon),
     true);

} // namespace
