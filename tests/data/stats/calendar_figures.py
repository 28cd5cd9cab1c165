#!/usr/bin/env python3
"""Present values on a tranche's payment calendar, computed independently.

Standard library only; no engine code. Two sets of figures:

1. A table of small cases: settlement 20200630, four monthly payments on
   the 25th from 20200725 (a Saturday; 20201025 is a Sunday), flows 100,
   100, 100 and 10100, a yield of 6 % compounded twice a year:

     t_k = days(settle, date_k) / basis, D_k = (1 + 6/200)^(2 t_k)
     mode 0: sum cf_k / D_k;  mode 1: sum t_k cf_k / D_k

   Day counts: 30/360 (the 30/360 month calendar), ACT/360 and ACT/365
   (actual days). Business days: none, FOLLOWING on weekends only, and
   FOLLOWING with the holiday 20200825. The VECTOR row counts 30/360 in
   deal periods 6 and 7 and ACT/360 from period 8 on (period 6 pays in
   July). The staged row pays 30/360 without a business-day rule until
   August and ACT/360 with FOLLOWING from the stage starting in
   September. The staged block as a floater is also discounted over a
   flat host forecast of 2 % plus a margin of 1 % by money-market
   chaining at monthly compounding ("mm_staged"), and the flows as host
   flows on 30/360 at an expression's rate of 3 % ("mm_expr").

2. Tranche A of the thin deal (figures_cpr6_mode1.txt: 6 % CPR from the
   update month, settlement 20200630, payments on the 25th) priced at a
   yield of 5.5 % semiannual with the day count forced to ACT/360: the full
   price, the modified duration S1 / P / (1 + y/200) and, with bit 0x40 of
   the forced day count, the balance-decline average life in ACT/360 years
   (30/360 years without it); and the 30/360 average lives of the flows
   after elements 1 and 12, measured from their payment dates.

Usage: calendar_figures.py [FIGURES_FILE]
"""

import datetime
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from refmodel import days_30_360  # noqa: E402
from refmodel import days_actual as days_act, to_date as ymd  # noqa: E402

SETTLE = 20200630


def following(d, holidays=()):
    x = ymd(d)
    while x.weekday() >= 5 or int(x.strftime("%Y%m%d")) in holidays:
        x += datetime.timedelta(days=1)
    return int(x.strftime("%Y%m%d"))


DATES = [20200725, 20200825, 20200925, 20201025]
FLOWS = [100.0, 100.0, 100.0, 10100.0]
COUNTS = {"30360": (days_30_360, 360), "ACT360": (days_act, 360), "ACT365": (days_act, 365)}


def sums(rules, y=6.0):
    """rules: per element (day count, business-day function)."""
    pv = dur = 0.0
    for date, cf, (dc, bd) in zip(DATES, FLOWS, rules):
        fn, basis = COUNTS[dc]
        t = fn(SETTLE, bd(date)) / basis
        d = (1 + y / 200) ** (2 * t)
        pv += cf / d
        dur += t * cf / d
    return pv, dur


def table():
    none = lambda d: d
    fol = lambda d: following(d)
    hol = lambda d: following(d, (20200825,))
    rows = [
        ("30360 none", [("30360", none)] * 4),
        ("ACT360 none", [("ACT360", none)] * 4),
        ("30360 following", [("30360", fol)] * 4),
        ("ACT365 following holiday", [("ACT365", hol)] * 4),
        ("ACT360 following", [("ACT360", fol)] * 4),
        ("vector", [("30360", none)] * 2 + [("ACT360", none)] * 2),
        ("staged", [("30360", none)] * 2 + [("ACT360", fol)] * 2),
    ]
    print("# case pv duration_sum")
    for name, rules in rows:
        pv, dur = sums(rules)
        print("table %-26s %.10f %.10f" % (name.replace(" ", "_"), pv, dur))


def mm_staged(index=2.0, margin=1.0):
    """Money-market chaining at a monthly rate (index + margin) / 100 over
    the staged calendar: D_k = D_{k-1} (1 + R tau_k), tau_k from the
    previous payment (the settlement first) by the day count in force."""
    fol = lambda d: following(d)
    rules = [("30360", lambda d: d)] * 2 + [("ACT360", fol)] * 2
    r = (index + margin) / 100
    d, prev, total = 1.0, SETTLE, 0.0
    for date, cf, (dc, bd) in zip(DATES, FLOWS, rules):
        fn, basis = COUNTS[dc]
        pay = bd(date)
        d *= 1 + r * fn(prev, pay) / basis
        prev = pay
        total += cf / d
    print("# staged floater over a flat 2 %% forecast, margin 1 %%, monthly")
    print("mm_staged %.10f" % total)
    # The same flows as host flows (30/360, no business days) at a rate of
    # 3 % given by an expression, no margin.
    d, prev, total = 1.0, SETTLE, 0.0
    for date, cf in zip(DATES, FLOWS):
        d *= 1 + 0.03 * days_30_360(prev, date) / 360
        prev = date
        total += cf / d
    print("mm_expr %.10f" % total)


def thin(path):
    rows = []
    for line in open(path):
        w = line.split()
        if len(w) >= 7 and w[0] == "flow" and w[1] == "A":
            rows.append((int(w[3]), float(w[4]), float(w[5]), float(w[6])))
    y, r = 5.5, 1 + 5.5 / 200
    price = s1 = 0.0
    for date, i, p, b in rows:
        t = days_act(SETTLE, date) / 360
        d = r ** (2 * t)
        price += (i + p) / d
        s1 += t * (i + p) / d
    # balance decline, what remains at the end counted as paid then
    bal = [rows[0][2] + rows[0][3]] + [b for _, _, _, b in rows]
    num = {"ACT360": 0.0, "30360": 0.0}
    den = 0.0
    for k, (date, i, p, b) in enumerate(rows):
        decline = bal[k] - bal[k + 1] + (bal[k + 1] if k == len(rows) - 1 else 0.0)
        num["ACT360"] += days_act(SETTLE, date) / 360 * decline
        num["30360"] += days_30_360(SETTLE, date) / 360 * decline
        den += decline
    print("# A at 5.5 semiannual, ACT/360 forced: full_price moddur wal_0x40 wal_plain")
    print("thin A %.10f %.10f %.10f %.10f" % (price, s1 / price / r, num["ACT360"] / den, num["30360"] / den))
    # The 30/360 average life of the flows after element s, measured from
    # the payment date of s (s = 1, 12).
    for s in (1, 12):
        start = rows[s - 1][0]
        n = d = 0.0
        for k in range(s, len(rows)):
            decline = bal[k] - bal[k + 1] + (bal[k + 1] if k == len(rows) - 1 else 0.0)
            n += days_30_360(start, rows[k][0]) / 360 * decline
            d += decline
        print("wal_from A %d %.10f" % (s, n / d))


def main():
    table()
    mm_staged()
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "thin", "figures_cpr6_mode1.txt")
    thin(path)


if __name__ == "__main__":
    main()
