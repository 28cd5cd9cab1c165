#!/usr/bin/env python3
"""Expected opening figures of the two-group fixture deals GRP1000 and GRP500,
computed independently (standard library only; no engine code).

Each deal has a PASS_THRU tranche and three level-pay pools of one original
balance B (1,000 or 500) at factor 1: P1 at net 6.5 and P2 at net 6.5001,
both with servicing 0.5, in group 1; IO1 at net 6.5 with servicing 0.25 and
no principal (IO) in group 2. Group 0 holds every pool.

The PASS_THRU check compares each fixed-rate pool's rate r = interest
percentage x net coupon / 100 with the first pool's r0: the deal is refused
when |(r0 - r) x B / 1200| >= 5e-5 for some pool. A weighted-average pool
stands for each group: its balance is the sum of the pools' balances and
its coupon and servicing fee the balance-weighted averages.

Usage: expected.py            prints the figures the tests read (expected.txt)
"""

POOLS = [  # name, group, net coupon, servicing fee
    ("P1", 1, 6.5, 0.5),
    ("P2", 1, 6.5001, 0.5),
    ("IO1", 2, 6.5, 0.25),
]


def refused(b):
    r0 = POOLS[0][2]
    return any(abs((r0 - c) * b / 1200.0) >= 5e-5 for _, _, c, _ in POOLS[1:])


def groups(b):
    out = []
    for g in (0, 1, 2):
        members = [p for p in POOLS if g == 0 or p[1] == g]
        bal = b * len(members)
        coupon = sum(b * p[2] for p in members) / bal
        fee = sum(b * p[3] for p in members) / bal
        out.append((g, bal, coupon, fee))
    return out


def main():
    for b in (1000, 500):
        print("DEAL GRP%d REFUSED %d" % (b, 1 if refused(b) else 0))
        if refused(b):
            continue
        for g, bal, coupon, fee in groups(b):
            print("GROUP GRP%d %d %.6f %.12f %.12f" % (b, g, bal, coupon, fee))


if __name__ == "__main__":
    main()
