#!/usr/bin/env python3
"""Expected figures of the thin deal with an IRR account (TEST1 of
tests/data/thinirr/), computed independently.

Standard formulas only; no engine code. Not part of the build: the engine's
tests read the numbers printed here (figures_cpr6.txt).

The deal is the thin deal at issue (tests/data/thin/expected_figures.py
--mode 0: A 6,000,000 and B 4,000,000 at 5.5, paid sequentially from one
level-pay pool) with an IRR account "I1" of 500,000 on tranche A at a rate
of 0. Each period the account takes what A is paid (interest + principal),
at most its balance; with no rate it earns no interest, so all it takes is
principal. Once the balance is gone it shows nothing.
Account period k, b the start balance, c_k A's cash of the period:
  paid = min(b, c_k); principal = paid; interest = 0; b' = b - paid.

Usage: expected_figures.py [--cpr PCT]
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "thin"))
import expected_figures as thin  # noqa: E402  the thin deal's own figures

IRR_BALANCE = 500000.0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    a = ap.parse_args()
    s = thin.setup(0)
    smm, rows = thin.pool_run(s["pool"], s["n"], a.cpr)
    flows = thin.tranche_run(rows, [6000000.0, 4000000.0])
    print("# IRR account I1 on A, balance %.2f at 0%%, CPR %.6g%%, SMM %.9f" % (IRR_BALANCE, a.cpr, smm))
    b = IRR_BALANCE
    for k, per in enumerate(flows, 1):
        interest, prin = per[0][0], per[0][1]
        date = thin.add_months(s["first"], k - 1)
        paid = min(b, interest + prin)
        b -= paid
        if b < 0.0005:
            b = 0.0
        print("flow A %d %d %.10f %.10f %.10f" % (k, date, interest, prin, per[0][2]))
        print("flow I1 %d %d %.10f %.10f %.10f" % (k, date, 0.0, paid, b))
        if b == 0.0 and paid == 0.0:
            break


if __name__ == "__main__":
    main()
