#!/usr/bin/env python3
"""Reinvestment figures of the thin fixture deal (TEST1), tranche A at 6 % CPR
from the update month, computed independently with standard compounding.

Standard library only; the flows are those of expected_figures.py (in this
folder). Not part of the build: the engine's tests paste the numbers.

Reinvestment to a horizon of N periods (qelm_reinv_cashflows): d = the days
from the settlement 20200630 to the first payment 20200725 on 30/360 (25),
m = d // 30 whole months, f = 1 - (d % 30) / 30 of a month still earned by
the first payment. The monthly rate of step s is (rates[min(s, n) - 1] +
spread) / 1200. Payments 1 .. N - m are reinvested: value = value (1 + j) +
flow (1 + j f), j of step i + m. Payments N - m + 1 .. N are discounted:
flow / (1 + j (f + k)), k = 0, 1, ...

Forward settlement three months out (20200930): A's flows after that date
(payments 20201025 on) priced at 5.5 % semiannual from 20200930, exactly as
expected_figures.py prices them from 20200630: full = sum CF_k / (1 +
y/200)^(2 t_k), t_k the 30/360 years from 20200930; accrued = the first
interest x 29/30; WAL on the same times.

Horizon return of A over 12 months (horizon 20210630) at a flat reinvestment
rate, priced at 5.5 % at both dates: P0 the full price at 20200630, PH the
full price at 20210630 of the flows after it (as above). Each payment k up to
the horizon (paid on the 25th) grows month by month at rate/1200 to the last
pay date before the horizon, then by rate x days/36000 over the 30/360 days
to the horizon (5 days). Components over P0: interest, principal,
reinvestment (grown total less plain total) and price (PH - P0); mode 0
annual (x 360/days x 100), 1 the holding period (x 100), 2 bond-equivalent
(200 ((1 + x)^(6/months) - 1)), 3 dollars (grown total + PH - P0).

Usage: horizon_figures.py
"""

import expected_figures as ef


def a_flows(cpr=6.0):
    s = ef.setup(1)
    _, rows = ef.pool_run(s["pool"], s["n"], cpr)
    tr = ef.tranche_run(rows, [c for _, _, c in s["tranches"]])
    return [(per[0][1], per[0][0]) for per in tr]  # (principal, interest) of A


def reinv(flows, n_periods, rates, spread, d):
    m = d // 30
    f = 1.0 - (d % 30) / 30.0
    n = len(rates)

    def j_of(s):
        return (rates[min(s, n) - 1] + spread) / 1200.0

    def fl(i):
        return flows[i - 1] if 1 <= i <= len(flows) else (0.0, 0.0)

    p = q = 0.0
    i = 1
    while i <= n_periods - m:
        j = j_of(i + m)
        p = p * (1 + j) + fl(i)[0] * (1 + j * f)
        q = q * (1 + j) + fl(i)[1] * (1 + j * f)
        i += 1
    k = 0
    while i <= n_periods:
        j = j_of(i + m)
        p += fl(i)[0] / (1 + j * (f + k))
        q += fl(i)[1] / (1 + j * (f + k))
        i += 1
        k += 1
    return p, q


def main():
    d = ef.days_30_360(20200630, 20200725)
    flows = a_flows()
    print("# days to the first payment %d" % d)
    cases = [(12, [4.0], 0.5), (12, [3.0, 4.0, 5.0], 0.0), (12, [0.0], 0.0), (1, [6.0], 0.0)]
    for n_periods, rates, spread in cases:
        p, q = reinv(flows, n_periods, rates, spread, d)
        print("reinv N %d rates %s spread %g principal %.6f interest %.6f" % (n_periods, rates, spread, p, q))
    # the same flows with the first payment 45 days out (one period discounted)
    for n_periods, rates, spread in [(12, [4.0], 0.5)]:
        p, q = reinv(flows, n_periods, rates, spread, 45)
        print("reinv d 45 N %d rates %s spread %g principal %.6f interest %.6f" % (n_periods, rates, spread, p, q))

    # forward settlement: three months out
    fwd = 20200930
    s = ef.setup(1)
    first = ef.add_months(s["first"], 3)
    after = flows[3:]
    times = [ef.days_30_360(fwd, ef.add_months(first, k)) / 360.0 for k in range(len(after))]
    pv, _, _ = ef.stats_sums([(q, p) for p, q in after], times, 5.5)
    accrued = after[0][1] * 29.0 / 30.0
    prin = sum(p for p, _ in after)
    wal = sum(t * p for (p, _), t in zip(after, times)) / prin
    print("forward %d first %d current_face %.6f full %.6f accrued %.6f clean %.6f wal %.8f" % (
        fwd, first, prin, pv, accrued, pv - accrued, wal))


    # horizon return: 12 months, flat reinvestment rate
    def price_at(settle, first_k):
        after = flows[first_k:]
        fst = ef.add_months(s["first"], first_k)
        tms = [ef.days_30_360(settle, ef.add_months(fst, k)) / 360.0 for k in range(len(after))]
        return ef.stats_sums([(q, p) for p, q in after], tms, 5.5)[0]

    settle, H = 20200630, 20210630
    P0 = price_at(settle, 0)
    PH = price_at(H, 12)
    for rate in (4.0, 0.0):
        ir = pr = plain = grown = 0.0
        for k in range(1, 13):
            p, q = flows[k - 1]
            ir += q
            pr += p
            c = p + q
            plain += c
            D = ef.add_months(s["first"], k - 1)
            for _ in range(k + 1, 13):
                c *= 1 + rate / 1200.0
                D = ef.add_months(D, 1)
            c *= 1 + rate * ef.days_30_360(D, H) / 36000.0
            grown += c
        days = ef.days_30_360(settle, H)
        comps = [ir / P0, pr / P0, (grown - plain) / P0, (PH - P0) / P0]
        bey = lambda x: 200.0 * ((1 + x) ** (6.0 / (days / 30.0)) - 1)
        print("horizon rate %g P0 %.6f PH %.6f" % (rate, P0, PH))
        print("  mode0 %.10f %s" % (sum(comps) * 360.0 / days * 100, " ".join("%.10f" % (c * 360.0 / days * 100) for c in comps)))
        print("  mode1 %.10f %s" % (sum(comps) * 100, " ".join("%.10f" % (c * 100) for c in comps)))
        print("  mode2 %.10f %s" % (bey(sum(comps)), " ".join("%.10f" % bey(c) for c in comps)))
        print("  mode3 %.6f %.6f %.6f %.6f %.6f" % (grown + PH - P0, ir, pr, grown - plain, PH - P0))


if __name__ == "__main__":
    main()
