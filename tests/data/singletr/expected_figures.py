#!/usr/bin/env python3
"""Expected figures of the tranches of the two-group fixture deal
(tests/data/singletr/, TEST1), computed from the deal's rules; standard
library only, no engine code.

Opened as of its February 2020 update (AS OF 20200201, next payment
20200325), the update leaves tranche A at 0.98 of 6,000,000 = 5,880,000
at 5.5 %, and its group NORTH holds POOL1 alone: factor 0.98 of 6,000,000
= 5,880,000, 5.5 net (6.0 gross, 0.5 servicing), 359 months left. A is
paid only from NORTH, so what group SOUTH holds, or whether the file
names it at all, does not move A.

Opened at issue (--issue, settlement 20200130, first payment 20200225),
POOL1 is 6,000,000 with 360 months left and POOL2 (group SOUTH, which
pays B: 4,000,000 at 5.5 %) 4,000,000 with 240 months left, both 6.0
gross and 5.5 net.

Pool period k: B the start balance, r = 6/1200, n months left at the start:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); P = payment - B r;
  Y = (B - P) SMM, SMM = 1 - (1 - CPR_k/100)^(1/12); B' = B - P - Y.
The speed path gives CPR_k for run period k (the last entry holds on).
Tranche interest, period k: its start balance x 5.5 / 1200 (30/360,
monthly).

  --tranche A|B     the tranche paid from its own group's pool alone
                    (principal P + Y of that pool; the pool's net interest
                    B x 5.5 / 1200 meets the tranche's exactly);
  --sequential AB|BA
                    (at issue) both pools' principal paying the first
                    tranche until it is retired, then the other: the
                    deal-level rule "pay : PRINCIPAL SEQUENTIAL ( "A", "B" )"
                    (AB), or one rule per tranche, each paying from the
                    deal's principal, run in that order; prints A's and
                    B's rows.

Usage: expected_figures.py [--periods N] [--issue] [--tranche A|B] [--sequential AB|BA]
       (prints "k principal interest balance", "A"/"B" first with --sequential)
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

GROSS, NET = 6.0, 5.5
UPDATE = {"A": (5880000.0, 359)}
ISSUE = {"A": (6000000.0, 360), "B": (4000000.0, 240)}
PATH = [2.0, 5.0, 9.0, 14.0, 20.0]


def cpr(k):
    return PATH[min(k, len(PATH)) - 1]


def pool_principal(bal, nrem, periods):
    """The pool's principal (scheduled plus prepaid) of each period."""
    b, r = bal, GROSS / 1200.0
    out = []
    for k in range(1, periods + 1):
        n = nrem - k + 1
        pmt = refmodel.level_payment(b, r, n)
        p = pmt - b * r
        smm = refmodel.smm(cpr(k))
        y = (b - p) * smm
        b = b - p - y
        out.append(p + y)
    return out


def own_group_rows(bal, nrem, periods):
    out, b = [], bal
    for k, prin in enumerate(pool_principal(bal, nrem, periods), 1):
        interest = b * NET / 1200.0
        b -= prin
        out.append((k, prin, interest, b))
    return out


def sequential_rows(order, periods):
    cash = [x + y for x, y in zip(pool_principal(*ISSUE["A"], periods), pool_principal(*ISSUE["B"], periods))]
    bal = {t: ISSUE[t][0] for t in "AB"}
    rows = {"A": [], "B": []}
    for k, c in enumerate(cash, 1):
        for t in order:
            paid = min(bal[t], c)
            c -= paid
            rows[t].append((k, paid, bal[t] * NET / 1200.0, bal[t] - paid))
            bal[t] -= paid
    return rows["A"], rows["B"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--periods", type=int, default=6)
    ap.add_argument("--issue", action="store_true")
    ap.add_argument("--tranche", choices=["A", "B"], default="A")
    ap.add_argument("--sequential", choices=["AB", "BA"])
    a = ap.parse_args()
    if a.sequential:
        for name, rows in zip("AB", sequential_rows(a.sequential, a.periods)):
            for k, prin, interest, bal in rows:
                print(f"{name} {k} {prin:.2f} {interest:.2f} {bal:.2f}")
        return
    table = ISSUE if a.issue else UPDATE
    if a.tranche not in table:
        ap.error("the February update is read for A alone")
    for k, prin, interest, bal in own_group_rows(*table[a.tranche], a.periods):
        print(f"{k} {prin:.2f} {interest:.2f} {bal:.2f}")


if __name__ == "__main__":
    main()
