#!/usr/bin/env python3
"""Expected figures of the quarterly thin fixture deal (tests/data/thinq/, TEST1).

Standard formulas only; no engine code. Not part of the build: the engine's
test reads the lines this script prints (figures_cpr6.txt is its output).

The deal is the thin deal (tests/data/thin/) paid quarterly: DEAL_CLOCK_INFO
DEAL_PAYRULE_FREQ Q and blocks A 6,000,000 and B 4,000,000 at 3.5 (30/360)
with FREQ Q, first payment 20200325, paid sequentially from the level-pay
pool POOL1 (10,000,000 at 6.0 gross, 0.5 servicing, 360 months), run at
issue (settlement 20200130) at a constant CPR.

Pool month k (k = 1 .. 360) is the deal's period k; its cash is collected
in the collection account and paid out in the next payment month, the
periods 3, 6, ..., 360 (pay dates 20200325 + 3 (q - 1) months). Month k, B
the start balance, r = 6/1200, n = 360:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); I = B r; S = B 0.5/1200;
  N = I - S; P = payment - I; Y = (B - P) SMM; B' = B - P - Y,
  SMM = 1 - (1 - CPR)^(1/12).
Quarter q (months 3q - 2 .. 3q): principal = the sum of P + Y, to A until A
is retired, then to B. Block interest = start balance x 3.5/1200 x m, m = 3
months, except the first payment: its coupon accrues from the dated date
20200101 to 20200301 (the 24-day delay), m = 2. What the quarter's net
interest leaves after the block interest is the deal's residual, paid to A
(the first block of the deal) as further interest.
A's WAL: sum t_q Prin_q / sum Prin_q, t_q = 30/360 years from the
settlement 20200130 to payment q.

From the update month (--update: the update file of 2006, AS OF 20200601,
read at settlement 20200630): the update reports the deal's period 6
(20200625), so the run starts in period 7 (20200725) with the pool at
9,500,000 and --remterm months left (354: the 360 months less the six paid
from January to June), A at 5,500,000 and B at 4,000,000, nothing held in
the collection account. Run month k is the deal's period 6 + k; the
payment months are the run months 3, 6, ... (the deal's periods 9, 12,
...; dates 20200925 + 3 (q - 1) months), each paying the cash of its
quarter, three months of block interest (m = 3, from 20200601 to
20200901 for the first), the principal A first, and the residual to A. A
pool whose last month is not a payment month is paid out at the next
payment month, its quarter shorter than the bonds' accrual of three
months: with 355 months the last payment (run month 357) pays the bonds a
full quarter of interest on the pool's last month of cash, and a residual
below -0.01 is the deal's negative residual ("negative_residual q amount").

With --months the script prints instead, for each pool month (the deal's
period d: d = k at issue, d = 6 + k from the update month), its start
balance, scheduled principal and prepayment: "m d start sched prepaid".

Usage: expected_figures.py [--cpr PCT] [--update [--remterm N]] [--months]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months, days_30_360  # noqa: E402

GROSS, SERV, CPN, N = 6.0, 0.5, 3.5, 360


def pool_months(cpr, bal, n, first):
    """Month by month: (deal period, start balance, scheduled, prepaid)."""
    smm = refmodel.smm(cpr)
    r = GROSS / 1200.0
    out = []
    for k in range(1, n + 1):
        pay = refmodel.level_payment(bal, r, n - k + 1)
        p = pay - bal * r
        y = 0.0 if k == n else (bal - p) * smm
        out.append((first + k - 1, bal, bal if k == n else p, y))
        bal = 0.0 if k == n else bal - p - y
    return out


def update_run(cpr, n):
    """The run from the update month with n months left in the pool."""
    smm = refmodel.smm(cpr)
    r = GROSS / 1200.0
    bal = 9500000.0
    months = []
    for k in range(1, n + 1):
        pay = refmodel.level_payment(bal, r, n - k + 1)
        gi = bal * r
        ni = gi - bal * SERV / 1200.0
        p = pay - gi
        y = (bal - p) * smm
        end = 0.0 if k == n else bal - p - y
        months.append((ni, bal - end))
        bal = end
    tr = [5500000.0, 4000000.0]
    print("# from the update month: CPR %.6g%%, %d months left" % (cpr, n))
    print("# quarter period paydate A_interest A_principal A_end B_interest B_principal B_end")
    for q in range(1, (n + 2) // 3 + 1):
        ks = range(3 * q - 3, min(3 * q, n))
        net = sum(months[k][0] for k in ks)
        prin = sum(months[k][1] for k in ks)
        ints = [b * CPN / 1200.0 * 3 for b in tr]
        paid = []
        for i, b in enumerate(tr):
            x = min(b, prin)
            prin -= x
            paid.append(x)
            tr[i] = b - x
        residual = net - sum(ints)
        ints[0] += residual
        date = add_months(20200925, 3 * (q - 1))
        print("q %d %d %d %.10f %.10f %.10f %.10f %.10f %.10f" % (
            q, 3 * q, date, ints[0], paid[0], tr[0], ints[1], paid[1], tr[1]))
        print("surplus %d %.10f" % (3 * q, residual))
        if residual < -0.01:
            print("negative_residual %d %.2f" % (q, residual))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0)
    ap.add_argument("--update", action="store_true", help="run from the update month of 2006")
    ap.add_argument("--remterm", type=int, default=354, help="the pool's months left in the update month (354)")
    ap.add_argument("--months", action="store_true", help="print the pool's months instead")
    a = ap.parse_args()
    if a.months:
        args = (a.cpr, 9500000.0, a.remterm, 7) if a.update else (a.cpr, 10000000.0, N, 1)
        for d, b, s, y in pool_months(*args):
            print("m %d %.10f %.10f %.10f" % (d, b, s, y))
        return
    if a.update:
        update_run(a.cpr, a.remterm)
        return
    smm = refmodel.smm(a.cpr)
    r = GROSS / 1200.0
    bal = 10000000.0
    months = []
    for k in range(1, N + 1):
        pay = refmodel.level_payment(bal, r, N - k + 1)
        gi = bal * r
        ni = gi - bal * SERV / 1200.0
        p = pay - gi
        y = (bal - p) * smm
        end = 0.0 if k == N else bal - p - y
        months.append((ni, bal - end))
        bal = end
    tr = [6000000.0, 4000000.0]
    print("# quarter period paydate A_interest A_principal A_end B_interest B_principal B_end")
    flows_a = []
    for q in range(1, N // 3 + 1):
        ks = range(3 * q - 3, 3 * q)
        net = sum(months[k][0] for k in ks)
        prin = sum(months[k][1] for k in ks)
        m = 2 if q == 1 else 3
        ints = [b * CPN / 1200.0 * m for b in tr]
        paid = []
        for i, b in enumerate(tr):
            x = min(b, prin)
            prin -= x
            paid.append(x)
            tr[i] = b - x
        ints[0] += net - sum(ints)
        date = add_months(20200325, 3 * (q - 1))
        flows_a.append((date, paid[0]))
        print("q %d %d %d %.10f %.10f %.10f %.10f %.10f %.10f" % (
            q, 3 * q, date, ints[0], paid[0], tr[0], ints[1], paid[1], tr[1]))
    total = sum(p for _, p in flows_a)
    wal = sum(days_30_360(20200130, d) / 360.0 * p for d, p in flows_a) / total
    print("A_wal %.10f" % wal)


if __name__ == "__main__":
    main()
