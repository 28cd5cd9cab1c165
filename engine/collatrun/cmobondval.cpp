/*
** Zero-prepayment bond values (see cmobondval.h).
**
** The starting factors (the pool's explicit value, the table's EXPLICIT
** value, 9999, the reinvestment build-up, or 1.0 without reinvestment), the
** coupon-to-coupon cap, AMORT_FACT tables (the ratio of the balance
** amortised at the table's rate to the pool's own), the coupon condition,
** and the valuation of a pool by monthly,
** quarterly, half-yearly, yearly or DAILY bond periods, with the net-rate,
** servicing-fee and gross-rate overrides and a maturity of the table's
** own; cash earns the deal's bond-value reinvestment rates while it waits.
** A pool with ARM terms or a servicing record is valued on the terms it
** has at the run's first period, its factors kept by deal period from
** there on; any other pool is valued from the deal's start.
** PLUS_FEE tables discount at the table's rate plus the valuation's
** servicing fee and the deal's expense rate. A valuation from a later
** period (an extended balloon) values the periods from there on again and
** keeps the earlier ones.
** A non-Gold FHLMC pool is valued with its scheduled principal received a
** year late, the principal still owed earning the net coupon meanwhile.
**
** The scheduled weighted-average life of a pool from each period on (the
** pool's schedule alone, run on the scratch block) is kept in the pool's
** servicing record, which owns it.
*/
#include "engine/collatrun/cmobondval.h"
#include "engine/collat/cmopool_release.h"
#include "engine/calcbridge/cmopi_to_mbs_arm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/calc/cmbs.h"
#include "engine/clock/cmoclock.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/records/cmobval.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_svc.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"

namespace {

enum { COND_LT = 0, COND_LE = 1, COND_GT = 2, COND_GE = 3 };
constexpr double kStartBalance = 1000000000.0;
constexpr double kNoValueYet = 9999.0;

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

double *new_vect(CMO *cmop, double fill)
{
    auto *v = (double *)norvasys_sizemalloc_exact(CMO_BV_NPER * sizeof(double), &cmop->cmo_sys, nullptr);
    std::fill(v, v + CMO_BV_NPER, fill);
    return v;
}

void free_vect(CMO *cmop, double *&v)
{
    if (v) norvasys_free(v, CMO_BV_NPER * sizeof(double), &cmop->cmo_sys, nullptr);
    v = nullptr;
}

/* The deal's pool block in force: the thread's, else the deal's own. */
MB *deal_pool_block(CMO *cmop)
{
    MB *mbp = cm_thread_get_pool_mbp(cmop);
    return mbp ? mbp : cmop->cmo_pool_mbp;
}

MB *scratch_block(CMO *cmop)
{
    if (!cmop->cmo_temp_mbp) cmop->cmo_temp_mbp = cmo_temp_mb_alloc(cmop);
    return cmop->cmo_temp_mbp;
}

bool condition_holds(int op, double coupon, double value)
{
    switch (op) {
    case COND_LT: return coupon < value;
    case COND_LE: return coupon <= value;
    case COND_GT: return coupon > value;
    case COND_GE: return coupon >= value;
    default: return true; /* EQ, NE or none: always */
    }
}

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && leap_year(y)) return 29;
    return days[(m - 1) % 12];
}

/* A DAILY table discounts each month by its days, on 366 days a year in
** leap years and 365 otherwise. */
double day_discount(int64_t paydate, double y)
{
    const int year = (int)(paydate / 10000), month = (int)(paydate / 100 % 100);
    if (month < 1 || month > 12) return 1.0 / (1.0 + y / 1200.0);
    const double basis = leap_year(year) ? 36600.0 : 36500.0;
    return std::pow(1.0 + y / basis, -(double)days_in_month(year, month));
}

/* The deal's expense rate on its balance, in percent a year: the oldest
** expense record keeps it as a fraction of each payment-rule period. A
** record with neither a fee nor a rate above 0 makes no expense, and its
** rate is none. */
double expense_rate_pct(const CMO *cmop)
{
    if (!(cmop->cmo_vold_exp_fee > 0.0) && !(cmop->cmo_vold_exp_rate > 0.0)) return 0.0;
    const double months = cmop->cmo_deal_payrule_freq > 0 ? cmop->cmo_deal_payrule_freq : 1;
    return cmop->cmo_vold_exp_rate * 1200.0 / months;
}

