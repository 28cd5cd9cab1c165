/*
** Withholding tax on coupons: the rate of a market convention and holder
** category, the discounted refund of withheld tax added to a flow, the
** bond's life in years and two after-tax yield conversions.
*/
#include "engine/calc/cmobd.h"

#include <algorithm>
#include <cmath>

#include "engine/calc/cmobd_int.h"

// Works out the tax side of a bond record. The first routine turns market convention and holder
// category into bd_wht, stored as a fraction, and the refund routine reads that rate, so it must
// be set beforehand. The refund comes back as an amount for flow i, discounted at yield y in
// percent. Both yield conversions take percent rates and ask bond__life whether at least a year
// remains, which decides if yield above the coupon is taxed separately.
void get__withholding__tax(BOND *bp)
{
    const int code = bp->bd_mktconv, cat = bp->bd_holder_cat;
    const bool in_range = cat >= 100 && cat <= 122;
    double rate = 0;
    int all = 0;
    switch (code) {
    case 24:
        rate = 20;
        all = 1;
        if (in_range) {
            if ((cat >= 100 && cat <= 110) || cat == 112 || cat == 114 || cat == 115 || cat == 118 || cat == 120)
                rate = 10;
            else if (cat == 111 || cat == 119)
                rate = 15;
            else if (cat == 121)
                rate = 12;
            else if (cat == 122)
                rate = 12.5;
        }
        break;
    case 26: case 27: case 260:
        rate = 25;
        all = 1;
        if (in_range && (cat <= 102 || (cat >= 106 && cat <= 109) || cat == 117 || cat == 118)) rate = 0;
        break;
    case 31: case 33: case 34: case 55: rate = 10; break;
    case 37: rate = 25; break;
    case 39:
        rate = 35;
        all = 1;
        if (in_range) {
            if (cat <= 104)
                rate = 0;
            else if (cat <= 109)
                rate = 5;
            else if (cat <= 114)
                rate = 10;
            else if (cat == 115)
                rate = 12.5;
            else if (cat == 116)
                rate = 15;
        }
        break;
    case 41: case 50: rate = 20; break;
    case 42: case 58: rate = 12.5; all = 1; break;
    case 68: rate = 3.5; all = bp->bd_wht_all; break;
    case 99: rate = bp->bd_wht * 100; break;
    default: rate = 0; break;
    }
    bp->bd_wht_all = all;
    // With all at 0 the rate applies to category 0 alone: under convention 31, category 0 gets
    // 0.10 and category 105 gets 0.
    if (all == 0 && cat != 0)
        bp->bd_wht = 0;
    else
        bp->bd_wht = rate > 0 ? rate / 100 : 0;
}

