#!/usr/bin/env python3
"""Expected figures of tranche A of the two-group fixture deal
(tests/data/singletr/, TEST1) opened as of its February 2020 update,
computed from the deal's rules; standard library only, no engine code.

The update (AS OF 20200201, next payment 20200325) leaves tranche A at
0.98 of 6,000,000 = 5,880,000 at 5.5 %, and its group NORTH holds POOL1
alone: factor 0.98 of 6,000,000 = 5,880,000, 5.5 net (6.0 gross, 0.5
servicing), 359 months left. A is paid only from NORTH, so what group
SOUTH holds, or whether the file names it at all, does not move A.

Pool period k: B the start balance, r = 6/1200, n = 359:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); P = payment - B r;
  Y = (B - P) SMM, SMM = 1 - (1 - CPR_k/100)^(1/12); B' = B - P - Y.
The speed path gives CPR_k for run period k (the last entry holds on).
Tranche A, period k: principal P + Y; interest = its start balance x
5.5 / 1200 (30/360, monthly), which the pool's net interest B x 5.5 /
1200 meets exactly: A's balance and the pool's stay equal.

Usage: expected_figures.py [--periods N]   (prints "k principal interest balance")
"""

import argparse

GROSS, NET = 6.0, 5.5
BAL, NREM = 5880000.0, 359
PATH = [2.0, 5.0, 9.0, 14.0, 20.0]


def cpr(k):
    return PATH[min(k, len(PATH)) - 1]


def rows(periods):
    b, r = BAL, GROSS / 1200.0
    out = []
    for k in range(1, periods + 1):
        n = NREM - k + 1
        pmt = b * r / (1.0 - (1.0 + r) ** -n)
        p = pmt - b * r
        smm = 1.0 - (1.0 - cpr(k) / 100.0) ** (1.0 / 12.0)
        y = (b - p) * smm
        interest = b * NET / 1200.0
        b = b - p - y
        out.append((k, p + y, interest, b))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--periods", type=int, default=6)
    a = ap.parse_args()
    for k, prin, interest, bal in rows(a.periods):
        print(f"{k} {prin:.2f} {interest:.2f} {bal:.2f}")


if __name__ == "__main__":
    main()
