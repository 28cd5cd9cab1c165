#!/usr/bin/env python3
"""Expected figures of the clustering fixture deal (TEST1 of this folder),
computed independently with standard formulas; no engine code.

The deal is the thin deal (tests/data/thin) with its pool split: POOL1,
POOL2 and POOL3 (FNMA, 4,000,000, 3,000,000 and 2,500,000) at 6.0 gross /
0.5 servicing, and POOL4 (FHLMC, 500,000) at 7.0 gross / 1.5 servicing; at
the update month (20200601) every pool has factor 0.95 and 355 months left.
Tranches A 6,000,000 (5,500,000 left) and B 4,000,000 at 5.5 (30/360) take
the collateral's principal sequentially (every pool nets 5.5, so the
collateral's interest is the tranches'); settlement 20200630, first priced
payment 20200725, payments on the 25th.

Pools of one rate, term and age sum exactly to one level-pay pool, so the
three FNMA pools run as one pool of 9,025,000: the figures are the same
whether the deal is clustered (cluster mode 3: two cluster pools, one per
agency) or not (mode 1).

Pool period k, B the start balance, r = gross/1200, n the remaining term:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); P = payment - B r;
  Y = (B - P) SMM; B' = B - P - Y; SMM = 1 - (1 - CPR)^(1/12).
Tranche k: interest = balance 5.5/1200; principal: the pools' P + Y to A
until it is retired, then to B. Statistics at yield y (semiannual) as in
tests/data/thin/expected_figures.py.

Usage: expected.py > figures_cpr6.txt
"""

import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402

CPR = 6.0
YIELD = 5.5
POOLS = [(9025000.0, 6.0), (475000.0, 7.0)]  # balance, gross rate
N = 355
FIRST, SETTLE = 20200725, 20200630
TRANCHES = [("A", 5500000.0), ("B", 4000000.0)]


def pool_principal(bal, gross):
    smm = refmodel.smm(CPR)
    r = gross / 1200.0
    out = []
    for k in range(1, N + 1):
        p, y = refmodel.level_pay_month(bal, r, N - k + 1, smm)
        end = 0.0 if k == N else bal - p - y
        out.append(bal - end)
        bal = end
    return out


def main():
    prin = [sum(v) for v in zip(*(pool_principal(b, g) for b, g in POOLS))]
    bals = [b for _, b in TRANCHES]
    flows = {name: [] for name, _ in TRANCHES}
    for avail in prin:
        for i, (name, _) in enumerate(TRANCHES):
            interest = bals[i] * 5.5 / 1200.0
            p = min(bals[i], avail)
            avail -= p
            bals[i] -= p
            flows[name].append((interest, p, bals[i]))
    times = refmodel.pay_times(SETTLE, FIRST, N)
    base = 1.0 + YIELD / 200.0
    for name, cur in TRANCHES:
        f = flows[name]
        pv = s1 = s2 = 0.0
        for (i, p, _), t in zip(f, times):
            d = base ** (2.0 * t)
            pv += (i + p) / d
            s1 += t * (i + p) / d
            s2 += (t + 0.5) * t * (i + p) / d
        accrued = f[0][0] * 29.0 / 30.0
        wal = sum(t * p for (_, p, _), t in zip(f, times)) / sum(p for _, p, _ in f)
        print("stat %s %.4f %.10f %.10f %.10f %.10f %.10f %.10f %.10f %.10f %.10f" % (
            name, cur, pv, pv * 100.0 / cur, accrued, accrued * 100.0 / cur, (pv - accrued) * 100.0 / cur,
            wal, s1 / pv / base, s2 / pv / base / base / 100.0, 0.0))
        for k, (i, p, b) in enumerate(f, 1):
            print("flow %s %d %d %.10f %.10f %.10f" % (name, k, add_months(FIRST, k - 1), i, p, b))
        print("%s_interest %.2f" % (name, sum(i for i, _, _ in f)))
        print("%s_principal %.2f" % (name, sum(p for _, p, _ in f)))


if __name__ == "__main__":
    main()
