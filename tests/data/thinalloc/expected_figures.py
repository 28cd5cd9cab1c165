#!/usr/bin/env python3
"""Expected figures of the thin deal with allocated classes (tests/data/thinalloc/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output with --data (figures_cpr6_mode0.txt: --mode
0; figures_cpr6_mode1.txt: --mode 1).

The deal has the pool and tranches of the thin deal of tests/data/thin/:
one level-pay pool POOL1 at 6.0 gross / 0.5 servicing (5.5 net), tranches
A 6,000,000 and B 4,000,000 at 5.5 (30/360), payments on the 25th. Each
tranche is the one block of a class whose payments the rules make
(DISTRIB_CLASS RULES), under a SUBORD root:

    CLASS "SENIOR" DISTRIB_CLASS RULES = "A"
    CLASS "SUB" DISTRIB_CLASS RULES = "B"
    CLASS "ROOT" WRITEDOWN_BAL SUBORD = "SENIOR" "SUB"

The rules allocate the collateral's scheduled and prepaid principal to the
classes by their shares of the deal's original balance, then pay each
class's tranche without naming a source:

    calculate : "SENIOR" PRINCIPAL SCHEDULED+PREPAID PERCENT = ORIG_DBAL_PCT("SENIOR")
    calculate : "SUB" PRINCIPAL SCHEDULED+PREPAID PERCENT = ORIG_DBAL_PCT("SUB")
    pay : PRINCIPAL PRO_RATA ( "A" )
    pay : PRINCIPAL SEQUENTIAL ( "B" )

ORIG_DBAL_PCT is 100 x the class's original balance / the deal's original
balance (10,000,000): SENIOR 60, SUB 40, also when the deal is opened from
its update of June 2020, where it starts at 9,500,000 (A at 5,500,000).
Each class is allocated its percentage of the period's principal, cut to
its balance (its room), and each tranche is paid exactly its class's
allocation: not the principal a sequential pay would give it, at any
speed. The bonds' interest (balance x 5.5 / 1200) is paid before the
rules. What no class takes, the net interest beyond the bonds' interest
and the principal no class was allocated (once a class is paid off), is
the period's surplus: no block is declared SURPLUS, so the first block of
the first tranche, A's, takes it as interest.

Opened at issue (mode 0): the pool is 10,000,000 over 360 months,
settlement 20200130, first payment 20200225. From the update (mode 1): the
pool is 9,500,000 with 355 months left, A 5,500,000, B 4,000,000,
settlement 20200630, first payment 20200725; A (5,500,000 at 60 %) is paid
off before B (4,000,000 at 40 %), and B keeps 40 % of the pool's
9,500,000, 3,800,000, so 200,000 are left on B when the pool is paid off.

Pool period k, Q the start balance, r = gross/1200, n the remaining term:
  payment = Q r / (1 - (1 + r)^-(n - k + 1)); I = Q r; net = Q 5.5/1200;
  P = payment - I; Y = (Q - P) SMM; principal = P + Y,
  SMM = 1 - (1 - CPR)^(1/12).

Lines: "flow <tranche> <period> <date> <interest> <principal> <balance>".

With --amount X (figures_cpr6_amount20000.txt: --amount 20000, at issue)
SENIOR's statement is an amount over two principal types instead,

    calculate : "SENIOR" PRINCIPAL PREPAID+SCHEDULED AMOUNT = X
    calculate : "SUB" PRINCIPAL SCHEDULED+PREPAID PERCENT = 100

which allocates X in all (cut to SENIOR's balance), not X for each type:
the prepaid principal gives it first, up to what the period's prepayments
hold, and the scheduled principal the rest. The SUBORD root passes the
period's cash to SENIOR first, up to its allocation, and SUB, allocated
all the principal (cut to its balance), takes what is left. Lines "share <period> <date>
<prepaid part> <scheduled part>" give SENIOR's two parts of each period.

With --limit L (figures_cpr6_limit33000.txt: --limit 33000, at issue)
SENIOR's percentage is held in a #var and the allocation is capped:

    calculate : #SENPCT = ORIG_DBAL_PCT("SENIOR")
    calculate : "SENIOR" PRINCIPAL SCHEDULED+PREPAID PERCENT LIMIT #SENPCT = L
    calculate : "SUB" PRINCIPAL SCHEDULED+PREPAID PERCENT = 100

SENIOR is allocated 60 % of the period's principal, at most L (and at
most its balance); SUB takes the rest as in the amount variant. At 6 %
CPR the cap holds for the first years, while 60 % of the principal is
above 33,000, and not after. Lines "limit <period> <date> <settled
percent>" give the percentage the #var holds after the allocation.

Usage: expected_figures.py [--cpr PCT] [--mode 0|1] [--amount X] [--limit L] [--data]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402

GROSS = 6.0
NET = 5.5
COUPON = 5.5
ORIG = {"A": 6000000.0, "B": 4000000.0}
DEAL_ORIG = 10000000.0


def setup(mode):
    if mode == 1:
        return dict(pool=9500000.0, n=355, first=20200725, bals={"A": 5500000.0, "B": 4000000.0})
    return dict(pool=10000000.0, n=360, first=20200225, bals={"A": 6000000.0, "B": 4000000.0})


def run(mode, cpr, amount=None, limit=None):
    s = setup(mode)
    smm = refmodel.smm(cpr)
    r = GROSS / 1200.0
    q, n, bals = s["pool"], s["n"], dict(s["bals"])
    pct = {t: 100.0 * ORIG[t] / DEAL_ORIG for t in ORIG}
    rows = []
    k = 0
    while q > 0.005 and k < n:
        k += 1
        date = add_months(s["first"], k - 1)
        pay = refmodel.level_payment(q, r, n - k + 1)
        sched = pay - q * r
        prepaid = (q - sched) * smm
        prin = sched + prepaid
        net = q * NET / 1200.0
        q -= prin
        ints = {t: bals[t] * COUPON / 1200.0 for t in bals}
        paid = {t: min(prin * pct[t] / 100.0, bals[t]) for t in bals}
        share = None
        if amount is not None:
            alloc = min(amount, bals["A"])
            from_prepaid = min(alloc, prepaid)
            share = (from_prepaid, alloc - from_prepaid)
            paid["A"] = min(alloc, prin)
            paid["B"] = min(prin - paid["A"], bals["B"])
        if limit is not None:
            alloc = min(prin * pct["A"] / 100.0, bals["A"], limit)
            share = 100.0 * alloc / prin
            paid["A"] = alloc
            paid["B"] = min(prin - alloc, bals["B"])
        surplus = net - sum(ints.values()) + prin - sum(paid.values())
        if abs(surplus) < 0.00005:
            surplus = 0.0
        ints["A"] += surplus
        for t in bals:
            bals[t] -= paid[t]
            if bals[t] < 0.0005:
                bals[t] = 0.0
        rows.append((k, date, {t: (ints[t], paid[t], bals[t]) for t in bals}, share))
    return smm, pct, rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--mode", type=int, choices=(0, 1), default=0, help="0 at issue, 1 from the June 2020 update (0)")
    ap.add_argument("--amount", type=float, default=None, help="SENIOR's AMOUNT over PREPAID+SCHEDULED (none)")
    ap.add_argument("--limit", type=float, default=None, help="the LIMIT of SENIOR's PERCENT allocation (none)")
    ap.add_argument("--data", action="store_true", help="print every flow to 10 decimals")
    a = ap.parse_args()
    smm, pct, rows = run(a.mode, a.cpr, a.amount, a.limit)
    print("# mode %d, CPR %.6g%%, SMM %.9f; ORIG_DBAL_PCT SENIOR %.6f SUB %.6f" % (a.mode, a.cpr, smm, pct["A"], pct["B"]))
    for t in ("A", "B"):
        if a.data:
            for k, date, fl, _ in rows:
                i, p, b = fl[t]
                print("flow %s %d %d %.10f %.10f %.10f" % (t, k, date, i, p, b))
        else:
            print("%s principal %.2f left %.2f" % (t, sum(fl[t][1] for _, _, fl, _ in rows), rows[-1][2][t][2]))
    if a.data and a.amount is not None:
        for k, date, _, share in rows:
            print("share %d %d %.10f %.10f" % (k, date, share[0], share[1]))
    if a.data and a.limit is not None:
        for k, date, _, share in rows:
            print("limit %d %d %.10f" % (k, date, share))


if __name__ == "__main__":
    main()
