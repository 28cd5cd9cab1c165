#!/usr/bin/env python3
"""Expected figures of the balloon fixture deal (TEST1 with a balloon), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests paste numbers printed here as data (figures_cpr6_mode1.txt is this
script's output with --data).

The deal is the thin deal of tests/data/thin/ (tranches A 6,000,000 and
B 4,000,000 at 5.5, paid sequentially from one level-pay pool POOL1 at 6.0
gross / 0.5 servicing) whose pool line ends in "BALLOON 84": the pool's
remaining balance falls due when the pool is 84 months old. Run from the
update month (mode 1): the pool is 9,500,000 with 355 months left of 360,
so it is 5 months old and the balloon falls in run period 84 - 5 = 79,
paid on the pool's first payment date 20200725 moved 78 months.

Pool period k, B the start balance, r = gross/1200, n = 355:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); I = B r; S = B 0.5/1200;
  N = I - S; P = payment - I; Y = (B - P) SMM; B' = B - P - Y,
  SMM = 1 - (1 - CPR)^(1/12);
in the balloon period the pool pays its whole start balance B as principal
with the period's net interest N, and nothing after.
Tranche k: interest = balance 5.5/1200; the pool's principal goes to A
until A is retired, then to B.
WAL = sum t_k Prin_k / sum Prin_k, t_k the 30/360 years from the
settlement 20200630 to payment k.

The scheduled and prepaid parts of the pool's principal (--split, the
file figures_split_cpr6_mode1.txt): P the level part is scheduled, Y
prepaid. In the balloon period the loan's scheduled principal is P plus
the balloon payment (B - P - Y) + Y; the split takes the part its balloon
schedule classes as balloon out of the scheduled principal and counts it
as prepaid. The pool's BALLOON names no schedule, so it takes the deal's
default, SCHED_ALL for this agency deal: none of the payment is classed as
balloon, and the whole start balance B is scheduled, nothing prepaid.
(SCHED_AMORT would class the whole balloon payment: scheduled P, prepaid
B - P; SCHED_ZERO the level part too: scheduled 0, prepaid B.)

Usage: expected_figures.py [--cpr PCT] [--data | --split]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402

GROSS = 6.0
SERV = 0.5
TRANCHE_CPN = 5.5
POOL = 9500000.0
REMTERM = 355
ORIGTERM = 360
BALLOON_AGE = 84
FIRST = 20200725
SETTLE = 20200630
TRANCHES = [("A", 5500000.0), ("B", 4000000.0)]


def pool_run(cpr):
    smm = refmodel.smm(cpr)
    age = ORIGTERM - REMTERM
    balloon = BALLOON_AGE - age
    r = GROSS / 1200.0
    bal = POOL
    rows = []
    for k in range(1, balloon + 1):
        left = REMTERM - k + 1
        pay = refmodel.level_payment(bal, r, left)
        gi = bal * r
        ni = gi - bal * SERV / 1200.0
        p = pay - gi
        y = (bal - p) * smm
        prin = p + y
        if k == balloon:
            prin = bal
        # SCHED_ALL: in the balloon period nothing is classed as balloon,
        # so the whole principal B stays scheduled.
        sched = prin if k == balloon else p
        rows.append(dict(k=k, start=bal, ni=ni, prin=prin, end=bal - prin, sched=sched, prepaid=prin - sched))
        bal = bal - prin
    return smm, balloon, rows


def tranche_run(rows):
    """Sequential principal; interest at the tranche coupon on the start balance."""
    return refmodel.sequential_flows([row["prin"] for row in rows], [b for _, b in TRANCHES], TRANCHE_CPN)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--data", action="store_true", help="print every flow to 10 decimals")
    ap.add_argument("--split", action="store_true", help="print the scheduled and prepaid principal by period")
    a = ap.parse_args()
    smm, balloon, rows = pool_run(a.cpr)
    if a.split:
        print("# CPR %.6g%%: period scheduled prepaid" % a.cpr)
        for row in rows:
            print("split %d %.10f %.10f" % (row["k"], row["sched"], row["prepaid"]))
        return
    tr = tranche_run(rows)
    print("# CPR %.6g%%, SMM %.9f" % (a.cpr, smm))
    print("balloon_period %d %d" % (balloon, add_months(FIRST, balloon - 1)))
    print("# pool: period date start net_int principal end")
    for row in rows:
        print("pool %d %d %.10f %.10f %.10f %.10f" % (
            row["k"], add_months(FIRST, row["k"] - 1), row["start"], row["ni"], row["prin"], row["end"]))
    times = refmodel.pay_times(SETTLE, FIRST, len(rows))
    refmodel.print_wal_and_flows(TRANCHES, tr, times, FIRST, a.data)


if __name__ == "__main__":
    main()
