#!/usr/bin/env python3
"""Expected flows of the FNMA pool deal FNM#123456, computed independently.

Standard formulas only; no engine code. Not part of the build: the test
reads the lines this script prints (figures_cpr6.txt is its output).

The pool (make_fixtures.py) as of July 1994: original balance 1,000,000.00
at factor 0.95, so it starts at 950,000.00; WAC 7.75, net rate 7.0 (0.75
servicing), 330 months remaining. The deal's one tranche passes the pool
through: it receives the net interest and all principal.

Period k, B the start balance, r = WAC/1200, n = 330:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); P = payment - B r;
  Y = (B - P) SMM with SMM = 1 - (1 - CPR)^(1/12); B' = B - P - Y;
  interest to the holders = B 7.0/1200.
A line: "pool <k> <pay date> <start> <interest> <principal> <end>" with the
pay date the 25th of the month after the accrual month (a 55-day delay).

Usage: expected_flows.py [--cpr PCT] [--periods N]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402

START = 1_000_000.00 * 0.95
WAC = 7.75
NET = 7.0
TERM = 330


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cpr", type=float, default=6.0)
    ap.add_argument("--periods", type=int, default=TERM)
    a = ap.parse_args()
    smm = refmodel.smm(a.cpr)
    r = WAC / 1200.0
    b = START
    print("# pool deal FNM#123456, CPR %g%%, SMM %.9f" % (a.cpr, smm))
    for k in range(1, min(a.periods, TERM) + 1):
        n = TERM - k + 1
        pay = refmodel.level_payment(b, r, n)
        sched = pay - b * r
        prep = (b - sched) * smm
        end = b - sched - prep
        if end < 0.005:
            end = 0.0
        print("pool %d %d %.2f %.2f %.2f %.2f" % (k, add_months(19940825, k - 1), b, b * NET / 1200.0,
                                                 sched + prep, end))
        b = end


if __name__ == "__main__":
    main()
