#!/usr/bin/env python3
"""Expected figures of the thin deal (TEST1, mode 1, CPR 6 %) with POOL1
split into parts of 0.3 and 0.7, computed independently.

Each part is a level-pay loan of its own: 0.3 and 0.7 of the pool's
balance, same rates, term and age, amortised and prepaid on its own with
the formulas of expected_figures.py. The deal's collateral flows are the
sum of the two parts' flows; the tranches are paid sequentially from the
summed principal; A's price is taken at 5.5 % (semiannual) and its yield
at the clean price of 100, as expected_figures.py defines them.

Output (--data format of expected_figures.py, read by the engine's tests):
"pool <k> <date> <start> <net interest> <principal> <end>" per period,
then "stat A ..." and "flow <tranche> <k> <date> <interest> <principal>
<end>" lines. Not part of the build: tests/data/thin/figures_split.txt is
this script's output.
"""

import expected_figures as ef

FRACTIONS = (0.3, 0.7)
CPR = 6.0
YIELD = 5.5


def main():
    s = ef.setup(1)
    parts = [ef.pool_run(s["pool"] * f, s["n"], CPR)[1] for f in FRACTIONS]
    rows = []
    for k in range(s["n"]):
        row = dict(k=k + 1)
        for key in ("start", "ni", "p", "y", "end"):
            row[key] = sum(part[k][key] for part in parts)
        rows.append(row)
    trs = s["tranches"]
    tr = ef.tranche_run(rows, [c for _, _, c in trs])
    print("# POOL1 split 0.3 / 0.7, mode 1, CPR %g%%" % CPR)
    for row in rows:
        print("pool %d %d %.10f %.10f %.10f %.10f" % (
            row["k"], ef.add_months(s["first"], row["k"] - 1), row["start"], row["ni"],
            row["p"] + row["y"], row["end"]))
    times = [ef.days_30_360(s["settle"], ef.add_months(s["first"], k)) / 360.0 for k in range(len(rows))]
    for i, (name, _, cur) in enumerate(trs):
        flows = [(per[i][0], per[i][1]) for per in tr]
        pv, s1, s2 = ef.stats_sums(flows, times, YIELD)
        r = 1.0 + YIELD / 200.0
        accrued = flows[0][0] * 29.0 / 30.0
        prin = sum(p for _, p in flows)
        wal = sum(t * p for (_, p), t in zip(flows, times)) / prin
        y100 = ef.solve_yield(flows, times, (100.0 + accrued * 100.0 / cur) * cur / 100.0)
        print("stat %s %.4f %.10f %.10f %.10f %.10f %.10f %.10f %.10f %.10f %.10f" % (
            name, cur, pv, pv * 100.0 / cur, accrued, accrued * 100.0 / cur,
            (pv - accrued) * 100.0 / cur, wal, s1 / pv / r, s2 / pv / r / r / 100.0, y100))
        for k, per in enumerate(tr, 1):
            print("flow %s %d %d %.10f %.10f %.10f" % (
                name, k, ef.add_months(s["first"], k - 1), per[i][0], per[i][1], per[i][2]))


if __name__ == "__main__":
    main()
