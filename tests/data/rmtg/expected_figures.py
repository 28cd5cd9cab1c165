#!/usr/bin/env python3
"""Expected pool flows of the reverse-mortgage deal (tests/data/rmtg/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
test reads this script's output (figures.txt: --data).

The deal's one loan POOL1 is a reverse mortgage (REVERSE_MORTGAGE, type
HECM, maximum claim amount 12,000,000, no line of credit, no scheduled
payments, no draws, no insurance premium or servicing fee), balance
10,000,000 at 5.5 (no servicing spread), 360 months left, run at issue at
0 % CPR.

The borrower pays nothing: each month the interest B x 5.5 / 1200 is added
to the balance, so that after month k the balance is
B_k = 10,000,000 x (1 + 5.5 / 1200)^k. The loan pays no interest and no
principal until the first month whose balance after the month reaches 98 %
of the maximum claim amount (11,760,000): in that month the loan is put to
its insurer, and the whole balance is paid as principal. Nothing after.

The deal's one tranche A, 10,000,000 at a coupon of 0 (a reverse mortgage
pays no interest), is paid the pool's principal up to its balance ("flow
A" lines, principal and balance): nothing before the put, its whole
balance in that month.

Its weighted average life ("A wal" line) from the settlement date
20200130: each principal payment weighted by the years to its pay date on
30/360 days (US bond basis), over the whole principal paid; with all of it
paid in the put month, the years to that month's pay date.

Usage: expected_figures.py [--data]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from refmodel import add_months, days_30_360  # noqa: E402

POOL = 10000000.0
RATE = 5.5
MAX_CLAIM = 12000000.0
SHARE = 0.98
FIRST = 20200225  # the first pay date
TRANCHE = 10000000.0


SETTLE = 20200130


def run():
    bal = POOL
    rows = []
    k = 0
    while True:
        k += 1
        bal *= 1.0 + RATE / 1200.0
        if bal >= SHARE * MAX_CLAIM:
            rows.append((k, 0.0, bal, 0.0))
            return rows
        rows.append((k, 0.0, 0.0, bal))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--data", action="store_true", help="print every flow to 10 decimals")
    ap.parse_args()
    rows = run()
    print("# put in month %d of a balance of %.10f" % (rows[-1][0], rows[-1][2]))
    for k, i, p, b in rows:
        print("flow POOL1 %d %d %.10f %.10f %.10f" % (k, add_months(FIRST, k - 1), i, p, b))
    a = TRANCHE
    weighted = total = 0.0
    for k, i, p, b in rows:
        paid = min(p, a)
        a -= paid
        print("flow A %d %d %.10f %.10f %.10f" % (k, add_months(FIRST, k - 1), 0.0, paid, a))
        weighted += paid * days_30_360(SETTLE, add_months(FIRST, k - 1)) / 360.0
        total += paid
    print("A wal %.10f" % (weighted / total))


if __name__ == "__main__":
    main()
