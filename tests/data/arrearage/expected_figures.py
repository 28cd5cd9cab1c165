#!/usr/bin/env python3
"""Expected figures of the arrearage fixture deal (TEST1 whose pool carries an arrearage receivable), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read figures_cpr6_mode1.txt, which is this script's output with
--data.

The deal is the thin deal of tests/data/thin/ (tranches A 6,000,000 and
B 4,000,000 at 5.5, paid sequentially from one level-pay pool POOL1 at 6.0
gross / 0.5 servicing, 9,500,000 with 355 months left in the update month)
whose pool line carries

    ARREARAGE ( CURBAL 24000 CURPMT 1000 ORIG_PI 1000 REMTERM 24 )

run at CPR 6 from the update month (mode 1). The receivable is one unit
owing 24,000 and paying 1,000 a month until its 24th period, when it pays
what is left. It prepays with the pool: with u the units at the start of
period k, it collects 1000 u (what is left, at most 1000, times u), then
the prepaid units u SMM pay the balance left per unit. Its collections are
interest of the pool: net interest = B r - B 0.5/1200 + collections, and
the pool's cash is that plus its principal. The pool's principal, and so
the principal and balances of both tranches, are those of the thin deal;
the deal has no fees or accounts, so the two tranches together receive the
pool's whole net interest each period (the flow lines below give each
tranche's coupon interest only).

Pool period k, B the start balance, r = gross/1200, n = 355:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); P = payment - B r;
  Y = (B - P) SMM; B' = B - P - Y, SMM = 1 - 0.94^(1/12).
Tranche k: interest = balance 5.5/1200; the pool's principal goes to A
until A is retired, then to B.
WAL = sum t_k Prin_k / sum Prin_k, t_k the 30/360 years from the
settlement 20200630 to payment k.

Usage: expected_figures.py [--data]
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
CPR = 6.0
ARR_BAL, ARR_PMT, ARR_TERM = 24000.0, 1000.0, 24


def arrearage_collections(nper):
    """Collections of the receivable in periods 1..nper."""
    s = smm(CPR)
    units, left = 1.0, ARR_BAL
    out = []
    for k in range(1, nper + 1):
        paid = left if k >= ARR_TERM else min(ARR_PMT, left)
        left -= paid
        cash = paid * units
        prepaid = left * units * s
        units -= units * s
        out.append(cash + prepaid)
    return out


def pool_run():
    r = GROSS / 1200.0
    bal = POOL
    rows = []
    arr = arrearage_collections(REMTERM)
    for k in range(1, REMTERM + 1):
        if bal <= 0.005:
            break
        left = REMTERM - k + 1
        pay = refmodel.level_payment(bal, r, left)
        gi = bal * r
        ni = gi - bal * SERV / 1200.0 + arr[k - 1]
        p = min(pay - gi, bal)
        y = (bal - p) * smm(CPR)
        prin = p + y
        rows.append(dict(k=k, start=bal, ni=ni, prin=prin, end=bal - prin, arr=arr[k - 1]))
        bal = bal - prin
    return rows


def tranche_run(rows):
    """Sequential principal; interest at the tranche coupon on the start balance."""
    return refmodel.sequential_flows([row["prin"] for row in rows], [b for _, b in TRANCHES], TRANCHE_CPN)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--data", action="store_true", help="print every flow to 10 decimals")
    a = ap.parse_args()
    rows = pool_run()
    tr = tranche_run(rows)
    print("# CPR %g%%, SMM %.9f; arrearage collections of periods 1, 2, 24: %.10f %.10f %.10f" % (
        CPR, smm(CPR), rows[0]["arr"], rows[1]["arr"], rows[23]["arr"]))
    print("# pool: period date start net_int principal end")
    for row in rows:
        print("pool %d %d %.10f %.10f %.10f %.10f" % (
            row["k"], add_months(FIRST, row["k"] - 1), row["start"], row["ni"], row["prin"], row["end"]))
    times = refmodel.pay_times(SETTLE, FIRST, len(rows))
    refmodel.print_wal_and_flows(TRANCHES, tr, times, FIRST, a.data)


if __name__ == "__main__":
    main()
