#!/usr/bin/env python3
"""Expected flows of the thin deal whose pool amortises on a deal schedule (tests/data/schedpool/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
test reads this script's output (figures_cpr6.txt: --cpr 6 --data;
figures_cpr0.txt: --cpr 0 --data).

The deal is the thin deal of tests/data/thin/ run at issue (mode 0): A
6,000,000 and B 4,000,000 at 5.5, paid sequentially, so that A and B
together carry the pool's flows. Its pool POOL1 (10,000,000 at 5.5 net,
6.0 gross, age 0) amortises on a deal SCHEDULE of principal amounts
("AMORT SCHEDULE 1" in cdi/test1.cdi), one amount per pay date from
20200225 (the first pay date) to 20210125; the lines below ("flow A") are
the pool's, which the test compares with A and B added.

Pool period k, B the balance at its start, SMM = 1 - (1 - CPR)^(1/12):
  scheduled principal S = a_k * M, a_k the schedule's amount of the k-th
  date and M the share of the pool that has not prepaid, the product of
  (1 - SMM) over the periods before k (1 in period 1);
  prepayment Y = (B - S) * SMM;  interest = B * 5.5 / 1200.
The schedule's last date is the loan's last payment: that period pays the
whole balance left.

Usage: expected_figures.py [--cpr PCT] [--data]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

NET = 5.5
POOL = 10000000.0
FIRST = 20200225
AMOUNTS = [500000.0] * 11 + [4500000.0]


def run(cpr):
    return refmodel.amount_schedule_rows(cpr, POOL, AMOUNTS, NET, FIRST)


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
