#!/usr/bin/env python3
"""Expected figures of the floater deal (tests/data/floater/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output with --data (figures_cpr6.txt).

The deal is the thin deal run at issue with tranches A 5,000,000, B
3,000,000 at 5.0 and C 2,000,000 at 5.5, paid principal sequentially A, B,
C, and the residual tranche R (its block the SURPLUS block), over one
level-pay pool POOL1 of 10,000,000 at 6.0 gross / 5.5 net over 360 months,
settlement 20200130, first payment 20200225, payments on the 25th.

A floats: coupon = 1 x LIBOR_1MO + 0.5, limited to a move of at most 0.25
from the coupon of the period before (the periodic cap) and to a ceiling
of 5.5, no floor. Its first period pays its stated coupon 5.5 (also the
ceiling). The index path is a dated forecast: INDEX[m] is in force from
the first of month m counted from January 2020, the deal's index month.
The coupon of period k >= 2 is fixed from the value in force at its
determination date. Its index need date (no index lag) is the start of its
accrual period, the pay date less 30 + 24 days on the 30/360 calendar, the
first of month k - 1. A tranche coupon is read outside any pool, so the
index entry takes the deal's default determination rule: two business
days before the need date on the deal's centre NYC (no business centre
named), whose holidays are the rows of cdi/hol_nyc.idl; Saturdays and
Sundays are no business days. The value is the path's at that date:
the determination date always falls in the month before the need date,
so period k reads INDEX[k - 2].

Pool period k, Q the start balance, r = gross/1200, n = 360:
  payment = Q r / (1 - (1 + r)^-(n - k + 1)); I = Q r; P = payment - I;
  Y = (Q - P) SMM; principal = P + Y, SMM = 1 - (1 - CPR)^(1/12).
Net interest = Q 5.5/1200. Tranche interest = balance x coupon / 1200
(30/360, 30 days a period). R's interest = net interest - the tranches'
interest (the excess interest: all cash left after the rules).

Discount margin of A over LIBOR_1MO (--dm): A's flows discounted by
money-market chaining at index + margin, monthly:
  tau_k = 30/360 days from date_{k-1} to date_k / 360, date_0 the
  settlement; R_k = (index_k + m) / 100; D_k = D_{k-1} (1 + R_k tau_k);
  full = sum (interest_k + principal_k) / D_k,
index_k the path's value that fixes period k's coupon, the value at its
determination date, for k >= 2; period 1, whose index month is the run's
start (a lead of 0), reads the dated forecast at the determination date
of the pay date of the period after it, 20200325 less two business days.
Printed: "price350 <A's full price at a margin of 3.5 %>" and
"margin_par <the margin in percent at a full price of A's face>".

With --data: the path ("index m value"), A's coupons ("coupon A k date
coupon"), the fixing of each coupon from period 2 ("fixing A k need_date
determination_date value"), every flow and the residual.

Usage: expected_figures.py [--cpr PCT] [--data | --dm]
"""

import argparse
import datetime
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months, days_30_360  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

GROSS = 6.0
NET = 5.5
POOL = 10000000.0
TERM = 360
FIRST = 20200225
SETTLE = 20200130
TRANCHES = [("A", 5000000.0, 5.0), ("B", 3000000.0, 5.0), ("C", 2000000.0, 5.5)]
A_FIRST_COUPON = 5.5
A_MARGIN = 0.5
A_CEILING = 5.5
A_PERIODIC_CAP = 0.25


def holidays():
    """The NYC holiday dates of cdi/hol_nyc.idl (rows without a soft mark)."""
    return refmodel.read_holidays(os.path.join(HERE, "cdi", "hol_nyc.idl"))


HOLIDAYS = holidays()


