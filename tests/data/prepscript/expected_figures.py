#!/usr/bin/env python3
"""Expected figures of the prepscript fixture deal (TEST1 with a PrepayScript), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests paste numbers printed here as data (figures_script_mode1.txt is this
script's output with --data).

The deal is the thin deal of tests/data/thin/ (tranches A 6,000,000 and
B 4,000,000 at 5.5, paid sequentially from one level-pay pool POOL1 at 6.0
gross / 0.5 servicing) with a deal PrepayScript

    DO_SCALE = 0
    CPR = SERIES 6 FOR 12 15 XEND

that sets CPR 6 in run periods 1 to 12 and CPR 15 from period 13 on (the
last value of a series serves the periods after it). Run from the update
month (mode 1): the pool is 9,500,000 with 355 months left of 360; its
first payment is 20200725; tranche A is 5,500,000 by then.

Pool period k, B the start balance, r = gross/1200, n = 355:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); I = B r; S = B 0.5/1200;
  N = I - S; P = payment - I; Y = (B - P) SMM_k; B' = B - P - Y,
  SMM_k = 1 - (1 - CPR_k)^(1/12), CPR_k = 6 % for k <= 12, else 15 %.
Tranche k: interest = balance 5.5/1200; the pool's principal goes to A
until A is retired, then to B.
WAL = sum t_k Prin_k / sum Prin_k, t_k the 30/360 years from the
settlement 20200630 to payment k.

With --no-primary the deal's script is a named one (no PRIMARY), run at
the script speed type with the checks off: no script sets a rate, so
nothing prepays (SMM 0 in every period); figures_named_script_mode1.txt is
that output.

Usage: expected_figures.py [--data] [--no-primary]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months, smm  # noqa: E402

GROSS = 6.0
SERV = 0.5
TRANCHE_CPN = 5.5
POOL = 9500000.0
REMTERM = 355
FIRST = 20200725
SETTLE = 20200630
TRANCHES = [("A", 5500000.0), ("B", 4000000.0)]
SWITCH = 13  # the first run period at CPR 15


def pool_run(scripted=True):
    r = GROSS / 1200.0
    bal = POOL
    rows = []
    for k in range(1, REMTERM + 1):
        if bal <= 0.005:
            break
        left = REMTERM - k + 1
        pay = refmodel.level_payment(bal, r, left)
        gi = bal * r
        ni = gi - bal * SERV / 1200.0
        p = min(pay - gi, bal)
        y = (bal - p) * smm(6.0 if k < SWITCH else 15.0) if scripted else 0.0
        prin = p + y
        rows.append(dict(k=k, start=bal, ni=ni, prin=prin, end=bal - prin))
        bal = bal - prin
    return rows


def tranche_run(rows):
    """Sequential principal; interest at the tranche coupon on the start balance."""
    return refmodel.sequential_flows([row["prin"] for row in rows], [b for _, b in TRANCHES], TRANCHE_CPN)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--data", action="store_true", help="print every flow to 10 decimals")
    ap.add_argument("--no-primary", action="store_true", help="the script named only: nothing prepays")
    a = ap.parse_args()
    rows = pool_run(not a.no_primary)
    tr = tranche_run(rows)
    if a.no_primary:
        print("# no primary script: SMM 0 in every period")
    else:
        print("# CPR 6%% in periods 1-%d (SMM %.9f), CPR 15%% after (SMM %.9f)" % (SWITCH - 1, smm(6.0), smm(15.0)))
    print("# pool: period date start net_int principal end")
    for row in rows:
        print("pool %d %d %.10f %.10f %.10f %.10f" % (
            row["k"], add_months(FIRST, row["k"] - 1), row["start"], row["ni"], row["prin"], row["end"]))
    times = refmodel.pay_times(SETTLE, FIRST, len(rows))
    refmodel.print_wal_and_flows(TRANCHES, tr, times, FIRST, a.data)


if __name__ == "__main__":
    main()
