#!/usr/bin/env python3
"""Expected statistics of a blend of two runs of the thin fixture deal.

The derived scenario weights the runs at 6 % and 15 % CPR (mode 1) by 0.25
and 0.75: every tranche flow of the blend is 0.25 x the 6 % flow plus 0.75 x
the 15 % flow. The blend is priced with the statistics formulas of
expected_figures.py (yield 5.5 % semiannual, settlement 20200630): full
price and WAL per tranche. Not part of the build; the engine's test pastes
the numbers printed here.
"""

import expected_figures as ef


def flows(cpr):
    s = ef.setup(1)
    _, rows = ef.pool_run(s["pool"], s["n"], cpr)
    return s, ef.tranche_run(rows, [c for _, _, c in s["tranches"]])


def main():
    s, low = flows(6.0)
    _, high = flows(15.0)
    n = max(len(low), len(high))
    times = [ef.days_30_360(s["settle"], ef.add_months(s["first"], k)) / 360.0 for k in range(n)]
    for i, (name, _, cur) in enumerate(s["tranches"]):
        blend = []
        for k in range(n):
            a = low[k][i] if k < len(low) else (0.0, 0.0, 0.0, 0.0)
            b = high[k][i] if k < len(high) else (0.0, 0.0, 0.0, 0.0)
            blend.append((0.25 * a[0] + 0.75 * b[0], 0.25 * a[1] + 0.75 * b[1]))
        pv, _, _ = ef.stats_sums(blend, times, 5.5)
        prin = sum(p for _, p in blend)
        wal = sum(t * p for (_, p), t in zip(blend, times)) / prin
        print("%s full %.6f wal %.9f" % (name, pv, wal))


if __name__ == "__main__":
    main()
