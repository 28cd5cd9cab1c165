#!/usr/bin/env python3
"""Internal rates of return of the thin deal's tranches at issue, at 6 % CPR.

Standard formulas only; no engine code. Not part of the build: the engine's
tests paste the numbers printed here.

The flows are those of expected_figures.py (mode 0: settlement 20200130,
first payment 20200225). At deal period t, with f the tranche's first
period, the beginning-of-period rate of return takes the tranche's
payments 1 .. t - f, the end-of-period one the payments 1 .. t - f + 1.
The rate y (percent, semiannual) solves price = sum CF_k / (1 + y/200)^(2 t_k),
t_k the 30/360 years from the settlement to payment k.
"""

from expected_figures import add_months, days_30_360, setup, pool_run, tranche_run, solve_yield

# (tranche index, payments taken, price)
CASES = [
    (0, 12, 1000000.0),
    (0, 12, 1040000.0),
    (0, 13, 1050000.0),
    (1, 24, 430000.0),
]


def main():
    s = setup(0)
    _, rows = pool_run(s["pool"], s["n"], 6.0)
    tr = tranche_run(rows, [c for _, _, c in s["tranches"]])
    times = [days_30_360(s["settle"], add_months(s["first"], k)) / 360.0 for k in range(len(rows))]
    for i, n, price in CASES:
        name = s["tranches"][i][0]
        flows = [(per[i][0], per[i][1]) for per in tr[:n]]
        print("%s payments %d price %.2f yield %.10f" % (name, n, price, solve_yield(flows, times[:n], price)))


if __name__ == "__main__":
    main()
