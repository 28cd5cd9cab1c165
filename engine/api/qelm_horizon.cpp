/*
** Horizon and total return of a tranche after a run: the coupon and the
** principal it receives up to the horizon, what those receipts earn
** reinvested until the horizon, and the change of its price between the
** settlement and the horizon (priced with the statistics moved forward to
** the horizon). The flows may also be those of the statistics
** parameters (tranche -998), priced at the horizon from their forward
** record, and the reinvestment rates those of a deal index's forecast held
** in the statistics parameters. Returns that cannot be formed are
** 8888888.0.
*/
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/api/qelm_analytics.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/results/cmostats.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/results/qelm_stats.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "sys/cmodates.h"
#include "sys/compdate.h"

/* qelm_make_struct code 15 makes the request as a zero-filled block of 17
** words. */
static_assert(sizeof(QELM_HORIZON_RETURN) <= 17 * 8, "the horizon-return request outgrows its block");

namespace {

constexpr double kNoReturn = 8888888.0;
constexpr double kNA = 9999999.0;

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

bool has_residual(const CMO *cmop)
{
    return cmop->cmo_vtranches && cmop->cmo_vtranches[0] && cmop->cmo_vtranches[0]->t_block_list;
}

/* Whole months from date a to date b (days ignored). */
int months_between(int64_t a, int64_t b)
{
    return (int)((b / 10000 - a / 10000) * 12 + (b / 100 % 100 - a / 100 % 100));
}

int64_t plus_days_30360(int64_t date, int n)
{
    int y = 0, m = 0, d = 0;
    return add_yyyymmdd_standard(date, n, 0, 1, &y, &m, &d);
}

/* 30/360 days from a to b. */
int days_30360(int64_t a, int64_t b) { return diff_yyyymmdd(b, a); }

void no_return(QELM_HORIZON_RETURN *hp)
{
    hp->qlhrc_interest_return = hp->qlhrc_principal_return = kNoReturn;
    hp->qlhrc_reinv_return = hp->qlhrc_price_return = kNoReturn;
}

bool dm_mode(int m) { return m == QELMPY_DISC_MARGIN || m == QELMPY_DISC_MARGIN_SEMI; }

/* The reinvestment rates of deal index n held in the statistics
** parameters: of the list's k values, values 2 .. k - 1 are rates 1 ..
** k - 2 with value 1 standing as element 0; with two values, value 1 is
** the one rate and value 0 element 0. None: no list of the index, or
** fewer than two values. */
std::vector<double> rates_of_index(const STATSPARAM *sp, int indexno)
{
    std::vector<double> rates;
    if (!sp) return rates;
    for (const STATSPARAM_IDXVAL *ip = sp->sp_idxvalp; ip; ip = ip->spi_next) {
        if (ip->spi_indexno != indexno) continue;
        const int k = ip->spi_count;
        if (k < 2 || !ip->spi_values) break;
        if (k == 2)
            rates.assign(ip->spi_values, ip->spi_values + 2);
        else
            rates.assign(ip->spi_values + 1, ip->spi_values + k);
        break;
    }
    return rates;
}

/* The statistics parameters' record made for date (head first, then the
** chain), or NULL. */
const STATSPARAM *record_of(const STATSPARAM *head, int64_t date)
{
    for (const STATSPARAM *sp = head; sp; sp = sp->sp_next)
        if (sp->sp_orig_settle_date == date) return sp;
    return nullptr;
}

/* Puts the handle's margin sub-name back on every way out. */
struct SavedSubname {
    QELM *q;
    const char *saved;
    ~SavedSubname() { q->qelm_calc_disc_margin_index_subname = saved; }
};

/* Marks the deal as computing a horizon return for the steps that move its
** settlement to the horizon, and clears the mark on every way out. */
struct HorizonMark {
    CMO *cmop;
    explicit HorizonMark(CMO *c) : cmop(c) { cmop->cmo_horizon_mode = 1; }
    ~HorizonMark() { cmop->cmo_horizon_mode = 0; }
    HorizonMark(const HorizonMark &) = delete;
    HorizonMark &operator=(const HorizonMark &) = delete;
};

double horizon_body(QELM *qelmp, CMO *cmop, QELM_HORIZON_RETURN *hp)
{
    char msg[300];
    /* 1. */
    if (hp->qlhrc_return_mode < 0 || hp->qlhrc_return_mode > 3)
        fatal(cmop, "QELM_HORIZON_RETURN: Illegal return mode. Must be QELMTOTRET_ANNUAL, QELMTOTRET_HORIZON, "
                    "QELMTOTRET_BEY, or QELMTOTRET_DOLLARS");
    const int t = hp->qlhrc_trancheno;
    const bool params = t == QELM_TRANCHE_STATSPARAM;
    int64_t settle;
    if (params) {
        /* The flows of the statistics parameters, from the settlement they
        ** were made for; no run is needed. */
        if (!qelmp->qelmt_statsparam) fatal(cmop, "QELM_HORIZON_RETURN: missing qelmt_statsparam");
        settle = qelmp->qelmt_statsparam->sp_orig_settle_date;
    } else {
        if (qelmp->qelm_run_state < 4)
            fatal(cmop, "QELM_HORIZON_RETURN: prerequisite is QELM_CASHFLOWS or QELM_PAY_1PERIOD");
        if (t < (has_residual(cmop) ? 0 : 1) || t > cmop->cmo_ntranches) {
            snprintf(msg, sizeof msg, "QELM_HORIZON_RETURN: incorrect tranche number %d ", t);
            fatal(cmop, msg);
        }
        settle = qelmp->qelm_deal_settle_date;
    }
    if (!qelmp->qelm_calc_disc_margin && (dm_mode(hp->qlhrc_settle_py_mode) || dm_mode(hp->qlhrc_horizon_py_mode)))
        fatal(cmop, "QELM_HORIZON_RETURN: initialize qelm_calc_disc_margin to have mode_py use discount margin");
    int n = hp->qlhrc_n_reinv_rates;
    const double *rates = hp->qlhrc_vreinv_rates;
    if (!rates && n > 0) fatal(cmop, "QELM_HORIZON_RETURN: qlhrc_vreinv_rates = NULL required qlhrc_n_reinv_rates=0 ");
    /* 2. */
    const double face = hp->qlhrc_face;
    qelm_stats(qelmp, t, face, hp->qlhrc_settle_py_mode, hp->qlhrc_settle_py_val);
    const double P0 = qelmp->qelmt_fullprice;
    const int64_t F = plus_days_30360(settle, qelmp->qelmt_days_till_nxtpay);
    /* 3: rates from an index forecast come from the statistics parameters,
    ** for a tranche filled now (the handle's margin sub-name is the
    ** request's meanwhile). */
    std::vector<double> index_rates;
    const bool from_index = !rates && hp->qlhrc_reinv_index >= QELM_DISC_MARGIN_OVER;
    if (from_index) {
        if (!params) {
            SavedSubname saved{qelmp, qelmp->qelm_calc_disc_margin_index_subname};
            qelmp->qelm_calc_disc_margin_index_subname = hp->qlhrc_reinv_index_subname;
            qelm_stats(qelmp, t, face, QELMPY_FILL_STATSPARAM, 0.0);
        }
        const STATSPARAM *head = cmop->cmo_statsparamp ? cmop->cmo_statsparamp : qelmp->qelmt_statsparam;
        index_rates = rates_of_index(head, hp->qlhrc_reinv_index - QELM_DISC_MARGIN_OVER);
        n = (int)index_rates.size() - 1;
        if (n < 0) n = 0;
        rates = index_rates.empty() ? nullptr : index_rates.data();
    }
    /* 4. */
    int64_t H = hp->qlhrc_horizon_date;
    if (H != 0) {
        if (!valid_yyyymmdd(H)) {
            snprintf(msg, sizeof msg, "QELM_HORIZON_RETURN: incorrect horizon_date %ld ", (long)H);
            fatal(cmop, msg);
        }
    } else if (params) {
        /* A derived horizon snaps to the settlement of the first record
        ** whose business-day neighbourhood holds it. */
        H = addmo_yyyymmdd(settle, hp->qlhrc_horizon_months);
        for (const STATSPARAM *sp = qelmp->qelmt_statsparam; sp; sp = sp->sp_next) {
            const int64_t back = add_yyyymmdd_valid(sp->sp_settle_date, -sp->sp_adj_ndays_prev);
            const int64_t fwd = add_yyyymmdd_valid(sp->sp_settle_date, sp->sp_adj_ndays_next);
            if (H >= back && H <= fwd) {
                H = sp->sp_settle_date;
                break;
            }
        }
    } else {
        H = addmo_yyyymmdd(settle, hp->qlhrc_horizon_months);
        const TRANCHE *trp = cmop->cmo_vtranches ? cmop->cmo_vtranches[t] : nullptr;
        void *blkp = trp && trp->t_block_list ? trp->t_block_list->trblk_blkp : nullptr;
        H = cmo_horizon_YyyyMmDd_bd_adj(qelmp, blkp, H);
    }
    /* The derived horizon is held to the same bound as a given one: at or
    ** before the settlement there are no days to annualise over. */
    if (H <= settle) {
        snprintf(msg, sizeof msg, "QELM_HORIZON_RETURN:  horizon_date %ld <= settle_date %ld", (long)H, (long)settle);
        fatal(cmop, msg);
    }
    /* 5. */
    const HorizonMark mark(cmop);
    qelm_forward_settle_date(qelmp, t, (long)H, 0);
    qelm_stats(qelmp, t, face, hp->qlhrc_horizon_py_mode, hp->qlhrc_horizon_py_val);
    const double PH = qelmp->qelmt_matures != 0 ? qelmp->qelmt_fullprice : 0.0;
    int days_h = qelmp->qelmt_days_till_nxtpay;
    if (params) {
        /* The days to the first payment after the horizon are those kept
        ** with the horizon's record. */
        const STATSPARAM *hr = record_of(qelmp->qelmt_statsparam, H);
        if (hr && hr->sp_fwd_cellp) days_h = *hr->sp_fwd_cellp;
    }
    const int M = months_between(F, plus_days_30360(H, days_h));
    qelm_forward_settle_date(qelmp, t, (long)settle, 0);
    qelm_stats(qelmp, t, face, hp->qlhrc_settle_py_mode, hp->qlhrc_settle_py_val);
    const double *I = qelmp->qelmt_vinterest, *P = qelmp->qelmt_vprincipal;
    int N = qelmp->qelmt_matures;
    /* The flows of the statistics parameters: interest is the flow less
    ** its principal. */
    std::vector<double> params_interest;
    const int64_t *params_paydates = nullptr;
    if (params) {
        const STATSPARAM *sp = qelmp->qelmt_statsparam;
        if (N > sp->sp_ncashflows) N = sp->sp_ncashflows;
        if (N > sp->sp_vect_n - 1) N = sp->sp_vect_n - 1;
        I = P = nullptr;
        if (sp->sp_vcashflow && sp->sp_vprincipal && N >= 1) {
            params_interest.assign((size_t)N + 1, 0.0);
            for (int i = 1; i <= N; i++) params_interest[(size_t)i] = sp->sp_vcashflow[i] - sp->sp_vprincipal[i];
            I = params_interest.data();
            P = sp->sp_vprincipal;
        }
        params_paydates = sp->sp_vpaydate;
    }
    auto pay_date = [&](int i) -> int64_t {
        if (params) return params_paydates[i];
        return qelm_tr_month2date(qelmp, t, i);
    };
    /* 6. */
    if (M < 0 || N < 1 || n < 1 || !rates || P0 < 0.01 || P0 == kNoReturn || P0 == kNA || PH == kNoReturn ||
        PH == kNA || !I || !P || (params && !params_paydates)) {
        no_return(hp);
        return kNoReturn;
    }
    /* 7. */
    auto r = [&](int j) { return hp->qlhrc_reinv_spread + rates[j < 0 ? 0 : (j < n ? j : n)]; };
    auto floored = [](double x) { return x < 0 ? 0.0 : x; };
    double int_ret = 0, prin_ret = 0, plain = 0, reinvested = 0;
    int i = 1;
    /* 8: paid up to the horizon and reinvested to it, month by month. */
    for (; i <= M && i <= N; i++) {
        int64_t D = pay_date(i);
        if (D > H) break;
        int_ret += I[i], prin_ret += P[i];
        double c = I[i] + P[i];
        plain += c;
        double rate = floored(r(i == 1 ? 1 : i - 1));
        for (int m = i + 1; m <= M; m++) {
            rate = floored(r(m - 1));
            const int64_t next = addmo_yyyymmdd(D, 1);
            if (next > H) break;
            D = next;
            c += c * rate * 0.01 * 30.0 / 360.0;
        }
        if (D < H) c += c * rate * 0.01 * days_30360(D, H) / 360.0;
        reinvested += c;
    }
    /* 9: paid after the horizon, discounted back to it. */
    double f = 1;
    int64_t prev = H;
    for (; i <= M && i <= N; i++) {
        const int64_t D = pay_date(i);
        f *= 1 + cmo_frac_till_next(cmop, prev, D, nullptr, nullptr) * r(i - 1) / 100.0;
        int_ret += I[i] / f, prin_ret += P[i] / f;
        plain += (I[i] + P[i]) / f, reinvested += (I[i] + P[i]) / f;
        prev = D;
    }
    /* 10. */
    double reinv_ret = reinvested - plain, price_ret = PH - P0, result;
    const int mode = hp->qlhrc_return_mode;
    if (mode == 3) {
        result = reinvested + price_ret;
    } else {
        int_ret /= P0, prin_ret /= P0, reinv_ret /= P0, price_ret /= P0;
        const int days = days_30360(settle, H);
        if (mode == 2) {
            result = calc_bey(int_ret + prin_ret + reinv_ret + price_ret, days / 30.0);
            int_ret = calc_bey(int_ret, days / 30.0), prin_ret = calc_bey(prin_ret, days / 30.0);
            reinv_ret = calc_bey(reinv_ret, days / 30.0), price_ret = calc_bey(price_ret, days / 30.0);
        } else {
            const double k = mode == 0 ? 360.0 / days * 100.0 : 100.0;
            int_ret *= k, prin_ret *= k, reinv_ret *= k, price_ret *= k;
            result = int_ret + prin_ret + reinv_ret + price_ret;
        }
    }
    hp->qlhrc_interest_return = int_ret, hp->qlhrc_principal_return = prin_ret;
    hp->qlhrc_reinv_return = reinv_ret, hp->qlhrc_price_return = price_ret;
    /* 11. */
    if (hp->qlhrc_stay_at_horizon) {
        qelm_forward_settle_date(qelmp, t, (long)H, 0);
        qelm_stats(qelmp, t, face, hp->qlhrc_horizon_py_mode, hp->qlhrc_horizon_py_val);
    }
    return result;
}

} // namespace

