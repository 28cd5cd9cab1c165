#!/usr/bin/env python3
"""Expected figures of the thin deal whose quarterly tranche takes principal every month (tests/data/thinnmi/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
test reads this script's output with --data (figures_ramp.txt is
--data --ramp).

The thin deal of tests/data/thin/ run at issue: one level-pay pool POOL1
of 10,000,000 at 6.0 gross / 0.5 servicing (5.5 net) over 360 months,
settlement 20200130, first payment 20200225, payments on the 25th, 24 days
of delay (every accrual period runs from the 1st to the 1st, 30/360);
tranche A 5,873,412.57 at 1.25 paying monthly, and tranche B 4,126,587.43
at 2.875 paying its interest quarterly from 20200325 (FREQ Q: March, June,
September and December). The rules pay the principal of every month to
B first, in the months between its interest dates too:

    subject to : ASIS NON_MONTHLY ( SUPER )
    pay : PRINCIPAL SEQUENTIAL ( "B", "A" )

Interest of B:
- on its interest dates: its balance at the start of the month x 2.875 /
  1200 x m, m = 3 months, the first (20200325) m = 2 (from the dated date
  20200101 to 20200301);
- in a month between them, on the principal it is paid that month (the
  month's principal is partly prepaid): that principal x 2.875 / 1200 x
  the months from its last interest date (less the delay) to the month's
  date (less the delay), or from the dated date before its first one
  (20200225: 1 month, 20200101 to 20200201). The principal paid then earns
  nothing more at the next interest date, which pays the balance left.

What no tranche takes (the net interest beyond B's interest, and
principal once both tranches are paid off) is the period's surplus, which
A's block, the first block of the first tranche, takes as interest (no
block is declared SURPLUS): A's interest is the pool's net interest less
B's interest of the month (the coupons leave the month's net interest
enough for both, so A's own coupon never binds).

Pool period k, Q the start balance, r = gross/1200, n = 360:
  payment = Q r / (1 - (1 + r)^-(n - k + 1)); I = Q r; net = Q 5.5/1200;
  P = payment - I; Y = (Q - P) SMM_k; principal = P + Y,
  SMM_k = 1 - (1 - CPR_k)^(1/12).
--ramp: CPR 3 % in period 1 rising by 0.75 % a period to 18 % in period
21 and 18 % from then on; else a constant --cpr.

--accrue: B declared ACCRUE_ON_NONPAY_BALRED. The interest on the
principal B is paid between its interest dates (as above) is not paid
then: it accrues, and B's next interest date pays it with the interest of
its balance.

--update: from the update month (the update file of 2006, AS OF 20200601,
read at settlement 20200630), which leaves A at 5,873,412.57, B at
3,487,821.43 (factor 0.845207205509275) with its last interest pay date
20200625, and the pool at 9,361,234 (factor 0.9361234) with 355 months
left; run period 1 is 20200725. B accrues from its last interest date:
20200725 1 month, 20200825 2, 20200925 pays 3 months of its balance, and
so on.

Lines: "flow <tranche> <period> <date> <interest> <principal> <balance>";
"between <period> <date> <principal> <months> <interest>" for each month
B is paid interest on principal between its interest dates.

Usage: expected_figures.py [--cpr PCT | --ramp] [--accrue] [--update] [--data]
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
A0, B0 = 5873412.57, 4126587.43
B_CPN = 2.875
B_FIRST = 20200325
B_FREQ = 3
DATED = 20200101


def b_pays(date):
    m = months_between(B_FIRST, date)
    return m >= 0 and m % B_FREQ == 0


def accrual_start(date):
    """The first of the month B's accrual of this date starts: the dated
    date before its first interest date, else the 1st of the month of its
    last interest date (its pay date less the 24 days of delay)."""
    if date <= B_FIRST:
        return DATED
    last = B_FIRST
    while add_months(last, B_FREQ) < date:
        last = add_months(last, B_FREQ)
    return last // 100 * 100 + 1


def speed(a, k):
    if a.ramp:
        return min(3.0 + 0.75 * (k - 1), 18.0)
    return a.cpr


def run(a):
    r = GROSS / 1200.0
    if a.update:
        q, term, first, ta, tb = 9361234.0, 355, 20200725, A0, 3487821.43
    else:
        q, term, first, ta, tb = POOL, TERM, FIRST, A0, B0
    rows, between = [], []
    accrued = 0.0
    k = 0
    while q > 0.005 and k < term:
        k += 1
        smm = refmodel.smm(speed(a, k))
        date = add_months(first, k - 1)
        pay = refmodel.level_payment(q, r, term - k + 1)
        sched = pay - q * r
        prin = sched + (q - sched) * smm
        net = q * NET / 1200.0
        q -= prin
        months = months_between(accrual_start(date), date // 100 * 100 + 1)
        pb = min(prin, tb)
        pa = min(prin - pb, ta)
        if b_pays(date):
            ib = tb * B_CPN / 1200.0 * months + accrued
            accrued = 0.0
        else:
            ib = pb * B_CPN / 1200.0 * months
            if pb > 0.01:
                between.append((k, date, pb, months, ib))
            if a.accrue:
                accrued += ib
                ib = 0.0
        ia = net - ib + (prin - pa - pb)
        ta -= pa
        tb -= pb
        ta = 0.0 if ta < 0.0005 else ta
        tb = 0.0 if tb < 0.0005 else tb
        rows.append((k, date, (ia, pa, ta), (ib, pb, tb)))
    return rows, between


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--ramp", action="store_true", help="the moving speed instead of a constant CPR")
    ap.add_argument("--accrue", action="store_true", help="B declared ACCRUE_ON_NONPAY_BALRED")
    ap.add_argument("--update", action="store_true", help="from the update month of 2006")
    ap.add_argument("--data", action="store_true", help="print every flow to 10 decimals")
    a = ap.parse_args()
    rows, between = run(a)
    print("# %s%s%s" % ("CPR 3 % rising by 0.75 % a period to 18 %" if a.ramp else "CPR %.6g%%" % a.cpr,
                        ", B ACCRUE_ON_NONPAY_BALRED" if a.accrue else "", ", from the update month" if a.update else ""))
    for i, name in ((2, "A"), (3, "B")):
        if a.data:
            for row in rows:
                print("flow %s %d %d %.10f %.10f %.10f" % ((name, row[0], row[1]) + row[i]))
        else:
            print("%s interest %.2f principal %.2f" % (name, sum(row[i][0] for row in rows), sum(row[i][1] for row in rows)))
    for k, date, pb, m, ib in between:
        print("between %d %d %.10f %d %.10f" % (k, date, pb, m, ib))


if __name__ == "__main__":
    main()