double bd_refund_cash(BOND *bp, int i, double y)
{
    if (bp->bd_refund_pct < 1e-5 || bp->bd_wht < 1e-5) return 0;
    double c = 0;
    if (bp->bd_refund_cpn > 1e-5) {
        c = bp->bd_refund_cpn;
    } else if (bp->bd_v_cpn) {
        for (int k = 0; k < bp->bd_n_cpn; k++) {
            c = bp->bd_v_cpn[k];
            if (c > 1e-5) break;
        }
    }
    const BDDATE &st = bp->bd_settle;
    BDDATE N{};
    next_coupdate(bp, &N.bddate_month, &N.bddate_day, &N.bddate_year);
    const int freq = bp->bd_freq > 0 ? bp->bd_freq : 1;
    const double L = std_coup_length(freq, bp->bd_daycount, st.bddate_month, st.bddate_day, st.bddate_year,
                                     N.bddate_month, N.bddate_day, N.bddate_year, 1);
    double w = 1;
    // Only flow 0 is weighted by the part of its period left after settlement: 45 days of 180 give
    // 0.25, or 44 / 180 under convention 42.
    if (i == 0) w = (bd::days(st, N, bp->bd_daycount) - (bp->bd_mktconv == 42 ? 1 : 0)) / (L > 0 ? L : 1);
    const double I = bp->bd_v_int ? bp->bd_v_int[i] : bp->bd_v_cf[i];
    // The flow is taken as net of tax and grossed up first: 8 at a rate of 0.2 is 10 gross, so 2
    // was withheld.
    const double W = I / (1 - bp->bd_wht) * bp->bd_wht;
    double O = 0;
    if (bp->bd_issue_price > 0 && bp->bd_issue_price < 100) {
        double N_cpn = bp->bd_n_cf;
        if (bd::valid(bp->bd_issue)) {
            BOND t = *bp;
            // Settlement is moved on a copy, so the coupons are counted from issue while bp keeps
            // its own date.
            t.bd_settle = bp->bd_issue;
            N_cpn = n_coups(&t);
        }
        if (N_cpn < 1) N_cpn = 1;
        O = (100 - bp->bd_issue_price) * bp->bd_wht * w / N_cpn /
            std::pow(1 + c / (100.0 * freq), bp->bd_n_cf - 1 - i);
    }
    const int yb = bp->bd_yld_daycount < 0 ? bp->bd_daycount : bp->bd_yld_daycount;
    const double L2 = std_coup_length(freq, yb, st.bddate_month, st.bddate_day, st.bddate_year, N.bddate_month,
                                      N.bddate_day, N.bddate_year, 1);
    const double base = 1 + y / (100.0 * freq);
    const double ex = bp->bd_refund_days / (L2 > 0 ? L2 : 1);
    // A negative base with a fractional exponent would make pow return NaN, so the power is taken
    // of its magnitude and the sign put back.
    const double D = base >= 0 ? std::pow(base, ex) : -std::pow(-base, ex);
    if (std::fabs(D) < 1e-9) return BD_NA;
    const double G = 1 + bp->bd_refund_rate / 100 * bp->bd_refund_days / 365;
    return (O * w * G / D + G * W * w / D) * bp->bd_refund_pct / 100;
}

double bond__life(BOND *bp)
{
    const BDDATE &st = bp->bd_settle, &m = bp->bd_maturity;
    auto moved = [&](int k) {
        const int y = st.bddate_year + k;
        return bd::mdy(st.bddate_month, std::min(st.bddate_day, norva_daysmon(st.bddate_month, 1, y)), y);
    };
    // The strict comparison leaves a maturity on an anniversary to the fraction: 15 March 2020 to
    // 15 March 2023 stops at k = 2 and adds 1, giving 3. The cap bounds the loop.
    int k = 0;
    while (k < 1000 && bd::lt(moved(k + 1), m)) k++;
    const BDDATE a = moved(k), b = moved(k + 1);
    const int span = bd::days(a, b, bp->bd_daycount);
    return k + (span != 0 ? bd::days(a, m, bp->bd_daycount) / (double)span : 0);
}

double bond__yldtax(BOND *bp, double y, double g, double t)
{
    const double k = bp->bd_v_cpn && bp->bd_n_cpn >= 1 ? bp->bd_v_cpn[0] : 0;
    // With y 6, coupon 4, g 20 and t 25 this is 2 * 0.8 + 4 * 0.75 = 4.6.
    if (bond__life(bp) >= 1) return (y - k) * (1 - g / 100) + k * (1 - t / 100);
    return y * (1 - t / 100);
}

double bond__couptax(BOND *bp, double y, double g, double t)
{
    const double k = bp->bd_v_cpn && bp->bd_n_cpn >= 1 ? bp->bd_v_cpn[0] : 0;
    // Equals bond__yldtax divided by (1 - t / 100), so 4.6 becomes about 6.13; t below 100 keeps
    // the divisor positive.
    if (bond__life(bp) >= 1 && t < 100) return k + (y - k) * (1 - g / 100) / (1 - t / 100);
    return y;
}