double calc_bey(double r, double months)
{
    double x = 1 + r;
    const double s = x < 0 ? -1.0 : 1.0;
    if (x == 0) return -200.0;
    return 200.0 * (s * std::pow(std::fabs(x), 6.0 / months) - 1.0);
}

double qelm_horizon_return(QELM *qelmp, QELM_HORIZON_RETURN *hp)
{
    return qelm_blind_call(qelmp, "QELM_HORIZON_RETURN", "qelm_horizon_return", 0.0,
                           [&](CMO *cmop) { return horizon_body(qelmp, cmop, hp); });
}

double qelm_total_return(QELM *qelmp, int trancheno, int horizon_months, double face, int settle_py_mode,
                         double settle_py_val, int horizon_py_mode, double horizon_py_val, int n_reinv_rates,
                         const double *vreinv_rates, double reinv_spread, int stay_at_horizon, int return_mode,
                         double *interest_returnp, double *principal_returnp, double *reinv_returnp,
                         double *price_returnp)
{
    QELM_HORIZON_RETURN h{};
    h.qlhrc_trancheno = trancheno;
    h.qlhrc_face = face;
    h.qlhrc_horizon_date = 0;
    h.qlhrc_horizon_months = horizon_months;
    h.qlhrc_settle_py_mode = settle_py_mode;
    h.qlhrc_settle_py_val = settle_py_val;
    h.qlhrc_horizon_py_mode = horizon_py_mode;
    h.qlhrc_horizon_py_val = horizon_py_val;
    h.qlhrc_n_reinv_rates = n_reinv_rates;
    h.qlhrc_vreinv_rates = vreinv_rates;
    h.qlhrc_reinv_spread = reinv_spread;
    h.qlhrc_stay_at_horizon = stay_at_horizon;
    h.qlhrc_return_mode = return_mode;
    const double r = qelm_horizon_return(qelmp, &h);
    if (interest_returnp) *interest_returnp = h.qlhrc_interest_return;
    if (principal_returnp) *principal_returnp = h.qlhrc_principal_return;
    if (reinv_returnp) *reinv_returnp = h.qlhrc_reinv_return;
    if (price_returnp) *price_returnp = h.qlhrc_price_return;
    return r;
}
