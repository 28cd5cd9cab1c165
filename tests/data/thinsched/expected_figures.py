#!/usr/bin/env python3
"""Expected figures of the thin deal with a dated schedule (tests/data/thinsched/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output with --data (figures_cpr0.txt: --cpr 0;
figures_cpr6.txt: --cpr 6).

The deal is the thin deal of tests/data/thin/ run at issue (mode 0):
tranches A 6,000,000 and B 4,000,000 at 5.5, one level-pay pool POOL1 of
10,000,000 at 6.0 gross / 0.5 servicing over 360 months, settlement
20200130, first payment 20200225, payments on the 25th. Its rules:

    subject to : AMORT_SCHED ( 1, "A" )
    pay : PRINCIPAL SEQUENTIAL ( "A" )
    pay : PRINCIPAL SEQUENTIAL ( "B" )     (the next rule)

Schedule 1 (SCHEDULE "ASCHED", SHORTFALL ON): the value of a payment date
is the value of the first schedule date on or after it; 0 before the first
and after the last (a payment schedule).
Its last line asks for more than A's balance: from then on A takes all
the principal until it retires, and B the rest.
Each period A may take required = carried shortfall + the value; with the
period's principal P, A is offered min(P, required) (and takes at most its
balance); when P < required the shortfall carried is required - P, else 0.
B takes what is left, up to its balance.

Pool period k, B the start balance, r = gross/1200, n = 360:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); I = B r; P = payment - I;
  Y = (B - P) SMM; principal = P + Y, SMM = 1 - (1 - CPR)^(1/12).
Tranche interest = balance 5.5/1200.
WAL = sum t_k Prin_k / sum Prin_k, t_k the 30/360 years from the
settlement to payment k.

Usage: expected_figures.py [--cpr PCT] [--data]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months, days_30_360  # noqa: E402

GROSS = 6.0
TRANCHE_CPN = 5.5
POOL = 10000000.0
TERM = 360
FIRST = 20200225
SETTLE = 20200130
TRANCHES = [("A", 6000000.0), ("B", 4000000.0)]
# (date, value): the schedule's lines.
SCHEDULE = [(20200225, 30000.0), (20200525, 30000.0), (20200825, 80000.0), (20201125, 10000.0), (20210225, 45000.0),
            (20500125, 1000000000.0)]


def sched_value(date):
    if date < SCHEDULE[0][0]:
        return 0.0
    for d, v in SCHEDULE:
        if d >= date:
            return v
    return 0.0


def run(cpr):
    smm = refmodel.smm(cpr)
    r = GROSS / 1200.0
    bal = POOL
    bals = [b for _, b in TRANCHES]
    short = 0.0
    rows = []
    k = 0
    while bal > 0.005 and k < TERM:
        k += 1
        date = add_months(FIRST, k - 1)
        left = TERM - k + 1
        p, y = refmodel.level_pay_month(bal, r, left, smm)
        prin = p + y
        bal -= prin
        required = short + sched_value(date)
        offered = min(prin, required)
        short = required - prin if prin < required else 0.0
        per = []
        ia = bals[0] * TRANCHE_CPN / 1200.0
        pa = min(offered, bals[0])
        ib = bals[1] * TRANCHE_CPN / 1200.0
        pb = min(prin - pa, bals[1])
        bals[0] -= pa
        bals[1] -= pb
        rows.append((k, date, [(ia, pa, bals[0]), (ib, pb, bals[1])], short))
    return smm, rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--data", action="store_true", help="print every flow to 10 decimals")
    a = ap.parse_args()
    smm, rows = run(a.cpr)
    print("# CPR %.6g%%, SMM %.9f" % (a.cpr, smm))
    times = [days_30_360(SETTLE, date) / 360.0 for _, date, _, _ in rows]
    for i, (name, _) in enumerate(TRANCHES):
        prin = [tr[i][1] for _, _, tr, _ in rows]
        wal = sum(t * p for p, t in zip(prin, times)) / sum(prin)
        print("%s wal %.10f" % (name, wal))
        if a.data:
            for k, date, tr, _ in rows:
                print("flow %s %d %d %.10f %.10f %.10f" % (name, k, date, tr[i][0], tr[i][1], tr[i][2]))
    if a.data:
        for k, date, _, short in rows:
            print("short %d %d %.10f" % (k, date, short))


if __name__ == "__main__":
    main()
