/*
** The statistics' arithmetic kernels: the present-value, duration and
** convexity sums at a flat rate, the average lives' sums and the
** money-market rate, over flows, fractions of a year and discount factors
** given as arrays of elements 0 .. n (element i = i periods after the
** as-of period), with the conventions (the host's cut-off, the sign of a
** negative rate, the host's factor slots) given as arguments. They read no
** deal record or handle: engine/results/cmostats.cpp walks the calendar,
** keeps the fractions and factors and calls them.
**
** Each sum is its loop's arithmetic term for term, so a figure is the same
** bit for bit whichever of the kernels forms it.
*/
#ifndef CALC_CMOSTATS_KERNELS_H
#define CALC_CMOSTATS_KERNELS_H

#include <cmath>

/* The marker of a result that cannot be formed. */
#define CMOSTATS_NA 9999999.0

/* The sums of the statistics calls (cmo_stats_mode). */
enum {
    CMOSTATS_MODE_PV = 0,
    CMOSTATS_MODE_DURN = 1,
    CMOSTATS_MODE_CONVX = 2,
    CMOSTATS_MODE_DMARGIN = 3,
    CMOSTATS_MODE_WAL = 4,
    CMOSTATS_MODE_FILL_PARAMS = 5,
    CMOSTATS_MODE_OPTINT = 6,
    CMOSTATS_MODE_EXPR_PV = 103,
    CMOSTATS_MODE_FILL_IDXVALS = 1001
};

