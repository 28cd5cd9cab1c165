#!/usr/bin/env python3
"""Expected collateral and tranche figures of shift/moved/, computed
independently with the standard library only (no engine code).

The deal: TEST1 opened with "$_POOL_TO_COLL_SHIFT=YES", two level-pay
pools and two principal-only sequential tranches A and B:
  POOL1 net 5.375, servicing 0.375, pays on the 20th;
  POOL2 net 5.125, servicing 0.25, pays on the 15th.
At issue (mode 0) the pools are 6,234,567.89 over 360 months and
3,765,432.10 over 300, the run's as-of date 20200101; at the June 2020
update (mode 1) they stand at factors 0.9637218 and 0.9581327 with 355 and
295 months left, as of 20200601. The run's speed path is the CPR vector
4, 7.5, 11, 13 (the last one held), entry k for pool period k.

Pool period k, B the start balance, r = (net + servicing)/1200, n the
remaining term: payment = B r / (1 - (1 + r)^-(n - k + 1)); scheduled
P = payment - B r; prepaid Y = (B - P) SMM with SMM = 1 - (1 - CPR)^(1/12);
interest = B net/1200; B' = B - P - Y (0 at the last period).

Which collateral period receives pool period p:
- the nominal date of pool period p is the as-of date plus p months (the
  1st); the collateral pay day of this agency deal is the 1st, so a pool's
  own pay date is its pay day in the month before (no calendar, days below
  29: no business-day move);
- the determination date of collateral period k (COLLAT_DETERMINATION_DAY
  20 CD_OFFSET -19 FROM 3): the 3rd of the nominal month of k (the
  nominal date lies on the 1st, not after the 3rd), less 19 calendar days:
  the 12th to the 15th of the month before, by its length;
- the period is p + 1 when the pool's pay date is after the determination
  date of period p, p when it is after that of p - 1, else p - 1.
So POOL1 (the 20th) is always received one period later; POOL2 (the 15th)
one period later when the month before its nominal month has at most 30
days, else in its own period.

The move of pool period p (calls for p = 1 .. n, then a closing call at
n): c, cn, cp the periods of p, p + 1, p - 1 (c and cn at least 1 for
p >= 1, cp at least 1 for p > 1); e = cn - 1; for p = 1 the range starts
at 1 (and e = 0 becomes 1), else at c; the range ends at e (the closing
call: at c). Flows: the range is cleared except cp (cleared too for
p = 1), then period c takes the flow, added to what it holds when cp = c.
Balances: every period of the range takes B[p], periods before c at p = 1
take the opening balance, and period 0 the opening balance. The group is
the sum of both pools up to each pool's last receiving period.

Tranches: A then B take the group's principal of the collateral period
that is their run period.

Output: lines "G mode k principal interest balance" for the collateral
periods 0 .. 30 and the last three, and "T mode name k principal
balance" for run periods 1 .. 30.
"""

import datetime
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402

CPR = [4.0, 7.5, 11.0, 13.0]
POOLS = {
    0: [("POOL1", 6234567.89, 5.375, 0.375, 360, 20), ("POOL2", 3765432.10, 5.125, 0.25, 300, 15)],
    1: [("POOL1", 6234567.89 * 0.9637218, 5.375, 0.375, 355, 20),
        ("POOL2", 3765432.10 * 0.9581327, 5.125, 0.25, 295, 15)],
}
ASOF = {0: 20200101, 1: 20200601}
TRANCHES = {0: [("A", 6123456.78), ("B", 3876543.21)],
            1: [("A", 6123456.78 * 0.937318513059330), ("B", 3876543.21)]}


def to_date(x):
    return datetime.date(x // 10000, x // 100 % 100, x % 100)


def from_date(d):
    return d.year * 10000 + d.month * 100 + d.day


def determination(asof, k):
    nominal = add_months(asof, k)
    third = nominal // 100 * 100 + 3
    return from_date(to_date(third) - datetime.timedelta(days=19))


def pool_paydate(asof, p, day):
    nominal = add_months(asof, p)
    return add_months(nominal, -1) // 100 * 100 + day


def coll_period(asof, p, day):
    pd = pool_paydate(asof, p, day)
    if pd > determination(asof, p):
        return p + 1
    if pd > determination(asof, p - 1):
        return p
    return p - 1


def pool_run(bal, net, serv, n):
    r = (net + serv) / 1200.0
    P, I, B = [0.0], [0.0], [bal]
    for k in range(1, n + 1):
        cpr = CPR[min(k, len(CPR)) - 1]
        smm = refmodel.smm(cpr)
        left = n - k + 1
        pay = refmodel.level_payment(bal, r, left)
        sched = pay - bal * r
        prep = (bal - sched) * smm
        interest = bal * net / 1200.0
        end = bal - sched - prep
        if k == n:
            end = 0.0
        P.append(sched + prep)
        I.append(interest)
        B.append(end)
        bal = end
    return P, I, B


def shift_pool(asof, day, P, I, B, size):
    n = len(P) - 1
    tp, ti, tb = [0.0] * size, [0.0] * size, [0.0] * size

    def one(p, closing):
        c = coll_period(asof, p, day)
        cn = coll_period(asof, p + 1, day)
        cp = coll_period(asof, p - 1, day)
        if c < 1 and p > 0:
            c = 1
        if cn < 1 and p >= 0:
            cn = 1
        if cp < 1 and p > 1:
            cp = 1
        e = cn - 1
        if p == 1:
            lo = 1
            if e == 0:
                e = 1
        else:
            lo = c
        hi = e
        if closing:
            hi = lo if lo >= c else c
        if not closing:
            for t, s in ((tp, P), (ti, I)):
                for k in range(lo, hi + 1):
                    if k != cp or p < 2:
                        t[k] = 0.0
                t[c] = t[c] + s[p] if cp == c else s[p]
        for k in range(lo, hi + 1):
            tb[k] = B[0] if (p == 1 and k < c) else B[p]
            if p == 1 and k == 1:
                tb[0] = B[0]

    for p in range(1, n + 1):
        one(p, False)
    one(n, True)
    last = max(coll_period(asof, n, day), 1)
    return tp, ti, tb, last


def run(mode):
    size = 400
    gp, gi, gb = [0.0] * size, [0.0] * size, [0.0] * size
    nper = 0
    for _, bal, net, serv, n, day in POOLS[mode]:
        P, I, B = pool_run(bal, net, serv, n)
        tp, ti, tb, last = shift_pool(ASOF[mode], day, P, I, B, size)
        for k in range(0, last + 1):
            gp[k] += tp[k]
            gi[k] += ti[k]
            gb[k] += tb[k]
        nper = max(nper, last)
    return gp, gi, gb, nper


def main():
    for mode in (0, 1):
        gp, gi, gb, nper = run(mode)
        for k in list(range(0, 31)) + [nper - 2, nper - 1, nper]:
            print("G %d %d %.2f %.2f %.2f" % (mode, k, gp[k], gi[k], gb[k]))
        bals = [b for _, b in TRANCHES[mode]]
        for k in range(1, 31):
            avail = gp[k]
            for i, (name, _) in enumerate(TRANCHES[mode]):
                prin = min(bals[i], avail)
                avail -= prin
                bals[i] -= prin
                print("T %d %s %d %.2f %.2f" % (mode, name, k, prin, bals[i]))


if __name__ == "__main__":
    main()
