#!/usr/bin/env python3
"""Expected figures of the thin deal with a quarterly block that INTPAY_WHEN also pays (tests/data/thinipw/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output with --data (figures_cpr6.txt).

The thin deal of tests/data/thin/ run at issue: one level-pay pool POOL1
of 10,000,000 at 6.0 gross / 0.5 servicing (5.5 net) over 360 months,
settlement 20200130, first payment 20200225, payments on the 25th;
tranche A 6,000,000 at 5.5 paying monthly, and tranche B 4,000,000 at 0.0
paying quarterly from 20200325 (FREQ Q: March, June, September and
December), whose INTPAY_WHEN formula also makes it pay on 20200525 and on
20201125:

    INTPAY_WHEN CURDATE == 20200525 OR CURDATE == 20201125
    subject to : ENFORCE NON_MONTHLY ( SUPER )
    pay : PRINCIPAL SEQUENTIAL ( "B", "A" )

Under NON_MONTHLY ENFORCE a block pays only in its pay months, and the
months INTPAY_WHEN asks for are pay months too: in B's pay months the
period's principal goes to B (up to its balance) and the rest to A, in
every other month to A alone. What no tranche takes (principal once the
tranche it would go to is paid off, and the net interest beyond A's
coupon: B bears none) is the period's surplus, which A's block, the first
block of the first tranche, takes as interest (no block is declared
SURPLUS). So A's interest is the pool's net interest, less nothing, plus
the principal no tranche could take.

Pool period k, Q the start balance, r = gross/1200, n = 360:
  payment = Q r / (1 - (1 + r)^-(n - k + 1)); I = Q r; net = Q 5.5/1200;
  P = payment - I; Y = (Q - P) SMM; principal = P + Y,
  SMM = 1 - (1 - CPR)^(1/12).

Lines: "flow <tranche> <period> <date> <interest> <principal> <balance>",
"bpays <period> <date>" for each month B pays in.

Usage: expected_figures.py [--cpr PCT] [--data]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months, months_between  # noqa: E402

GROSS = 6.0
NET = 5.5
POOL = 10000000.0
TERM = 360
FIRST = 20200225
B_FIRST = 20200325
B_FREQ = 3
INTPAY_WHEN = (20200525, 20201125)


def b_pays(date):
    m = months_between(B_FIRST, date)
    return (m >= 0 and m % B_FREQ == 0) or date in INTPAY_WHEN


def run(cpr):
    smm = refmodel.smm(cpr)
    r = GROSS / 1200.0
    q = POOL
    a, b = 6000000.0, 4000000.0
    rows = []
    k = 0
    while q > 0.005 and k < TERM:
        k += 1
        date = add_months(FIRST, k - 1)
        pay = refmodel.level_payment(q, r, TERM - k + 1)
        sched = pay - q * r
        prin = sched + (q - sched) * smm
        net = q * NET / 1200.0
        q -= prin
        pays = b_pays(date)
        pb = min(prin, b) if pays else 0.0
        pa = min(prin - pb, a)
        ia = net + (prin - pa - pb)
        a -= pa
        b -= pb
        a = 0.0 if a < 0.0005 else a
        b = 0.0 if b < 0.0005 else b
        rows.append((k, date, pays, (ia, pa, a), (0.0, pb, b)))
    return smm, rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--data", action="store_true", help="print every flow to 10 decimals")
    a = ap.parse_args()
    smm, rows = run(a.cpr)
    print("# CPR %.6g%%, SMM %.9f" % (a.cpr, smm))
    for i, name in ((3, "A"), (4, "B")):
        if a.data:
            for row in rows:
                print("flow %s %d %d %.10f %.10f %.10f" % ((name, row[0], row[1]) + row[i]))
        else:
            print("%s principal %.2f" % (name, sum(row[i][1] for row in rows)))
    if a.data:
        for k, date, pays, _, _ in rows:
            if pays:
                print("bpays %d %d" % (k, date))


if __name__ == "__main__":
    main()
