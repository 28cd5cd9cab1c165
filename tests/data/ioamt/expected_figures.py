#!/usr/bin/env python3
"""Expected flows of the thin deal whose loan keeps an interest-only amount until its balloon (tests/data/ioamt/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
test reads this script's output (figures_cpr0.txt: --cpr 0 --data;
figures_cpr6.txt: --cpr 6 --data).

The deal is the balloon deal of tests/data/balloon/ (the thin deal whose
pool line ends in "BALLOON 84") run at issue (mode 0): A 6,000,000 and B
4,000,000 at 5.5, paid sequentially, so that A and B together carry the
pool's flows. Its pool POOL1 (10,000,000 at 5.5 net, 6.0 gross, age 0,
360 months) is given, through the host's amortisation setter, the AMORT
text
  IO_AMT 2000000 REGULAR
(the deal file cdi/test1.cdi here is that deal with the text on its pool
line, and gives the same flows).
2,000,000 of it never amortises: it bears interest and falls due with
the balloon in month 84; the rest pays a level payment over 360 months.
The interest-only amount shrinks with the share of the pool that has not
prepaid. The lines below ("flow A") are the pool's, which the test
compares with A and B added.

Pool period k, B the balance at its start, R the interest-only amount
(2,000,000 M, M the product of (1 - SMM) over the periods before k),
r = 6.0/1200, SMM = 1 - (1 - CPR)^(1/12), n = 360 - k + 1:
  payment = R r + (B - R) r / (1 - (1 + r)^-n);  S = payment - B r;
  prepayment Y = (B - S) SMM;  interest = B * 5.5 / 1200;
in the balloon period the pool pays its whole start balance B as
principal, and nothing after.

Usage: expected_figures.py [--cpr PCT] [--data]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402

NET = 5.5
GROSS = 6.0
POOL = 10000000.0
IO_AMT = 2000000.0
TERM = 360
BALLOON = 84
FIRST = 20200225


def run(cpr):
    smm = refmodel.smm(cpr)
    r = GROSS / 1200.0
    bal = POOL
    share = 1.0
    rows = []
    for k in range(1, BALLOON + 1):
        interest = bal * NET / 1200.0
        if k == BALLOON:
            prin = bal
        else:
            res = IO_AMT * share
            n = TERM - k + 1
            pay = res * r + (bal - res) * r / (1.0 - (1.0 + r) ** (-n))
            sched = pay - bal * r
            prin = sched + (bal - sched) * smm
        bal -= prin
        share *= 1.0 - smm
        rows.append((k, add_months(FIRST, k - 1), interest, prin, bal))
    return smm, rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--data", action="store_true", help="print every flow to 10 decimals")
    a = ap.parse_args()
    smm, rows = run(a.cpr)
    print("# CPR %.6g%%, SMM %.9f" % (a.cpr, smm))
    if a.data:
        for k, date, i, p, b in rows:
            print("flow A %d %d %.10f %.10f %.10f" % (k, date, i, p, b))


if __name__ == "__main__":
    main()