/* Months a non-Gold FHLMC pool's principal may wait for its guarantee. */
constexpr int kDeferMonths = 12;

/* The valuation's cash of periods 0 to L with the pool's scheduled
** principal of each period of its term T received kDeferMonths later (at
** L at the latest): each period keeps its interest, and the principal
** still owed earns the net coupon for the next period. */
std::vector<double> deferred_cash(const MB *mbp, int T, int L, double net, bool gross)
{
    std::vector<double> cash((size_t)L + 1, 0.0);
    const double *cf = mbp->mb_vcashflow, *prin = mbp->mb_vprincipal;
    double owed = 0.0; /* scheduled, not yet received, at the end of the period before */
    for (int p = 1; p <= L; p++) {
        double c = owed * net / 1200.0;
        if (p <= T) {
            c += cf[p] - prin[p] + (gross ? mbp->mb_vservfeeamt[p] : 0.0);
            owed += prin[p];
        }
        /* The principal of period p - 12, and at L all that is still owed. */
        double in = 0.0;
        if (p == L) in = owed;
        else if (p - kDeferMonths >= 1 && p - kDeferMonths <= T) in = prin[p - kDeferMonths];
        c += in;
        owed -= in;
        cash[p] = c;
    }
    return cash;
}

/* The scratch block filled from the pool for a run without prepayments or
** defaults on the valuation's start balance. */
void fill_block(CMO *cmop, POOL_INFO *pip, MB *mbp)
{
    cm_pi_to_mbs(cmop, pip, mbp);
    if (pip->pi_armp) cmo_pi_to_mbs_arm(cmop, pip, mbp, 1, 0);
    mbp->mb_speed_type = 0; /* no prepayments */
    mbp->mb_loss_type = 0;  /* no defaults */
    mbp->mb_balance = kStartBalance;
    mbp->mb_orig_balance = mbp->mb_factor > 0.0 ? kStartBalance / mbp->mb_factor : kStartBalance;
    mbp->mb_prin_pct = pip->pi_pct_princ;
    mbp->mb_int_pct = pip->pi_pct_int;
}

/* A payment the pool states gives the term that pays its balance off at
** the gross rate; the block pays its own balance over that term. */
void stated_payment(CMO *cmop, POOL_INFO *pip, MB *mbp, double gross)
{
    if (pip->pi_curbal >= 0.0005 && pip->pi_curpmt >= 0.0005 &&
        (pip->pi_noamort_mos <= 0 || pip->pi_noamort_mos < pip->pi_wala)) {
        const double rate = gross / 1200.0;
        const double n = cm_calc_pool_remterm(cmop, pip->pi_curbal, rate, pip->pi_curpmt);
        if (n < 0.0)
            fatal(cmop, cmopars_fmt("CMO_0PSA_BONDVAL: for pool %.100s unable to calc remterm from pi_curpmt = %f",
                                    cm_pip_name(pip), pip->pi_curpmt));
        mbp->mb_init_pmt = cm_calc_pool_curpmt(cmop, 0, mbp->mb_balance, rate, n + cmop->cmo_first_curper - 1);
    }
}

/* Periods a valuation block runs: the longest of the deal's pool block
** and the pool's terms, within the block's vectors and a factor vector. */
int block_periods(CMO *cmop, const POOL_INFO *pip, const MB *mbp)
{
    const MB *pool_mbp = deal_pool_block(cmop);
    const int pool_nper = pool_mbp ? pool_mbp->mb_orig_term - pool_mbp->mb_age : 0;
    const int nper = std::max({pool_nper, (int)pip->pi_remterm, (int)pip->pi_bv_remterm});
    return std::min({nper, (int)mbp->mb_nper, CMO_BV_NPER - 1});
}

