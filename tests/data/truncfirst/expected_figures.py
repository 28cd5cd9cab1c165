#!/usr/bin/env python3
"""Expected pool flows of the deal whose first loan period is truncated (tests/data/truncfirst/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
test reads this script's output (figures_cpr6.txt: --cpr 6 --data;
figures_cpr0.txt: --cpr 0 --data).

The deal is the thin deal of tests/data/thin/ at issue (settlement
20200130), its tranches A 6,000,000 and B 4,000,000 paying 3.0 so that the
short first period leaves no shortfall, with the setting
  DEFINE SETTINGS TRUNCATE_FIRST_PAYMENT FROM 20200210
Its pool POOL1: 10,000,000 at 5.5 net, 6.0 gross, age 0, 360 months,
factor date 20200101.

The truncated loan period is the one of collateral period 2: the pool data
are as of 20200101 (period 0), so period 1 pays 20200201 and period 2
20200301; the loan pays on day 1, which the collateral day 1 does not
pass, so its loan date L is 20200301 and the period starts P = 20200201
(29 days in 2020). The share the pool earns from the start date d is
  f = (days(d, L) - 1) / days(P, L) = (20 - 1) / 29 = 19/29.
The projection's first period earns that share of everything: interest,
scheduled principal and prepayment (the payment itself is the full level
payment); later periods are whole. The part of the first scheduled
principal that is not earned stays in the balance: the level payment is
the loan's, fixed at the start and reduced each period by the share that
prepaid (the calculator's rule for a level-pay loan; without a truncation
it is the same as re-amortising the balance over the months left).

Pool period k, B the balance at its start, r = 6.0/1200, SMM = 1 - (1 -
CPR)^(1/12), g = f in period 1 and 1 after:
  payment_1 = B r / (1 - (1 + r)^-360);  payment_k+1 = payment_k (1 - SMM g);
  S = (payment - B r) g;  prepayment Y = (B - S) SMM g;
  net interest = B 5.5 / 1200 g.
Each line: "pool k principal interest balance" (principal = S + Y).

Usage: expected_figures.py [--cpr PCT] [--data] [--periods N]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import days_actual as days  # noqa: E402

NET = 5.5
GROSS = 6.0
POOL = 10000000.0
TERM = 360


FROM = 20200210
L = 20200301
P = 20200201
FRAC = (days(FROM, L) - 1) / days(P, L)


def run(cpr, periods):
    smm = refmodel.smm(cpr)
    r = GROSS / 1200.0
    bal = POOL
    pay = refmodel.level_payment(bal, r, TERM)
    rows = []
    for k in range(1, periods + 1):
        g = FRAC if k == 1 else 1.0
        if k > 1:
            pay *= 1.0 - smm * prev_g
        prev_g = g
        sched = (pay - bal * r) * g
        prep = (bal - sched) * smm * g
        interest = bal * NET / 1200.0 * g
        bal = bal - sched - prep
        rows.append((k, sched + prep, interest, bal))
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cpr", type=float, default=6.0)
    ap.add_argument("--periods", type=int, default=6)
    ap.add_argument("--data", action="store_true")
    a = ap.parse_args()
    if not a.data:
        print("share of the first loan period: %.12f" % FRAC)
    for k, prin, interest, bal in run(a.cpr, a.periods):
        print("pool %d %.6f %.6f %.6f" % (k, prin, interest, bal))


if __name__ == "__main__":
    main()