namespace stats_kernel {

/* The time-weighted sums of the average lives (periods of 12 a year). */
struct WalAccum {
    double bal_t = 0, bal = 0, prin_t = 0, prin = 0, ipos_t = 0, ipos = 0, ineg_t = 0, ineg = 0;
};

/* The rate of a money-market period from an annual rate g (percent)
** compounded f times a year: g itself at f = 12, else its monthly
** equivalent 12 ((1 + g / 100f)^(f/12) - 1). */
inline double money_market_rate(double g, int f)
{
    if (f == 12) return g * 0.01;
    return 12.0 * (std::pow(1.0 + g / (100.0 * f), f / 12.0) - 1.0);
}

/* The host's auxiliary result slots 0 and 1 of a present-value sum: slot 0
** takes each element's discount factor (1 at the start), slot 1 each
** element's discounted value; writes past a slot's size are dropped. */
struct AuxSlots {
    int n0, n1;
    double *v0, *v1;
    /* A slot asked for is its vector (NULL: not asked) of n entries. */
    AuxSlots(int n0_, double *v0_, int n1_, double *v1_, int start) : n0(n0_), n1(n1_), v0(v0_), v1(v1_)
    {
        if (v0 && start == 0 && n0 > 0) v0[0] = 1.0;
    }
    void set0(int i, double x) const
    {
        if (v0 && i < n0) v0[i] = x;
    }
    void set1(int i, double x) const
    {
        if (v1 && i < n1) v1[i] = x;
    }
};

/* The factor of fraction t at a = freq lnr: the sums' own expression
** exp(freq lnr t), whose product freq lnr is formed first. */
inline double factor_at(double a, double t) { return std::exp(a * t); }

/* The present value, duration or convexity sum at a flat rate over the
** fractions tv and factors ev the call keeps: the general walk's arithmetic,
** term for term, in a loop of its own for each sum, with and without the
** host's cut-off and discount-factor slot. */
template <int Mode, bool Cut, bool Aux>
double flat_rate_sum_of(int start, int n, const double *tv, const double *ev, const double *vcf, double cut,
                        double sign, const AuxSlots &aux)
{
    double sum = 0;
    for (int i = start + 1; i <= n; i++) {
        double cf = vcf[i];
        if (Cut && !(cf > cut)) cf = 0;
        const double d = Mode == CMOSTATS_MODE_PV ? sign * ev[i] : ev[i];
        if (std::fabs(d) < 1e-9) {
            if (std::fabs(d) * 1e30 <= std::fabs(cf)) return CMOSTATS_NA;
            aux.set0(i, 0);
            continue;
        }
        if (Mode == CMOSTATS_MODE_PV) {
            sum += cf / d;
        } else {
            const double t = tv[i];
            if (Mode == CMOSTATS_MODE_DURN)
                sum += t * cf / d;
            else
                sum += (t + 0.5) * t * cf / d;
        }
        if (Aux) aux.set0(i, 1.0 / d);
        if (sum > 1e20) return CMOSTATS_NA;
    }
    return sum;
}

template <int Mode>
double flat_rate_sum_mode(int start, int n, const double *tv, const double *ev, const double *vcf, double cut,
                          double sign, const AuxSlots &aux)
{
    const bool c = cut != 0, a = aux.v0 != nullptr;
    if (c)
        return a ? flat_rate_sum_of<Mode, true, true>(start, n, tv, ev, vcf, cut, sign, aux)
                 : flat_rate_sum_of<Mode, true, false>(start, n, tv, ev, vcf, cut, sign, aux);
    return a ? flat_rate_sum_of<Mode, false, true>(start, n, tv, ev, vcf, cut, sign, aux)
             : flat_rate_sum_of<Mode, false, false>(start, n, tv, ev, vcf, cut, sign, aux);
}

inline double flat_rate_sum(int mode, int start, int n, const double *tv, const double *ev, const double *vcf, double cut,
                     double sign, const AuxSlots &aux)
{
    if (mode == CMOSTATS_MODE_PV) return flat_rate_sum_mode<CMOSTATS_MODE_PV>(start, n, tv, ev, vcf, cut, sign, aux);
    if (mode == CMOSTATS_MODE_DURN)
        return flat_rate_sum_mode<CMOSTATS_MODE_DURN>(start, n, tv, ev, vcf, cut, sign, aux);
    return flat_rate_sum_mode<CMOSTATS_MODE_CONVX>(start, n, tv, ev, vcf, cut, sign, aux);
}

/* The walk of elements 1 .. n that the one-pass sums share: element i's
** fraction t, its factor e (formed into fv with Form, else read from it)
** and its flow cf after the host's cut-off go to term(i, t, e, cf), which
** returns false at one of its sums' exits. After an exit every later
** factor is still formed (with Form) and the walk returns false. */
template <bool Form, bool Cut, class Term>
inline bool factor_walk(int n, const double *tv, double *fv, double a, const double *vcf, double cut, Term &&term)
{
    int i = 1;
    for (; i <= n; i++) {
        const double t = tv[i];
        double e;
        if (Form)
            fv[i] = e = factor_at(a, t);
        else
            e = fv[i];
        double cf = vcf[i];
        if (Cut && !(cf > cut)) cf = 0;
        if (!term(i, t, e, cf)) break;
    }
    if (i <= n) {
        if (Form)
            for (i++; i <= n; i++) fv[i] = factor_at(a, tv[i]);
        return false;
    }
    return true;
}

/* The sums at a flat rate in one pass over the kept fractions tv: with Pv
** the present value, with Risk the duration and convexity, each in its
** own accumulator, term for term and in the order of its own loop in
** flat_rate_sum_of. With Form the pass forms each element's factor into
** fv as it goes (the divisions then run beside the exponentials), else it
** reads them from fv. The present value's factor is sign times the
** element's, the others' the element's own; a pass with both is made only
** at a positive rate, where sign is 1 and the product is the factor
** itself, bit for bit. A term that takes one of the loops' exits (a factor
** near zero, a sum past 1e20) ends the sums with false, having formed
** every factor, and the caller forms each sum by its own loop instead. */
template <bool Form, bool Pv, bool Risk, bool Cut, bool Aux>
bool flat_pass_of(int n, const double *tv, double *fv, double a, const double *vcf, double cut, double sign,
                  const AuxSlots &aux, double *outp)
{
    double pv = 0, durn = 0, convx = 0;
    const bool whole = factor_walk<Form, Cut>(n, tv, fv, a, vcf, cut, [&](int i, double t, double e, double cf) {
        if (Pv) {
            const double d = Risk ? e : sign * e;
            if (std::fabs(d) < 1e-9) return false;
            pv += cf / d;
            if (Aux) aux.set0(i, 1.0 / d);
        }
        if (Risk) {
            if (std::fabs(e) < 1e-9) return false;
            durn += t * cf / e;
            convx += (t + 0.5) * t * cf / e;
        }
        return !((Pv && pv > 1e20) || (Risk && (durn > 1e20 || convx > 1e20)));
    });
    if (!whole) return false;
    outp[0] = pv, outp[1] = durn, outp[2] = convx;
    return true;
}

/* The present value with the duration and convexity over kept factors fv
** (a price from a yield asked again at the same yield, where sign is 1):
** flat_pass_of's sums and exits, the elements in blocks of kKeptBlock.
** Each block forms every term first, each the same division of the same
** operands as in the one-by-one pass (so the compiler forms two at a
** time), then adds them in element order, testing the exits at the
** element where the one-by-one pass takes them; a term past an exit is
** formed but never added. Short blocks let one block's additions run
** beside the next block's divisions. */
constexpr int kKeptBlock = 16;

template <bool Cut, bool Aux>
struct KeptPass {
    const double *tv, *fv, *vcf;
    double cut;
    const AuxSlots &aux;
    double pv = 0, durn = 0, convx = 0;