/* AMORT_FACT: each period's factor is scaled by the ratio of the balance
** left when the pool amortises at the table's rate and frequency (on its
** balance times the pool's multiplier) to the pool's own scheduled
** balance. An entry holding a reinvestment build-up is multiplied, any
** other takes the ratio. Entries before from are kept. */
void amort_ratios(CMO *cmop, POOL_INFO *pip, const BVINFO *b, double *vect, int from, bool built_up)
{
    const int freq = b->bvi_amort_freq;
    if (freq < 1 || freq > 12 || 12 % freq != 0)
        fatal(cmop, cmopars_fmt("cm_calc_bv_factors: AMORT_FACT frequency of %d payments a year: "
                                "monthly, quarterly, half-yearly or yearly only",
                                freq));
    MB *mbp = scratch_block(cmop);
    CmoKeep<unsigned char> keep_speed(mbp->mb_speed_type);
    CmoKeep<unsigned char> keep_loss(mbp->mb_loss_type);

    fill_block(cmop, pip, mbp);
    mbp->mb_serv_fee = pip->pi_bv_servfee;
    stated_payment(cmop, pip, mbp, mbp->mb_net_coupon + mbp->mb_serv_fee);
    const int nper = block_periods(cmop, pip, mbp);
    mbp->mb_restart = 1;
    cmbs__calcflows_limited(mbp, mbp->mb_nper + 20, nper);
    const std::vector<double> b1(mbp->mb_vbalance, mbp->mb_vbalance + nper + 1);

    fill_block(cmop, pip, mbp);
    mbp->mb_balance = kStartBalance * pip->pi_mult;
    mbp->mb_orig_balance = mbp->mb_factor > 0.0 ? mbp->mb_balance / mbp->mb_factor : mbp->mb_balance;
    mbp->mb_net_coupon = b->bvi_amort_val;
    mbp->mb_serv_fee = 0.0;
    mbp->mb_freq = (int16_t)freq;
    mbp->mb_init_pmt = 0.0;
    mbp->mb_restart = 1;
    cmbs__calcflows_limited(mbp, mbp->mb_nper + 20, nper);
    const double *b2 = mbp->mb_vbalance;

    if (b1[0] == 0.0 || !(b2[0] > 0.0)) return;
    for (int p = 0; p <= nper; p++) {
        if (b1[p] == 0.0 || !(b2[p] > 0.0)) break;
        if (p < from) continue;
        const double ratio = b2[p] / b1[p];
        vect[p] = built_up && vect[p] > 0.0 ? vect[p] * ratio : ratio;
    }
}

} // namespace

PoolTermsMoved::PoolTermsMoved(POOL_INFO *pip, int k) : pip_(pip), k_(k) { move(k_); }
PoolTermsMoved::~PoolTermsMoved() { move(-k_); }

void PoolTermsMoved::move(int k)
{
    if (k == 0) return;
    pip_->pi_remterm -= k;
    pip_->pi_bv_remterm -= k;
    pip_->pi_wala_issue += k;
    pip_->pi_wala += k;
    pip_->pi_wala_raw += k;
}

void cm_free_pi_bvinfo(CMO *cmop, POOL_INFO *pip)
{
    free_vect(cmop, pip->pi_vbondvals);
    if (pip->pi_bv_addl) {
        for (int k = 0; k < pip->pi_n_bv_addl; k++) free_vect(cmop, pip->pi_bv_addl[k].bva_vect);
        norvasys_free(pip->pi_bv_addl, pip->pi_n_bv_addl * (int64_t)sizeof(PI_BVADDL), &cmop->cmo_sys, nullptr);
    }
    pip->pi_bv_addl = nullptr;
    pip->pi_n_bv_addl = 0;
}

void cmo_calc_bv_factors(CMO *cmop, POOL_INFO *pip, int start_per)
{
    /* A valuation from a later period replaces the factors from that
    ** period on and keeps the earlier ones. */
    if (start_per <= 0) cm_free_pi_bvinfo(cmop, pip);
    const int n = cmop->cmo_addl_bvinfo_names ? cmop->cmo_addl_bvinfo_names->strv_n : 0;
    for (int k = 0; k < n; k++) cm_calc_bv_factors(cmop, pip, start_per, n, k);
    cm_calc_bv_factors(cmop, pip, start_per, n, -1);
}

