/*
** Horizon and total return of a tranche after a run: the coupon and the
** principal it receives up to the horizon, what those receipts earn
** reinvested until the horizon, and the change of its price between the
** settlement and the horizon (priced with the statistics moved forward to
** the horizon). Returns that cannot be formed are 8888888.0.
*/
#include <cmath>
#include <cstdio>

#include "engine/api/qelm_analytics.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/calc/cmostats.h"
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

double horizon_body(QELM *qelmp, CMO *cmop, QELM_HORIZON_RETURN *hp)
{
    char msg[300];
    /* 1. */
    if (hp->qlhrc_return_mode < 0 || hp->qlhrc_return_mode > 3)
        fatal(cmop, "QELM_HORIZON_RETURN: Illegal return mode. Must be QELMTOTRET_ANNUAL, QELMTOTRET_HORIZON, "
                    "QELMTOTRET_BEY, or QELMTOTRET_DOLLARS");
    const int t = hp->qlhrc_trancheno;
    if (t == QELM_TRANCHE_STATSPARAM)
        cm_not_yet_supported(cmop, "qelm_horizon_return", "the flows of the statistics parameters");
    if (qelmp->qelm_run_state < 4) fatal(cmop, "QELM_HORIZON_RETURN: prerequisite is QELM_CASHFLOWS or QELM_PAY_1PERIOD");
    if (t < (has_residual(cmop) ? 0 : 1) || t > cmop->cmo_ntranches) {
        snprintf(msg, sizeof msg, "QELM_HORIZON_RETURN: incorrect tranche number %d ", t);
        fatal(cmop, msg);
    }
    const int64_t settle = qelmp->qelm_deal_settle_date;
    if (!qelmp->qelm_calc_disc_margin && (dm_mode(hp->qlhrc_settle_py_mode) || dm_mode(hp->qlhrc_horizon_py_mode)))
        fatal(cmop, "QELM_HORIZON_RETURN: initialize qelm_calc_disc_margin to have mode_py use discount margin");
    const int n = hp->qlhrc_n_reinv_rates;
    const double *rates = hp->qlhrc_vreinv_rates;
    if (!rates && n > 0) fatal(cmop, "QELM_HORIZON_RETURN: qlhrc_vreinv_rates = NULL required qlhrc_n_reinv_rates=0 ");
    if (!rates && hp->qlhrc_reinv_index >= 10000)
        cm_not_yet_supported(cmop, "qelm_horizon_return", "reinvestment rates from an index forecast");
    /* 2. */
    const double face = hp->qlhrc_face;
    qelm_stats(qelmp, t, face, hp->qlhrc_settle_py_mode, hp->qlhrc_settle_py_val);
    const double P0 = qelmp->qelmt_fullprice;
    const int64_t F = plus_days_30360(settle, qelmp->qelmt_days_till_nxtpay);
    /* 4. */
    int64_t H = hp->qlhrc_horizon_date;
    if (H != 0) {
        if (!valid_yyyymmdd(H)) {
            snprintf(msg, sizeof msg, "QELM_HORIZON_RETURN: incorrect horizon_date %ld ", (long)H);
            fatal(cmop, msg);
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
    qelm_forward_settle_date(qelmp, t, (long)H, 0);
    qelm_stats(qelmp, t, face, hp->qlhrc_horizon_py_mode, hp->qlhrc_horizon_py_val);
    const double PH = qelmp->qelmt_matures != 0 ? qelmp->qelmt_fullprice : 0.0;
    const int M = months_between(F, plus_days_30360(H, qelmp->qelmt_days_till_nxtpay));
    qelm_forward_settle_date(qelmp, t, (long)settle, 0);
    qelm_stats(qelmp, t, face, hp->qlhrc_settle_py_mode, hp->qlhrc_settle_py_val);
    const double *I = qelmp->qelmt_vinterest, *P = qelmp->qelmt_vprincipal;
    const int N = qelmp->qelmt_matures;
    /* 6. */
    if (M < 0 || N < 1 || n < 1 || P0 < 0.01 || P0 == kNoReturn || P0 == kNA || PH == kNoReturn || PH == kNA || !I ||
        !P) {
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
        int64_t D = qelm_tr_month2date(qelmp, t, i);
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
        const int64_t D = qelm_tr_month2date(qelmp, t, i);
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
