#!/usr/bin/env python3
"""Yields from prices far from par for the thin fixture deal (TEST1),
computed independently: the flows of expected_figures.py (6 % CPR, from the
update month: settlement 20200630, first priced payment 20200725) and the
rules' discounting D_k = (1 + y/200)^(2 t_k), t_k the 30/360 years from the
settlement to payment k; full price = clean price per 100 x face / 100 +
accrued, accrued = the first period's interest x 29/30. The yield is the root
of sum CF_k / D_k = full, by bisection to 1e-13 on [-10, 40] or, when the
price lies outside that bracket, on [40, 1000].

Cases: tranche A and tranche B as in the deal, and tranche B with a coupon
of 0 (the deal's B line "at 0.000000000": no interest, principal only after
A retires, a deep discount). Prints one line a case:
  <case> <tranche> <clean price per 100> <yield to 10 decimals>
which tests/engine/results/qelm_stats_yield_solve_test.cpp holds as data.
Not part of the build; standard formulas only, no engine code.
"""

import os
import sys

sys.path.append(os.path.dirname(os.path.abspath(__file__)))
sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
import expected_figures as thin  # noqa: E402

CASES = [
    ("plain", "A", [55.0, 87.125, 100.0, 112.5, 140.0, 330.0]),
    ("plain", "B", [3.5, 30.0, 73.375, 100.0, 131.25, 190.0]),
    ("zero", "B", [4.0, 18.0, 41.5, 96.0]),
]


def main():
    s = thin.setup(1)
    _, rows = thin.pool_run(s["pool"], s["n"], 6.0)
    trs = s["tranches"]
    tr = thin.tranche_run(rows, [c for _, _, c in trs])
    times = refmodel.pay_times(s["settle"], s["first"], len(rows))
    for case, name, prices in CASES:
        i = [n for n, _, _ in trs].index(name)
        cur = trs[i][2]
        flows = [(per[i][0] if case == "plain" else 0.0, per[i][1]) for per in tr]
        accrued = flows[0][0] * 29.0 / 30.0
        for p in prices:
            full = p * cur / 100.0 + accrued
            for lo, hi in ((-10.0, 40.0), (39.0, 1000.0), (-99.999999, -9.0)):
                if (refmodel.stats_sums(flows, times, lo)[0] - full) * \
                        (refmodel.stats_sums(flows, times, hi)[0] - full) <= 0:
                    break
            y = refmodel.solve_yield(flows, times, full, lo, hi)
            print("%s %s %.4f %.10f" % (case, name, p, y))


if __name__ == "__main__":
    main()