void cm_calc_bv_factors(CMO *cmop, POOL_INFO *pip, int start_per, int ntables, int k)
{
    BVINFO *b = cm_get_group_bvip(cmop, pip->pi_groupno, k < 0 ? 0 : k + 1, 0);
    if (!b) return;
    double *factorp = &pip->pi_bv_factor;
    double **vectp = &pip->pi_vbondvals;
    const int from = std::max(0, start_per);
    if (k >= 0) {
        if (pip->pi_bv_addl && pip->pi_n_bv_addl != ntables) {
            /* Kept for another count of tables: made again. */
            for (int j = 0; j < pip->pi_n_bv_addl; j++) free_vect(cmop, pip->pi_bv_addl[j].bva_vect);
            norvasys_free(pip->pi_bv_addl, pip->pi_n_bv_addl * (int64_t)sizeof(PI_BVADDL), &cmop->cmo_sys, nullptr);
            pip->pi_bv_addl = nullptr;
            pip->pi_n_bv_addl = 0;
        }
        if (!pip->pi_bv_addl) {
            pip->pi_bv_addl = (PI_BVADDL *)norvasys_sizemalloc_exact(ntables * (int64_t)sizeof(PI_BVADDL),
                                                                     &cmop->cmo_sys, nullptr);
            pip->pi_n_bv_addl = ntables;
        }
        factorp = &pip->pi_bv_addl[k].bva_factor;
        vectp = &pip->pi_bv_addl[k].bva_vect;
    }

    const bool enabled = b->bvi_line1 != 0, coup_to_coup = b->bvi_line3 != 0, reinv_start = b->bvi_line4 != 0;
    const bool amort_fact = b->bvi_amort_fact != 0;
    double F;
    bool built_up = false;
    if (pip->pi_explicit_bv > 0.0) {
        F = pip->pi_explicit_bv;
    } else if (b->bvi_explicit > 0.0) {
        F = b->bvi_explicit;
    } else if (!reinv_start && (coup_to_coup || enabled || amort_fact)) {
        F = kNoValueYet;
    } else if (cmop->cmo_bval_reinv_rates[0] >= 1e-9) {
        /* The reinvestment excess: a period's coupon earns the reinvestment
        ** rate while the pool's cash waits for the deal's pay date, against
        ** the table's rate. */
        if (!*vectp) *vectp = new_vect(cmop, kNoValueYet);
        double *v = *vectp;
        const int last = std::min((int)pip->pi_bv_remterm, CMO_BV_NPER - 1);
        for (int p = from; p <= last; p++) {
            const int days = ndays_reinv_this_per(cmop, p + cmop->cmo_first_curper - 1, pip, 1);
            v[p] = (1.0 + pip->pi_coupon / 1200.0) * (1.0 + days * bvrate_reinv_this_per(cmop, p)) /
                   (1.0 + b->bvi_rate / 1200.0);
        }
        built_up = true;
        F = kNoValueYet;
    } else {
        F = 1.0;
    }
    *factorp = F;
    const MB *pool_mbp = deal_pool_block(cmop);
    const double coupon = pool_mbp ? pool_mbp->mb_net_coupon : pip->pi_coupon;
    if (coup_to_coup) {
        if (!(b->bvi_basis > 0.0)) fatal(cmop, "CMOCCF: coup-to-coup basis?");
        F = std::min(F, coupon / b->bvi_basis);
    }
    if (pip->pi_pct_princ < 1e-5 || (!enabled && !amort_fact)) return;
    /* Kept from an earlier valuation: the entries from the later start are
    ** made again. */
    if (*vectp && from > 0 && !built_up) std::fill(*vectp + from, *vectp + CMO_BV_NPER, F);
    if (amort_fact) {
        if (!*vectp) *vectp = new_vect(cmop, F);
        amort_ratios(cmop, pip, b, *vectp, from, built_up);
        if (!enabled) return;
    }
    if (!condition_holds(b->bvi_compare, coupon, b->bvi_compare_val)) return;
    if (!*vectp) *vectp = new_vect(cmop, F);
    cmo_0psa_bondval(cmop, pip, b, *vectp, start_per);
}

