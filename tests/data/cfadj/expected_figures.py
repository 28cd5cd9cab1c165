#!/usr/bin/env python3
"""Expected figures of the cfadj fixture (the thin deal run with an additional-principal adjustment), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests paste numbers printed here as data (figures_addl_princ_mode1.txt is
this script's output with --data).

The deal is the thin deal of tests/data/thin/ (tranches A 6,000,000 and
B 4,000,000 at 5.5, paid sequentially from one level-pay pool POOL1 at 6.0
gross / 0.5 servicing), run from the update month (mode 1): the pool is
9,500,000 with 355 months left of 360; its first payment is 20200725;
tranche A is 5,500,000 by then. The run is at CPR 6 and its assumptions
carry one cash-flow adjustment, further principal (QELMCFADJ_ADDL_PRINC)
on the balance at the start of each period (basis 1), with the fractions
0.002, 0.002, 0.001 for loan periods 1, 2, 3, the last serving every later
period.

Pool period k, B the start balance, r = gross/1200, n = 355:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); I = B r; S = B 0.5/1200;
  N = I - S; P = payment - I; Y = (B - P) SMM; X = min(a_k B, B - P - Y);
  B' = B - P - Y - X; SMM = 1 - (1 - 0.06)^(1/12), a_k the fraction of
  period k. The further principal is paid with the period's principal,
  and the next payment is the level payment of what is left (a payment
  scaled with the balance is that payment).
Tranche k: interest = balance 5.5/1200; the pool's principal P + Y + X
goes to A until A is retired, then to B.
WAL = sum t_k Prin_k / sum Prin_k, t_k the 30/360 years from the
settlement 20200630 to payment k.

With --misc the run carries instead one adjustment of further interest
(QELMCFADJ_ADDL_MISCINT) on the interest basis (basis 4): the fractions
0.1 and 0.05 for loan periods 1 and 2, the last serving every later period,
of the period's interest with its servicing fee (no prepayment penalty):
  M = m_k (N + S) = m_k B gross/1200, paid with the period's interest, so
  the pool's net interest is N + M; principal and balances are those of the
  plain run (X = 0), and so are the tranches' principal and balances; the
  deal has no fees or accounts, so the two tranches together receive the
  pool's whole net interest (the flow lines give each tranche's coupon
  interest only; figures_addl_miscint_mode1.txt is this script's output
  with --misc --data).

Usage: expected_figures.py [--misc] [--data]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402

GROSS = 6.0
SERV = 0.5
CPR = 6.0
TRANCHE_CPN = 5.5
POOL = 9500000.0
REMTERM = 355
FIRST = 20200725
SETTLE = 20200630
TRANCHES = [("A", 5500000.0), ("B", 4000000.0)]
FRACTIONS = [0.002, 0.002, 0.001]  # loan periods 1, 2, 3; the last serves later periods
MISC_FRACTIONS = [0.1, 0.05]  # further interest, loan periods 1, 2; the last serves later periods


def pool_run(misc):
    r = GROSS / 1200.0
    smm = refmodel.smm(CPR)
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
        y = (bal - p) * smm
        a = 0.0 if misc else FRACTIONS[min(k, len(FRACTIONS)) - 1]
        x = min(a * bal, bal - p - y)
        m = MISC_FRACTIONS[min(k, len(MISC_FRACTIONS)) - 1] * gi if misc else 0.0
        prin = p + y + x
        rows.append(dict(k=k, start=bal, ni=ni + m, prin=prin, x=x, m=m, end=bal - prin))
        bal = bal - prin
    return smm, rows


def tranche_run(rows):
    """Sequential principal; interest at the tranche coupon on the start balance."""
    return refmodel.sequential_flows([row["prin"] for row in rows], [b for _, b in TRANCHES], TRANCHE_CPN)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--data", action="store_true", help="print every flow to 10 decimals")
    ap.add_argument("--misc", action="store_true", help="further interest on the interest basis instead")
    a = ap.parse_args()
    smm, rows = pool_run(a.misc)
    tr = tranche_run(rows)
    if a.misc:
        print("# CPR %.6g%% (SMM %.9f), further interest %s of the interest basis" % (CPR, smm, MISC_FRACTIONS))
    else:
        print("# CPR %.6g%% (SMM %.9f), further principal %s of the start balance" % (CPR, smm, FRACTIONS))
    print("# pool: period date start net_int principal end")
    for row in rows:
        print("pool %d %d %.10f %.10f %.10f %.10f" % (
            row["k"], add_months(FIRST, row["k"] - 1), row["start"], row["ni"], row["prin"], row["end"]))
    if a.misc:
        print("# further interest: period amount")
        for row in rows:
            print("addl_miscint %d %.10f" % (row["k"], row["m"]))
    else:
        print("# further principal: period amount")
        for row in rows:
            print("addl_princ %d %.10f" % (row["k"], row["x"]))
    times = refmodel.pay_times(SETTLE, FIRST, len(rows))
    refmodel.print_wal_and_flows(TRANCHES, tr, times, FIRST, a.data)


if __name__ == "__main__":
    main()
