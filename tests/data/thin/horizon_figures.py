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


if __name__ == "__main__":
    main()
