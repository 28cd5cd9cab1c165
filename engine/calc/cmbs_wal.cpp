/*
** Average life, maturity and the speed solvers of a calculator block.
** The WAL accumulator holds four (weighted sum, sum) pairs: 0 the balance
** decline, 1 the principal, 2 the positive and 3 the negative interest
** component. Failures are 9999999.0; nothing raises across an entry.
*/
#include <cmath>

#include "engine/calc/cmbs_int.h"
#include "engine/calc/mbsnewton.h"

namespace {

constexpr double kNA = CMOSTATS_NA;

// A null vector reads as zero, so a block without interest or penalty vectors can still be
// accumulated. The balance vector is read directly and must be present.
double at(const double *v, int k) { return v ? v[k] : 0.0; }

double bal_cb(void *ctxp, double s) { return cmbs__dobalprepay((MB *)ctxp, s); }

} // namespace

void cmbs_wal_accum_calc(MB *mbp, int accumulate, int neg, int comp, int per, int last, double *acc, double t)
{
    if (!acc) return;
    if (!accumulate) {
        for (int i = 0; i < 4; i++) {
            double &ws = acc[2 * i];
            if (!(ws > 0) || ws == kNA) continue;
            // The frequency turns periods into years: at 12 a year, 50 at time 12 and 50 at time
            // 24 give 1800 / (12 x 100) = 1.5.
            const double d = mbp->mb_freq * acc[2 * i + 1];
            ws = std::fabs(d) < 1e-9 ? 0.0 : ws / d;
        }
        return;
    }
    const auto take = [&](int i, double v) {
        // With neg zero, negative amounts are dropped from both sums, so they neither shorten nor
        // lengthen the average.
        if ((neg || v >= 0) && std::fabs(v) >= 1e-9) {
            acc[2 * i] += t * v;
            acc[2 * i + 1] += v;
        }
    };
    if (comp) {
        const double x = at(mbp->mb_vinterest, per) - at(mbp->mb_vprepaypenalty, per);
        // The same net interest goes in with both signs. With neg zero just one pair takes it, and
        // pair 3 holds magnitudes.
        take(2, x);
        take(3, -x);
        take(1, at(mbp->mb_vprincipal, per));
    }
    double w = mbp->mb_vbalance[per - 1] - mbp->mb_vbalance[per];
    // A balance still open in the last period counts as paid then: balances 100, 60, 40 give
    // declines of 40 and 20 + 40, which add up to the opening 100.
    if (per == last && mbp->mb_vbalance[per] > 0) w += mbp->mb_vbalance[per];
    take(0, w);
}

double cmbs_wal_for_per(MB *mbp, int neg, int comp, int from)
{
    return cmbs_guarded([&] {
        const auto outputs = [&](double v) {
            mbp->mb_wal_principal = mbp->mb_wal_interest = v;
            return v;
        };
        const int n = mbp->mb_orig_term - mbp->mb_age;
        // Without the restart flag the vectors of an earlier run are averaged as they stand.
        if (mbp->mb_restart) {
            const int rc = cmbs__calcflows_limited(mbp, mbp->mb_nper_last, n);
            if (rc == -3) return outputs(kNA);
            if (rc == -2) return outputs(0.0);
        }
        /* A frequency above 360 would make the period length 0 days. */
        const int q = mbp->mb_freq > 0 ? 360 / mbp->mb_freq : 0;
        if (q == 0) return outputs(kNA);
        // The payment delay as a fraction of a period: 15 days at frequency 12 is 15 / 30 = 0.5.
        const double o = (double)mbp->mb_delay_days / q;
        const double s = comp ? 1.0 : 0.0;
        double acc[8] = {};
        outputs(0.0);
        int j = 1;
        // Time restarts at 1 after the starting period while per keeps indexing the vectors; comp
        // moves each time one period earlier.
        for (int per = from + 1; per <= n; per++, j++) cmbs_wal_accum_calc(mbp, 1, neg, comp, per, n, acc, j + o - s);
        cmbs_wal_accum_calc(mbp, 0, neg, comp, 0, 0, acc, 0);
        mbp->mb_wal_principal = acc[2];
        // The interest average comes from whichever sign has the larger total.
        mbp->mb_wal_interest = acc[5] >= acc[7] ? acc[4] : acc[6];
        return acc[0];
    });
}

double cmbs__wal(MB *mbp, int neg, int comp) { return cmbs_wal_for_per(mbp, neg, comp, 0); }

int cmbs__maturity(MB *mbp)
{
    const int n = mbp->mb_orig_term;
    if (n < 0) return n;
    if (!mbp->mb_vbalance || mbp->mb_vbalance[0] <= 0.00001) return 0;
    for (int k = 1; k <= n; k++)
        if (mbp->mb_vbalance[k] <= 0.00001) return k;
    return n;
}

double cmbs__dobalprepay(MB *mbp, double speed)
{
    return cmbs_guarded([&] {
        mbp->mb_speed = speed;
        if (cmbs__calcflows_limited(mbp, mbp->mb_nper_last, mbp->mb_target_nper) == -3) return kNA;
        return mbp->mb_vbalance[mbp->mb_target_nper];
    });
}

double cmbs__balprepay(MB *mbp, int age, int type, double target)
{
    const unsigned char speed_type = mbp->mb_speed_type;
    const double balance = mbp->mb_balance;
    // The solver's callback reads the type from the block, so it is swapped in here and put back
    // on both ways out.
    mbp->mb_speed_type = (unsigned char)type;
    if (mbp->mb_age >= age || type < 1 || type > 3) {
        mbp->mb_calc_status = -3;
        mbp->mb_speed_type = speed_type;
        return kNA;
    }
    const double v = cmbs_guarded([&] {
        mbp->mb_target_nper = (int16_t)(age - mbp->mb_age);
        const double lim = type == 3 ? 100000.0 : 100.0;
        return mbs__newton(mbp, bal_cb, 0.0, target, -lim, lim, 1e-6, 1e-7);
    });
    mbp->mb_speed_type = speed_type;
    mbp->mb_balance = balance;
    return v;
}

double cmbs__doypprepay(MB *mbp, double speed)
{
    return cmbs_guarded([&] {
        mbp->mb_speed = speed;
        // Codes -2 and -3 both fail here, whereas the balance callback above rejects -3 alone.
        if (cmbs__calcflows_limited(mbp, mbp->mb_nper_last, mbp->mb_orig_term - mbp->mb_age) < -1) return kNA;
        return cmbs__doprice(mbp, mbp->mb_fixed_yield_rate);
    });
}