int cmo_0psa_bondval(CMO *cmop, POOL_INFO *pip, BVINFO *b, double *vect, int start_per)
{
    if (!vect) fatal(cmop, "NULL Bondvals vector for 0prepay");
    /* A non-Gold FHLMC pool guarantees its principal only in the end: the
    ** valuation receives each period's scheduled principal a year late. */
    const bool deferral = pip->pi_agency == 2 && cmop->cmo_fhl_non_gold;

    /* ARM terms and a servicing record (with the pool's own amortisation
    ** terms) hold the pool as it stands at the run's first period, where
    ** the pool's terms were taken back to the deal's start: the pool is
    ** valued from the run's first period, and its factors are kept by the
    ** deal period they belong to. */
    const int moved = (pip->pi_armp || pip->pi_servp) ? std::max(0, cmop->cmo_first_curper - 1) : 0;
    PoolTermsMoved moved_on(pip, moved);

    const MB *pool_mbp = deal_pool_block(cmop);
    MB *mbp = scratch_block(cmop);
    /* The scratch block is the deal's: what the valuation leaves in it is
    ** of no further use, but its prepayment and loss settings go back. */
    CmoKeep<unsigned char> keep_speed(mbp->mb_speed_type);
    CmoKeep<unsigned char> keep_loss(mbp->mb_loss_type);
    fill_block(cmop, pip, mbp);

    /* Rates: the net coupon of the deal's pool block and the pool's
    ** bond-value servicing fee, each under the table's override. */
    double net = pool_mbp ? pool_mbp->mb_net_coupon : pip->pi_coupon;
    if (b->bvi_netrate >= 0.0) net = b->bvi_netrate;
    else if (b->bvi_netrate == -2.0) net += pip->pi_servfee;
    else if (b->bvi_netrate == -4.0) net = pip->pi_servfee;
    double fee = pip->pi_bv_servfee;
    if (b->bvi_servfee >= 0.0) fee = b->bvi_servfee;
    else if (b->bvi_servfee == -2.0) fee = pip->pi_coupon + pip->pi_servfee;
    else if (b->bvi_servfee == -3.0) fee = pip->pi_coupon;
    if (b->bvi_first_val > 0.0) fee = b->bvi_first_val - net;
    mbp->mb_net_coupon = net;
    mbp->mb_serv_fee = fee;

    /* The valuation's term: the table's maturity when it has one (the
    ** pool's cash after it supports nothing), else the pool's own. The
    ** factors are valued from the start period on; a later start (an
    ** extended balloon) replaces what an earlier valuation left there. */
    const int T = b->bvi_last_val > 0 ? b->bvi_last_val - cmop->cmo_collat_per : pip->pi_bv_remterm;
    const int from = std::max(0, start_per);

    if (!moved) stated_payment(cmop, pip, mbp, net + fee);

    const bool daily = b->bvi_freq == 366;
    const int freq = daily ? 12 : (b->bvi_freq > 0 ? b->bvi_freq : 12);
    const int m = daily ? 1 : std::max(1, 12 / freq);
    /* PLUS_FEE: the servicing fee the valuation keeps is discounted too,
    ** and so is the deal's expense rate: the expense the deal pays on the
    ** bonds the pool supports is a rate on their balance, as the coupon
    ** is. Adding the balance's expense to the discount factor itself
    ** would make it no discount at all. */
    const double y = b->bvi_rate + (b->bvi_plus_fee ? fee + expense_rate_pct(cmop) : 0.0);
    const double d = daily ? 1.0 / (1.0 + y / 1200.0) : 1.0 / (1.0 + y / (100.0 * freq));

    const int maxper = std::min((int)mbp->mb_nper, CMO_BV_NPER - 1);
    const int N = std::max(0, std::min(T, maxper - m)) + m;
    mbp->mb_restart = 1;
    const int ran = cmbs__calcflows_limited(mbp, mbp->mb_nper + 20, N);
    const double *cf = mbp->mb_vcashflow, *bal = mbp->mb_vbalance;
    const bool gross = b->bvi_netrate == -2.0 && mbp->mb_vservfeeamt;

    const bool reinvest = cmop->cmo_bval_reinv_rates[0] >= 1e-9 || cmop->cmo_bval_reinv_rates[1] >= 1e-9 ||
                          cmop->cmo_bval_reinv_rates[2] >= 1e-9;
    /* The last bond period, and the last period whose value is kept: with
    ** the principal deferred, the walk starts 12 periods later (the last
    ** principal's arrival) and values the same periods of the pool. */
    int L = (N - 1) / m * m;
    const int last_kept = L - m;
    std::vector<double> cash((size_t)L + 1, 0.0);
    for (int p = 1; p <= L; p++) cash[p] = cf[p] + (gross ? mbp->mb_vservfeeamt[p] : 0.0);
    if (deferral) {
        L = std::min((m + (N - m) + kDeferMonths - 1) / m * m, (CMO_BV_NPER - 1) / m * m);
        cash = deferred_cash(mbp, N - m, L, net, gross);
    }
    double V = 0.0;
    for (int t = L - m; t >= from; t -= m) {
        double K = 0.0;
        /* Each month's cash earns the reinvestment rate over the days it
        ** waits for the next payment-rule period. */
        for (int j = 1; j <= m; j++) {
            const double cash_j = cash[t + j];
            const int days = reinvest ? ndays_reinv_this_per(cmop, t + j + cmop->cmo_first_curper - 1, pip, 0) : 0;
            K += cash_j * (1.0 + days * (reinvest ? bvrate_reinv_this_per(cmop, t + j) : 0.0));
        }
        const double e = daily ? day_discount(cm_clock_curper_to_paydate(cmop, t + cmop->cmo_first_curper), y) : d;
        V = (V + K) * e;
        if (t > last_kept) continue; /* past the pool's term: cash still to come */
        const double unit = pip->pi_pct_princ / 100.0 * bal[t];
        const double v = unit >= 0.01 ? V / unit : 0.0;
        const int at = t + moved;
        if (at >= CMO_BV_NPER) continue;
        if (vect[at] > v || from >= 1) vect[at] = v;
        for (int j = 1; j < m && at + j < CMO_BV_NPER; j++) vect[at + j] = vect[at];
    }
    return ran;
}

