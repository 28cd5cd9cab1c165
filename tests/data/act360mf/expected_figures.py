#!/usr/bin/env python3
"""Expected figures of the ACT/360 modified-following fixture deal
(tests/data/act360mf/, TEST1), computed independently.

Standard library only; no engine code. The engine's test reads the lines
this script prints with --data (figures_cpr6.txt is that output).

The deal is the thin deal (tests/data/thin/) whose two blocks pay on the
28th with no delay, accrue ACTUAL360 and move their dates by MFOLLOWING on
the deal's default centre NYC, whose holidays are the rows of
cdi/hol_nyc.idl: A 6,000,000 at 4.375, B 4,000,000 at 4.625, paid
sequentially from the level-pay pool POOL1 (6.0 gross, 0.5 servicing,
collateral paying on the 25th). The update month 2006 leaves A at
5,500,000, B at 4,000,000 and the pool at 9,500,000 with 355 months left;
settlement 20200710, first payment 20200728.

MFOLLOWING: a date on a Saturday, a Sunday or a holiday moves to the next
day that is none of these, unless that day lies in the next month; then it
moves back to the last such day before it.

Pool period k (thin deal): B the start balance, r = 6/1200, n = 355:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); P = payment - B r;
  Y = (B - P) SMM, SMM = 1 - (1 - CPR)^(1/12); B' = B - P - Y.
Tranche period k, paid on d_k = MF(the 28th of July 2020 + k - 1 months):
  interest = balance x coupon / 100 x days(d_(k-1), d_k) / 360, actual days,
  d_0 = MF(20200628) = 20200629 (a Sunday moved on); the pool's P + Y goes
  to A until A is retired, then to B. What the pool's net interest
  (B x 5.5/1200) leaves after the blocks' interest is the deal's residual,
  paid to A (the deal's first block) as further interest.
Accrued interest at the settlement: balance x coupon / 100 x
  days(d_0, 20200710) / 360 (11 days of the first period's 29; A's
  residual does not accrue).
Statistics at yield y (percent, semiannual): t_k = actual days from the
settlement to d_k / 360, D_k = (1 + y/200)^(2 t_k); full = sum CF_k / D_k;
modified duration = sum t_k CF_k / D_k / (full (1 + y/200)); WAL = sum t_k
Prin_k / sum Prin_k.

Usage: expected_figures.py [--cpr PCT] [--yield PCT] [--data]
"""

import argparse
import datetime
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402
from refmodel import days_actual as days, to_date as ymd  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
GROSS, SERV = 6.0, 0.5
POOL, NREM = 9500000.0, 355
SETTLE = 20200710
TRANCHES = [("A", 4.375, 5500000.0), ("B", 4.625, 4000000.0)]


def holidays():
    days, in_data = set(), False
    with open(os.path.join(HERE, "cdi", "hol_nyc.idl")) as f:
        for line in f:
            line = line.strip()
            if line == "=END":
                in_data = True
            elif in_data and line:
                days.add(int(line.split("|")[0]))
    return days


def num(x):
    return x.year * 10000 + x.month * 100 + x.day


def mfollowing(d, hol):
    bad = lambda x: x.weekday() >= 5 or num(x) in hol
    x = ymd(d)
    y = x
    while bad(y):
        y += datetime.timedelta(days=1)
    if y.month != x.month:
        y = x
        while bad(y):
            y -= datetime.timedelta(days=1)
    return num(y)


def pool_run(cpr):
    smm = refmodel.smm(cpr)
    r = GROSS / 1200.0
    bal, rows = POOL, []
    for k in range(1, NREM + 1):
        p, y = refmodel.level_pay_month(bal, r, NREM - k + 1, smm)
        end = 0.0 if k == NREM else bal - p - y
        rows.append((p + y, bal * (GROSS - SERV) / 1200.0))
        bal = end
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0)
    ap.add_argument("--yield", dest="yld", type=float, default=5.5)
    ap.add_argument("--data", action="store_true", help="print the stat and flow lines")
    a = ap.parse_args()
    hol = holidays()
    prin_rows = pool_run(a.cpr)
    d0 = mfollowing(20200628, hol)
    dates = [mfollowing(add_months(20200728, k), hol) for k in range(len(prin_rows))]
    bals = [b for _, _, b in TRANCHES]
    flows = [[] for _ in TRANCHES]
    prev = d0
    for k, (avail, net) in enumerate(prin_rows):
        n = days(prev, dates[k])
        residual = net
        for i, (_, cpn, _) in enumerate(TRANCHES):
            b = bals[i]
            interest = b * cpn / 100.0 * n / 360.0
            residual -= interest
            prin = min(b, avail)
            avail -= prin
            bals[i] = b - prin
            flows[i].append([dates[k], interest, prin, bals[i]])
        flows[0][-1][1] += residual
        if residual < -0.005:
            print("# negative residual in period %d: %.2f" % (k + 1, residual))
        prev = dates[k]
    base = 1.0 + a.yld / 200.0
    times = [days(SETTLE, d) / 360.0 for d in dates]
    print("# first accrual start %d, settlement %d: %d days accrued" % (d0, SETTLE, days(d0, SETTLE)))
    print("# pay dates moved back by MFOLLOWING: %s" % " ".join(
        "%d>%d" % (add_months(20200728, k), d) for k, d in enumerate(dates) if d < add_months(20200728, k)))
    for i, (name, cpn, cur) in enumerate(TRANCHES):
        pv = s1 = 0.0
        for (_, interest, prin, _), t in zip(flows[i], times):
            disc = base ** (2.0 * t)
            pv += (interest + prin) / disc
            s1 += t * (interest + prin) / disc
        accrued = cur * cpn / 100.0 * days(d0, SETTLE) / 360.0
        tot = sum(p for _, _, p, _ in flows[i])
        wal = sum(t * p for (_, _, p, _), t in zip(flows[i], times)) / tot
        print("# %s full %.2f accrued %.2f first coupon interest %.2f (%d days), paid %.2f" % (
            name, pv, accrued, cur * cpn / 100.0 * days(d0, dates[0]) / 360.0, days(d0, dates[0]),
            flows[i][0][1]))
        if a.data:
            print("stat %s %.4f %.10f %.10f %.10f %.10f %.10f %.10f %.10f 0 0" % (
                name, cur, pv, pv * 100.0 / cur, accrued, accrued * 100.0 / cur,
                (pv - accrued) * 100.0 / cur, wal, s1 / pv / base))
            for k, (d, interest, prin, end) in enumerate(flows[i], 1):
                print("flow %s %d %d %.10f %.10f %.10f" % (name, k, d, interest, prin, end))


if __name__ == "__main__":
    main()
