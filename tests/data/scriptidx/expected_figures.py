#!/usr/bin/env python3
"""Expected figures of the scriptidx fixture deal, computed independently.

Standard library only; no engine code. Not part of the build: the engine's
test reads this script's output (figures_issue.txt).

The deal is the prepscript deal (tests/data/prepscript/: tranches A
6,000,000 and B 4,000,000 at 5.5 over one level-pay pool POOL1 of
10,000,000 at 6.0 gross over 360 months, first payment 20200225, the
pool's payments due on the 1st) whose PrepayScript reads the index:

    DO_SCALE = 0
    CPR = INDEX(LIBOR_1MO)

Run at issue, settled 20200130. The test gives LIBOR_1MO as a dated
forecast: INDEX[m] is in force from the first of month m counted from
January 2020 (path() below). Collateral period k pays in month k counted
from January 2020 (period 1 in February 2020), its loan's due date the
first of that month, so the script reads INDEX[k] in run period k.

Pool period k, B the start balance, r = gross/1200, n = 360:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); P = payment - B r;
  Y = (B - P) SMM_k; principal = P + Y, SMM_k = 1 - (1 - INDEX[k]/100)^(1/12).

Usage: expected_figures.py
"""

import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

GROSS = 6.0
POOL = 10000000.0
TERM = 360
PERIODS = 36


def path():
    """LIBOR_1MO from January 2020, one value a month, moving every month."""
    return [round(3.0 + 0.37 * m + 0.5 * (m % 3), 4) for m in range(PERIODS + 1)]


def main():
    idx = path()
    print("# index month value (month 0 = January 2020)")
    for m, v in enumerate(idx):
        print("index %d %.4f" % (m, v))
    r = GROSS / 1200.0
    bal = POOL
    print("# pool: period principal end_balance")
    for k in range(1, PERIODS + 1):
        left = TERM - k + 1
        pay = refmodel.level_payment(bal, r, left)
        p = pay - bal * r
        smm = refmodel.smm(idx[k])
        prin = p + (bal - p) * smm
        bal -= prin
        print("pool %d %.10f %.10f" % (k, prin, bal))


if __name__ == "__main__":
    main()
