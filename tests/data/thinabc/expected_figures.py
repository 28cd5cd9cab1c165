#!/usr/bin/env python3
"""Expected figures of the thin deal with three classes (tests/data/thinabc/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output with --data (figures_cpr6.txt).

The deal has the pool of the thin deal of tests/data/thin/ and is run at
issue (mode 0): one level-pay pool POOL1 of 10,000,000 at 6.0 gross / 5.5 net over 360 months,
settlement 20200130, first payment 20200225, payments on the 25th. Its
bonds are three tranches, each in a class of its own under a SUBORD root:

    A  9,350,000 at  5.0   class SENIOR
    B    150,000 at  5.0   class MEZZ
    C    500,000 at  8.0   class SUB, SHORTFALL_PAYBACK INTEREST TRUE,
                           SHORTFALL_EARN_INT INTEREST TRUE
    CLASS "ROOT" WRITEDOWN_BAL SUBORD = "SENIOR" "MEZZ" "SUB"

and a reserve fund RF of 200,000 on A, B and C that no rule draws or
funds. The rules allocate the collateral's scheduled and prepaid principal
to the classes (below) and leave the bonds' interest to the classes.

Each period the collection account holds the pool's net interest
Q 5.5 / 1200 and its principal, and the SUBORD root passes it down to its
classes in order, SENIOR, MEZZ, SUB, each taking its interest, then its
interest shortfall, then its principal up to its allocation. SENIOR and
MEZZ are allocated 100 % of the pool's principal, SUB 200 %, each cut to
its balance. So MEZZ's principal takes what SENIOR's interest and
principal and MEZZ's interest leave, and SUB's 8 % coupon is above what is
left: SUB is paid what remains and the rest of its coupon is its interest
shortfall of the period (one within +-0.005 is dropped). The shortfall is
carried and earns interest at SUB's coupon (30/360, 8.0 / 1200 a period)
on the part carried from before the period just ended (the accumulated
shortfall less that period's own), added at the start of each period.
Once MEZZ is paid off, what SENIOR leaves pays SUB's coupon, then its
accumulated shortfall back, then SUB's principal. Cash that no bond takes
(in C's last period, and every period after the bonds have retired) is
the period's surplus: no block is declared SURPLUS, so the first block of
the first tranche, A's, is the surplus block and takes it as interest.

Credit support (percent of the collateral balance, the default basis):
at issue a class is supported by the classes below it and by the reserve
fund, A: (B + C + RF) / Q, B: (C + RF) / Q, C: RF / Q, so A 8.5 %, B 7 %,
C 2 %. In each period the overcollateralisation OC = Q - (A + B + C)
that the excess interest builds supports every tranche too:
    A: (B + C + OC + RF) / Q,  B: (C + OC + RF) / Q,  C: (OC + RF) / Q,
with Q and the bonds at the end of the period; but a tranche whose
pro-rata share of the fund (RF times its balance over A + B + C) covers
its balance (less 0.001) is fully insured, and its support is 100 %.
Lines "support <tranche> <period> <date> <percent>", period 0 the issue
(at the settlement date), for every period that ends with the tranche
still outstanding.

Interest shortfalls: lines "short <tranche> <period> <date> <current>
<interest earned> <paid back> <accumulated>" for every period in which
one of them is not 0; the current and the accumulated shortfall are as at
the end of the period. What is paid back is paid as interest, and is part
of the tranche's interest of the period.

With --intshort-cap PCT, C's block carries INTSHORT_CAP PCT: of each
period's interest shortfall only the part at the cap rate is carried. The
period's interest at the cap is PCT / 8.0 of C's interest due at its
coupon; what the coupon gives above it (due - capped) comes out of the
shortfall, which stays at 0 or more, and a cap of 0 carries nothing.

Pool period k, Q the start balance, r = gross/1200, n = 360:
  payment = Q r / (1 - (1 + r)^-(n - k + 1)); I = Q r; P = payment - I;
  Y = (Q - P) SMM; principal = P + Y, SMM = 1 - (1 - CPR)^(1/12).
WAL: principal-weighted years from settlement on 30/360.

Usage: expected_figures.py [--cpr PCT] [--data]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months, days_30_360  # noqa: E402

GROSS = 6.0
NET = 5.5
POOL = 10000000.0
TERM = 360
FIRST = 20200225
SETTLE = 20200130
TRANCHES = [("A", 9350000.0, 5.0, "SENIOR"), ("B", 150000.0, 5.0, "MEZZ"), ("C", 500000.0, 8.0, "SUB")]
RESERVE = 200000.0
# The percentage of the pool's principal each class is allocated.
ALLOC_PCT = (100.0, 100.0, 200.0)
# The tranches whose class carries its interest shortfall with interest.
EARNS = (False, False, True)
# The tranche that --intshort-cap puts an INTSHORT_CAP on (C).
CAPPED = 2


def support(bals, pool):
    """Each tranche's support in percent: what ranks below it, the
    overcollateralisation and the fund, over the collateral balance."""
    oc = pool - sum(bals)
    out = []
    for i, b in enumerate(bals):
        # The fund covers each tranche by its share of the covered balance;
        # a tranche whose share covers its whole balance is fully insured.
        share = RESERVE * b / sum(bals)
        if share >= b - 0.001:
            out.append(100.0)
        else:
            out.append(100.0 * (sum(bals[i + 1:]) + oc + RESERVE) / pool)
    return out


def run(cpr, cap=None):
    smm = refmodel.smm(cpr)
    r = GROSS / 1200.0
    bal = POOL
    bals = [b for _, b, _, _ in TRANCHES]
    n = len(TRANCHES)
    accum = [0.0] * n  # accumulated interest shortfall
    cur = [0.0] * n  # the shortfall of the period just ended
    rows = []
    k = 0
    while bal > 0.005 and k < TERM:
        k += 1
        date = add_months(FIRST, k - 1)
        left = TERM - k + 1
        cash_int = bal * NET / 1200.0
        p, y = refmodel.level_pay_month(bal, r, left, smm)
        prin = p + y
        bal -= prin
        # The shortfall carried from before the period just ended earns a
        # period's interest at the coupon.
        earned = [0.0] * n
        for i, (_, _, cpn, _) in enumerate(TRANCHES):
            base = accum[i] - cur[i]
            if EARNS[i] and bals[i] >= 0.0005 and base > 0:
                earned[i] = base * cpn / 1200.0
                accum[i] += earned[i]
        # Each class is allocated the pool's principal, up to its balance.
        alloc = [min(prin * pct / 100.0, b) for b, pct in zip(bals, ALLOC_PCT)]
        # One pot, down the tree: each class its interest, its shortfall,
        # then its principal.
        rest = cash_int + prin
        ints, paid, back, short = [], [], [], []
        for i, (_, _, cpn, _) in enumerate(TRANCHES):
            due = bals[i] * cpn / 1200.0
            got = min(due, rest)
            rest -= got
            s = due - got
            if cap is not None and i == CAPPED:
                capped = due * cap / cpn
                if cap == 0:
                    s = 0.0
                elif due > capped:
                    s = max(0.0, s - (due - capped))
            short.append(0.0 if -0.005 < s < 0.005 else s)
            b = min(accum[i], rest) if bals[i] >= 0.0005 else 0.0
            rest -= b
            accum[i] -= b
            back.append(b)
            ints.append(got + b)
            t = min(rest, alloc[i])
            paid.append(t)
            rest -= t
        # What no bond takes is the period's surplus, paid as interest to
        # the deal's surplus block: none is declared, so it is A's.
        ints[0] += rest
        for i in range(n):
            cur[i] = short[i]
            accum[i] += short[i]
            bals[i] -= paid[i]
            if bals[i] < 0.0005:
                bals[i] = 0.0
        shorts = [(cur[i], earned[i], back[i], accum[i]) for i in range(n)]
        rows.append((k, date, [(ints[i], paid[i], bals[i]) for i in range(n)], bal, shorts))
    return smm, rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--data", action="store_true", help="print every flow to 10 decimals")
    ap.add_argument("--intshort-cap", type=float, default=None, help="INTSHORT_CAP of C's block in percent")
    a = ap.parse_args()
    smm, rows = run(a.cpr, a.intshort_cap)
    print("# CPR %.6g%%, SMM %.9f" % (a.cpr, smm))
    if a.intshort_cap is not None:
        print("# C INTSHORT_CAP %.6g" % a.intshort_cap)
    times = [days_30_360(SETTLE, date) / 360.0 for _, date, _, _, _ in rows]
    for i, (name, _, _, _) in enumerate(TRANCHES):
        prin = [tr[i][1] for _, _, tr, _, _ in rows]
        wal = sum(t * p for p, t in zip(prin, times)) / sum(prin)
        print("%s wal %.10f" % (name, wal))
    at_issue = support([b for _, b, _, _ in TRANCHES], POOL)
    for i, (name, _, _, _) in enumerate(TRANCHES):
        print("support %s 0 %d %.10f" % (name, SETTLE, at_issue[i]))
    if not a.data:
        print("the pool pays off in period %d, %d" % rows[-1][:2])
        return
    for i, (name, _, _, cls) in enumerate(TRANCHES):
        for k, date, tr, _, _ in rows:
            print("flow %s %d %d %.10f %.10f %.10f" % (name, k, date, tr[i][0], tr[i][1], tr[i][2]))
        print("# class pseudo tranche %s: class period date end_balance" % cls)
        for k, date, tr, _, _ in rows:
            print("class %s %d %d %.10f" % (cls, k, date, tr[i][2]))
        for k, date, tr, pool, _ in rows:
            if tr[i][2] >= 0.0005 and pool > 0.0005:
                pct = support([t[2] for t in tr], pool)[i]
                print("support %s %d %d %.10f" % (name, k, date, pct))
        for k, date, _, _, shorts in rows:
            if any(v != 0 for v in shorts[i]):
                print("short %s %d %d %.10f %.10f %.10f %.10f" % ((name, k, date) + shorts[i]))


if __name__ == "__main__":
    main()
