#!/usr/bin/env python3
"""Expected figures of the payscript fixture deal (TEST1 with its payment rules written as a script), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output (figures_cpr6_mode1.txt is its output).

The deal is the thin deal of tests/data/thin/ (tranches A 6,000,000 and
B 4,000,000 at 5.5, one level-pay pool POOL1 at 6.0 gross / 0.5
servicing), whose payment rules are one rule written as a script:

    {
      REFRESH_CLASS_TREE;
      CLASSIC {
    !----------
    pay : PRINCIPAL SEQUENTIAL ( "B", "A" )
      }
    }

so that the pool's principal goes to B until B is retired, then to A.
Run from the update month (mode 1) at CPR 6: the pool is 9,500,000 with
355 months left; A is 5,500,000 and B 4,000,000; first payment 20200725,
settlement 20200630.

Pool period k, B the start balance, r = gross/1200, n = 355:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); I = B r; P = payment - I;
  Y = (B - P) SMM, SMM = 1 - (1 - 0.06)^(1/12); B' = B - P - Y.
Tranche k: interest = start balance 5.5/1200; principal P + Y to B first.
WAL = sum t_k Prin_k / sum Prin_k, t_k the 30/360 years from the
settlement to payment k.

Usage: expected_figures.py
"""

import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402

GROSS = 6.0
TRANCHE_CPN = 5.5
POOL = 9500000.0
REMTERM = 355
FIRST = 20200725
SETTLE = 20200630
CPR = 6.0
ORDER = [("B", 4000000.0), ("A", 5500000.0)]  # the order principal is paid in


def main():
    smm = refmodel.smm(CPR)
    r = GROSS / 1200.0
    bal = POOL
    prins = []
    for k in range(1, REMTERM + 1):
        left = REMTERM - k + 1
        p, y = refmodel.level_pay_month(bal, r, left, smm)
        end = 0.0 if k == REMTERM else bal - p - y
        prins.append(bal - end)
        bal = end
    bals = [b for _, b in ORDER]
    flows = {name: [] for name, _ in ORDER}
    for prin_avail in prins:
        for i, (name, _) in enumerate(ORDER):
            b = bals[i]
            interest = b * TRANCHE_CPN / 1200.0
            prin = min(b, prin_avail)
            prin_avail -= prin
            bals[i] = b - prin
            flows[name].append((interest, prin, b - prin))
    print("# payscript fixture, mode 1, CPR 6%%, SMM %.9f; B is paid ahead of A" % smm)
    for name in ("A", "B"):
        fl = flows[name]
        times = refmodel.pay_times(SETTLE, FIRST, len(fl))
        total = sum(p for _, p, _ in fl)
        print("%s wal %.10f" % (name, sum(t * p for (_, p, _), t in zip(fl, times)) / total))
        for k, (i, p, b) in enumerate(fl, 1):
            print("flow %s %d %d %.10f %.10f %.10f" % (name, k, add_months(FIRST, k - 1), i, p, b))


if __name__ == "__main__":
    main()
