#!/usr/bin/env python3
"""Expected figures of a portfolio of the thin fixture deal's tranches.

Standard library only; no engine code. The tranche flows are those of
tests/data/thin/expected_figures.py (update month, settlement 20200630,
first payment 20200725, payments monthly on the 25th); the portfolio holds
tranche A at multiplier 0.5 and tranche B at 0.25 of the whole tranche's
flows, which fall into the same monthly periods.

Per period k: principal, interest and end balance of the portfolio:
  P_k = 0.5 PA_k + 0.25 PB_k, and so on.
Statistics at a yield y (percent, semiannual), t_k the 30/360 years from
the settlement to payment k: full = sum CF_k / (1 + y/200)^(2 t_k);
WAL = sum t_k P_k / sum P_k.

Usage: expected_figures.py [--cpr PCT] [--yield PCT] [--periods N]
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "thin"))
import expected_figures as thin  # noqa: E402

WEIGHTS = (0.5, 0.25)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0)
    ap.add_argument("--yield", dest="yld", type=float, default=5.5)
    ap.add_argument("--periods", type=int, default=4)
    a = ap.parse_args()
    s = thin.setup(1)
    _, rows = thin.pool_run(s["pool"], s["n"], a.cpr)
    tr = thin.tranche_run(rows, [c for _, _, c in s["tranches"]])
    flows, times = [], []
    start = sum(w * b for w, (_, _, b) in zip(WEIGHTS, s["tranches"]))
    print("# period 0 balance %.6f" % start)
    print("# period date principal interest end_balance")
    for k, per in enumerate(tr, 1):
        prin = sum(w * per[i][1] for i, w in enumerate(WEIGHTS))
        intr = sum(w * per[i][0] for i, w in enumerate(WEIGHTS))
        end = sum(w * per[i][2] for i, w in enumerate(WEIGHTS))
        d = thin.add_months(s["first"], k - 1)
        flows.append((intr, prin))
        times.append(thin.days_30_360(s["settle"], d) / 360.0)
        if k <= a.periods or k == len(tr):
            print("%d %d %.6f %.6f %.6f" % (k, d, prin, intr, end))
    nper = max(k for k, (i, p) in enumerate(flows, 1) if i or p)
    pv, _, _ = thin.stats_sums(flows, times, a.yld)
    wal = sum(t * p for (_, p), t in zip(flows, times)) / sum(p for _, p in flows)
    print("nper %d" % nper)
    print("full_price %.6f" % pv)
    print("wal %.10f" % wal)


if __name__ == "__main__":
    main()