def business_days_before(yyyymmdd, n):
    """The date n NYC business days before yyyymmdd."""
    d = datetime.date(yyyymmdd // 10000, yyyymmdd // 100 % 100, yyyymmdd % 100)
    while n > 0:
        d -= datetime.timedelta(days=1)
        if d.weekday() < 5 and int(d.strftime("%Y%m%d")) not in HOLIDAYS:
            n -= 1
    return int(d.strftime("%Y%m%d"))


def index_at(yyyymmdd):
    """The path's value in force at a date: INDEX[m] from the first of
    month m counted from January 2020."""
    m = (yyyymmdd // 10000 - 2020) * 12 + yyyymmdd // 100 % 100 - 1
    return index_path()[m]


def determination_date(need_date):
    return business_days_before(need_date, 2)


def coupon_need_date(k):
    """Period k's index need date: the first of month k - 1 from January 2020."""
    return add_months(20200101, k - 1)


def index_path():
    """LIBOR_1MO by month from January 2020: low (the coupon falls from the
    ceiling in steps of the periodic cap), a rise of 1.5, a rise through the
    ceiling, a fall of 3 and a slow recovery through the ceiling again."""
    path = [3.0] * 8 + [4.5] * 6 + [6.5] * 8 + [3.5] * 8
    k = 0
    while len(path) < TERM + 24:
        path.append(min(3.5 + 0.05 * k, 7.0))
        k += 1
    return path


def a_coupons(n):
    cpn = [A_FIRST_COUPON]
    for k in range(2, n + 1):
        prev = cpn[-1]
        c = index_at(determination_date(coupon_need_date(k))) + A_MARGIN
        c = min(max(c, prev - A_PERIODIC_CAP), prev + A_PERIODIC_CAP)
        c = min(c, A_CEILING)
        cpn.append(c)
    return cpn


def run(cpr):
    smm = refmodel.smm(cpr)
    r = GROSS / 1200.0
    bal = POOL
    bals = [b for _, b, _ in TRANCHES]
    cpns = a_coupons(TERM)
    rows = []
    k = 0
    while bal > 0.005 and k < TERM:
        k += 1
        date = add_months(FIRST, k - 1)
        left = TERM - k + 1
        net = bal * NET / 1200.0
        p, y = refmodel.level_pay_month(bal, r, left, smm)
        prin = p + y
        bal -= prin
        coupons = [cpns[k - 1], TRANCHES[1][2], TRANCHES[2][2]]
        ints = [b * c / 1200.0 for b, c in zip(bals, coupons)]
        paid = refmodel.sequential(prin, bals)
        for i in range(3):
            bals[i] -= paid[i]
            if bals[i] < 0.0005:
                bals[i] = 0.0
        residual = net - sum(ints)
        rows.append((k, date, coupons[0], [(ints[i], paid[i], bals[i]) for i in range(3)], residual))
    return smm, rows


def dm_price(rows, m):
    d, prev, total = 1.0, SETTLE, 0.0
    for k, date, _, tr, _ in rows:
        need = add_months(FIRST, 1) if k == 1 else coupon_need_date(k)
        x = index_at(determination_date(need))
        d *= 1.0 + (x + m) / 100.0 * days_30_360(prev, date) / 360.0
        total += (tr[0][0] + tr[0][1]) / d
        prev = date
    return total


def dm_margin(rows, target):
    lo, hi = -5.0, 20.0
    for _ in range(200):
        mid = (lo + hi) / 2
        if dm_price(rows, mid) > target:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--data", action="store_true", help="print the index path and every flow to 10 decimals")
    ap.add_argument("--dm", action="store_true", help="print A's discount-margin figures over LIBOR_1MO")
    a = ap.parse_args()
    smm, rows = run(a.cpr)
    if a.dm:
        print("price350 %.6f" % dm_price(rows, 3.5))
        print("margin_par %.10f" % dm_margin(rows, TRANCHES[0][1]))
        return
    print("# CPR %.6g%%, SMM %.9f" % (a.cpr, smm))
    if a.data:
        for m, v in enumerate(index_path()):
            print("index %d %.10g" % (m, v))
        for k, date, cpn, _, _ in rows:
            print("coupon A %d %d %.10f" % (k, date, cpn))
        for k, date, _, _, _ in rows:
            if k >= 2:
                need = coupon_need_date(k)
                det = determination_date(need)
                print("fixing A %d %d %d %.10g" % (k, need, det, index_at(det)))
        for i, (name, _, _) in enumerate(TRANCHES):
            for k, date, _, tr, _ in rows:
                print("flow %s %d %d %.10f %.10f %.10f" % (name, k, date, tr[i][0], tr[i][1], tr[i][2]))
        for k, date, _, _, res in rows:
            print("residual %d %d %.10f" % (k, date, res))


if __name__ == "__main__":
    main()