    /* Element i's terms added to the sums; false on an exit. */
    bool add(int i)
    {
        const double t = tv[i], e = fv[i];
        double cf = vcf[i];
        if (Cut && !(cf > cut)) cf = 0;
        if (std::fabs(e) < 1e-9) return false;
        pv += cf / e;
        if (Aux) aux.set0(i, 1.0 / e);
        durn += t * cf / e;
        convx += (t + 0.5) * t * cf / e;
        return !(pv > 1e20 || durn > 1e20 || convx > 1e20);
    }
    /* Elements i0 .. i0 + kKeptBlock - 1. */
    bool add_block(int i0)
    {
        double pt[kKeptBlock], dt[kKeptBlock], ct[kKeptBlock], it[kKeptBlock];
        const double *t0 = tv + i0, *c0 = vcf + i0, *f0 = fv + i0;
        for (int j = 0; j < kKeptBlock; j++) {
            double cf = c0[j];
            if (Cut) cf = cf > cut ? cf : 0.0;
            const double e = f0[j], t = t0[j];
            pt[j] = cf / e;
            if (Aux) it[j] = 1.0 / e;
            dt[j] = t * cf / e;
            ct[j] = (t + 0.5) * t * cf / e;
        }
        for (int j = 0; j < kKeptBlock; j++) {
            if (std::fabs(f0[j]) < 1e-9) return false;
            pv += pt[j];
            if (Aux) aux.set0(i0 + j, it[j]);
            durn += dt[j];
            convx += ct[j];
            if (pv > 1e20 || durn > 1e20 || convx > 1e20) return false;
        }
        return true;
    }
};

/* Out of line, so that the loops of a solve in flat_rate_whole keep the
** shape they run fastest in (inlined, a yield from a price took 3 % more
** time). */
template <bool Cut, bool Aux>
__attribute__((noinline)) bool kept_pass_of(int n, const double *tv, const double *fv, const double *vcf, double cut,
                                            const AuxSlots &aux, double *outp)
{
    KeptPass<Cut, Aux> p{tv, fv, vcf, cut, aux};
    int i = 1;
    for (; i + kKeptBlock - 1 <= n; i += kKeptBlock)
        if (!p.add_block(i)) return false;
    for (; i <= n; i++)
        if (!p.add(i)) return false;
    outp[0] = p.pv, outp[1] = p.durn, outp[2] = p.convx;
    return true;
}

inline bool kept_pass(int n, const double *tv, const double *fv, const double *vcf, double cut, const AuxSlots &aux,
               double *outp)
{
    const bool c = cut != 0, x = aux.v0 != nullptr;
    if (c)
        return x ? kept_pass_of<true, true>(n, tv, fv, vcf, cut, aux, outp)
                 : kept_pass_of<true, false>(n, tv, fv, vcf, cut, aux, outp);
    return x ? kept_pass_of<false, true>(n, tv, fv, vcf, cut, aux, outp)
             : kept_pass_of<false, false>(n, tv, fv, vcf, cut, aux, outp);
}

template <bool Form, bool Pv, bool Risk>
bool flat_pass(int n, const double *tv, double *fv, double a, const double *vcf, double cut, double sign,
               const AuxSlots &aux, double *outp)
{
    const bool c = cut != 0, x = Pv && aux.v0 != nullptr;
    if (c)
        return x ? flat_pass_of<Form, Pv, Risk, true, true>(n, tv, fv, a, vcf, cut, sign, aux, outp)
                 : flat_pass_of<Form, Pv, Risk, true, false>(n, tv, fv, a, vcf, cut, sign, aux, outp);
    return x ? flat_pass_of<Form, Pv, Risk, false, true>(n, tv, fv, a, vcf, cut, sign, aux, outp)
             : flat_pass_of<Form, Pv, Risk, false, false>(n, tv, fv, a, vcf, cut, sign, aux, outp);
}

/* The present value at a flat rate with the time moments a solve of the
** yield steps on: over elements 1 .. n, w = cf / e (cf after the host's
** cut-off, e the element's factor exp(a t), formed into fv with Form, else
** read from it), out[0] = the sum of w, out[1] = of t w, out[2] = of t t w.
** The present value is flat_rate_sum_of's at a positive rate term for term,
** so it is the same bit for bit. *monotonep tells whether every flow and
** every fraction is at least zero (the value then falls as the rate
** rises). A term at one of the sum's exits (a factor near zero, a sum past
** 1e20) ends the pass with false, having formed every factor. */
template <bool Form, bool Cut>
bool slope_pass_of(int n, const double *tv, double *fv, double a, const double *vcf, double cut, double *outp,
                   bool *monotonep)
{
    double pv = 0, s1 = 0, s2 = 0;
    bool monotone = true;
    const bool whole = factor_walk<Form, Cut>(n, tv, fv, a, vcf, cut, [&](int, double t, double e, double cf) {
        if (std::fabs(e) < 1e-9) return false;
        const double w = cf / e;
        pv += w;
        s1 += t * w;
        s2 += t * t * w;
        monotone = monotone && cf >= 0 && t >= 0;
        return !(pv > 1e20);
    });
    if (!whole) return false;
    outp[0] = pv, outp[1] = s1, outp[2] = s2;
    *monotonep = monotone;
    return true;
}

template <bool Form>
bool slope_pass(int n, const double *tv, double *fv, double a, const double *vcf, double cut, double *outp,
                bool *monotonep)
{
    return cut != 0 ? slope_pass_of<Form, true>(n, tv, fv, a, vcf, cut, outp, monotonep)
                    : slope_pass_of<Form, false>(n, tv, fv, a, vcf, cut, outp, monotonep);
}

/* The average lives' sums over the fractions tv the call keeps, of the
** balances bal, principal prin and interest inte of elements 0 .. n, the
** general walk's arithmetic term for term; the lives themselves are
** formed from acc by the caller. */
inline void wal_sums(int start, int n, const double *tv, const double *bal, const double *prin, const double *inte,
                     WalAccum &acc)
{
    for (int i = start + 1; i <= n; i++) {
        const double tp = tv[i] * 12.0;
        double decline = bal[i - 1] - bal[i];
        if (i == n) decline += bal[i]; /* what remains counts as paid at the end */
        acc.bal_t += tp * decline, acc.bal += decline;
        const double p = prin[i], in = inte[i];
        acc.prin_t += tp * p, acc.prin += p;
        if (in >= 0)
            acc.ipos_t += tp * in, acc.ipos += in;
        else
            acc.ineg_t += tp * in, acc.ineg += in;
    }
}

} // namespace stats_kernel

#endif