void cmo_calc_start_sched_cf_wals_vect(CMO *cmop, POOL_INFO *pip)
{
    /* The pool's schedule alone: no prepayments, defaults or other
    ** activity, the block initialised afresh and run whole. */
    MB *mbp = scratch_block(cmop);
    int last = 0;
    {
        CmoKeep<unsigned char> keep_speed(mbp->mb_speed_type);
        CmoKeep<unsigned char> keep_loss(mbp->mb_loss_type);
        cm_pi_to_mbs(cmop, pip, mbp);
        if (pip->pi_armp) cmo_pi_to_mbs_arm(cmop, pip, mbp, 1, 0);
        mbp->mb_speed_type = 0;
        mbp->mb_loss_type = 0;
        mbp->mb_restart = 1;
        const int n = mbp->mb_orig_term - mbp->mb_age;
        const int ran = cmbs__calcflows_limited(mbp, mbp->mb_nper + 20, n);
        if (ran == -3) cm_calculator_refuses(cmop, pip, mbp->mb_workp ? mbp->mb_workp->w_per : 0, 0);
        last = ran > 0 ? std::min(ran, CMO_BV_NPER - 1) : 0;
    }
    /* The average lives count whole months from each period on, paid on
    ** the 30th day of a 12-a-year schedule, over the months the schedule
    ** ran (no further than the block's vectors). */
    mbp->mb_age = 0;
    mbp->mb_orig_term = (int16_t)last;
    mbp->mb_freq = 12;
    mbp->mb_delay_days = 30;

    CMO_PISERV_INFO *sp = cm_pip_servp(cmop, pip);
    sp->cmpiserv_flags |= PISERV_TERMS_GIVEN;
    if (!sp->cmpiserv_sched_wal) sp->cmpiserv_sched_wal = new_vect(cmop, 0.0);
    double *wal = sp->cmpiserv_sched_wal;
    std::fill(wal, wal + CMO_BV_NPER, 0.0);
    for (int p = 0; p <= last; p++) {
        if (mbp->mb_vprincipal) mbp->mb_vprincipal[p] = 0.0;
        wal[p] = cmbs_wal_for_per(mbp, 0, 1, p);
    }
}

void cm_preprocess_poolcf_for_balloon_extension(CMO *cmop, POOL_INFO *pip)
{
    cm_reset_balloon_extensions(cmop, pip);
    /* The extensions the pool starts with are the base of its run. */
    cmop->cmo_default_balloonext2p = cmop->cmo_default_balloonextp;
    const auto *base = static_cast<const BALLOONEXT *>(cmop->cmo_default_balloonext2p);
    const int n = cmop->cmo_n_balloon_extensions;
    const bool extends = n > 0 && ((base && base->balloonext_nmonths > 0) || cmop->cmo_balloonext_nmonths_max > 0);
    if (pip->pi_balloon <= 0 || !extends || !cmop->cmo_has_bv_tables) return;
    /* An extended balloon changes the pool's zero-prepayment values from
    ** its balloon month on; the valuation counts the remaining term from
    ** the deal's first period. */
    CmoKeep<int32_t> keep(pip->pi_bv_remterm);
    pip->pi_bv_remterm += cmop->cmo_first_curper - 1;
    const int age = pip->pi_wala > 0 ? pip->pi_wala : 0;
    cmo_calc_bv_factors(cmop, pip, std::max(pip->pi_balloon - age, 0));
}

CM_POOL_RELEASE_HOOK(CM_POOLREL_BOND_VALUES, cm_free_pi_bvinfo); /* released with the pool (cm_free_pip_parts) */
