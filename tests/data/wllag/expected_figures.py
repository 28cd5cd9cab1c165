#!/usr/bin/env python3
"""Expected figures of the whole-loan deal with delayed recoveries
(tests/data/wllag/, TEST1), computed independently.

Standard formulas only; no engine code. Not part of the build: the engine's
tests read this script's output (the figures_*.txt files beside it).

The deal (ASSET_TYPE WL, run at issue, settlement 20200130, first payment
20200225, payments monthly on the 25th, 30/360): tranche A 7,500,000 at 4.5
(class SENIOR) and B 2,500,000 at 5.5 (class SUB) under ROOT WRITEDOWN_BAL
SUBORD; each class is due 100 % of the scheduled and prepaid principal; pay
PRINCIPAL SEQUENTIAL (A, B). Two loans, each projected on its own:
  LOAN1 6,000,000 at 5.25 net / 0.25 servicing (5.5 gross), 340 of 360
        months left (age 20);
  LOAN2 4,000,000 at 5.75 net / 0.5 servicing (6.25 gross), 300 of 360
        months left (age 60).

Loan month k (1-based, = run period k), B the performing balance at its
start, r = gross/1200, n the months left:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); P = payment - B r;
  SMM = 1 - (1 - CPR/100)^(1/12) (constant CPR);
  MDR by the default type, per loan:
    MDR x: MDR = x/100;  CDR c: MDR = 1 - (1 - c/100)^(1/12);
    SDA s: c = s x SDA(a), a = k + the loan's age, SDA(a) = 0.0002 a up to
           a = 30, 0.006 to 60, 0.006 - 0.000095 (a - 60) to 120, 0.0003
           after; MDR = CDR rule on c;
  no defaults in month k when k + lag > n (their liquidation would fall
  after the loan's last month);
  D = B MDR; f = P / B the scheduled share of the defaulted loans;
  Y = (B - P) SMM (the prepayment on the balance after scheduled
  principal); B' = B - P - Y - (1 - f) D; the scheduled principal received
  is P - f D; the net interest (B - D) net/1200 (defaulted loans pay none
  while they wait; no servicer advances);
  the defaulted loans wait lag months: in month k + lag they are
  liquidated (Z), a severity share sev/100 of them lost and the rest
  recovered (Rv = Z (1 - sev/100)), paid as principal; their net coupon of
  the month of default and of each month they waited, Z net/1200 (lag + 1),
  is paid with the liquidation, as interest (no interest severity is given:
  none of it is lost);
  collected principal = (P - f D) + Y + Rv; the loan's balance = B' + the
  defaulted loans still waiting.
The deal, period k, from the two loans' sums: cash = net interest +
collected principal; SP = the scheduled and prepaid principal (P - f D +
Y). A's interest = A x 4.5/1200, then A's principal = min(A, SP, cash
left); B's interest = B x 5.5/1200, then B's principal = min(B, SP, cash
left); what is left is the residual, paid to A as interest (no SURPLUS
block is declared: the first tranche's block takes it, also after A is
retired). The bonds are then written down to
the loans' balance: W = A + B - balance (when positive), off B first, then
off A (SUBORD). The next period's interest is on the written-down
balances.

Output: "pool k liquidated recovered principal interest balance performing"
(performing: the balance less the defaulted loans still waiting) and
"flow T k interest principal end_balance writedown".

With --lost-interest the output is instead "lostint k amount defaults": the net
interest the loans did not pay in month k, on the month's defaults and on
the defaulted loans waiting from earlier months (those liquidated in the
month included), (D + waiting) net/1200, less the interest the month's
liquidations pay back, Z net/1200 (lag + 1), summed over the two loans (a
month whose liquidations pay back more than is held back shows a negative
amount), then the month's new defaults D summed over the two loans.

With --cdr-vector "c1,c2,..." the CDR moves month by month: month k takes
c_k, and the last rate holds from then on (the MDR of the CDR rule on it).

With --rules the deal's ROOT is WRITEDOWN_BAL RULES and no rule writes
down: the bonds keep their balances above the loans' and every block
measures instead its implied writedown, the loss it would bear if it were
written down now. After period k's payments, with OC = balance - A - B
(the loans' balance less the bonds), a class's support is what ranks
below it plus OC (SUB: OC; SENIOR: B + OC); a support of -0.0005 or less
leaves the uncovered amount -support, capped at the block's balance, as
the block's accumulated implied writedown (0 otherwise), and the period's
implied writedown is its change from the period before (0 at issue).
Further lines: "implied T k accumulated period".

Usage: expected_figures.py [--cpr PCT] (--mdr X | --cdr C | --cdr-vector C,C,.. | --sda S)
                           [--severity PCT] [--lag MONTHS] [--lost-interest] [--rules]
figures_cpr6_cdr6_sev60_lag6.txt: --cpr 6 --cdr 6 --severity 60 --lag 6;
figures_cpr6_mdr1_sev60_lag6.txt: --cpr 6 --mdr 1 --severity 60 --lag 6;
figures_cpr6_sda100_sev60_lag6.txt: --cpr 6 --sda 100 --severity 60 --lag 6;
lostint_cpr6_cdr6_sev60_lag6.txt: --cpr 6 --cdr 6 --severity 60 --lag 6 --lost-interest;
implied_cpr6_cdrv_sev45_lag0.txt: --cpr 6 --cdr-vector 1.5,4.25,7.5,5.75,3.2,0 --severity 45 --lag 0 --rules.
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import sda_rate as sda_value  # noqa: E402

LOANS = [  # balance, net, servicing, months left, age
    (6000000.0, 5.25, 0.25, 340, 20),
    (4000000.0, 5.75, 0.5, 300, 60),
]
A0, A_CPN = 7500000.0, 4.5
B0, B_CPN = 2500000.0, 5.5


def cdr_rule(c):
    return refmodel.mdr(c) if 1.0 - c / 100.0 > 0 else 1.0


def mdr_of(kind, x, age, k):
    if kind == "cdrv":
        return cdr_rule(x[min(k, len(x)) - 1])
    if kind == "mdr":
        return x / 100.0
    if kind == "cdr":
        return cdr_rule(x)
    return cdr_rule(x * sda_value(k + age))


def loan_run(bal, net, serv, n, age, smm, kind, x, sev, lag):
    """Per month: (net interest, scheduled+prepaid, recovered, liquidated, balance,
    performing balance, net interest not paid, new defaults)."""
    r = (net + serv) / 1200.0
    last = n + lag
    liq = [0.0] * (last + 2)
    liq_int = [0.0] * (last + 2)
    rows = []
    waiting = 0.0
    for k in range(1, last + 1):
        p = y = d = f = 0.0
        ni = 0.0
        end = 0.0
        if k <= n and bal > 0.0:
            pay = refmodel.level_payment(bal, r, n - k + 1)
            p = pay - bal * r
            mdr = mdr_of(kind, x, age, k) if k + lag <= n else 0.0
            d = bal * mdr
            f = min(p / bal, 1.0)
            y = (bal - p) * smm
            end = 0.0 if k == n else bal - p - y - (1.0 - f) * d
            ni = (bal - d) * net / 1200.0
            liq[k + lag] += d
            liq_int[k + lag] += d * net / 1200.0 * (lag + 1)
        lost = (d + waiting) * net / 1200.0 - liq_int[k]
        waiting += d
        z = liq[k]
        waiting -= z
        rv = z * (1.0 - sev / 100.0)
        rows.append((ni + liq_int[k], p - f * d + y, rv, z, end + waiting, end, lost, d))
        bal = end
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0)
    g = ap.add_mutually_exclusive_group(required=True)
    g.add_argument("--mdr", type=float)
    g.add_argument("--cdr", type=float)
    g.add_argument("--sda", type=float)
    g.add_argument("--cdr-vector", type=lambda t: [float(c) for c in t.split(",")])
    ap.add_argument("--severity", type=float, default=60.0)
    ap.add_argument("--lag", type=int, default=6)
    ap.add_argument("--lost-interest", action="store_true")
    ap.add_argument("--rules", action="store_true")
    a = ap.parse_args()
    if a.mdr is not None:
        kind, x = "mdr", a.mdr
    elif a.cdr is not None:
        kind, x = "cdr", a.cdr
    elif a.cdr_vector is not None:
        kind, x = "cdrv", a.cdr_vector
    else:
        kind, x = "sda", a.sda
    smm = refmodel.smm(a.cpr)
    loans = [loan_run(b, net, serv, n, age, smm, kind, x, a.severity, a.lag) for b, net, serv, n, age in LOANS]
    periods = max(len(l) for l in loans)
    if a.lost_interest:
        print("# CPR %.6g%%, %s %.6g, severity %.6g%%, recovery lag %d: interest not paid" %
              (a.cpr, kind.upper(), x, a.severity, a.lag))
        for k in range(1, periods + 1):
            print("lostint %d %.10f %.10f" % (k, sum(l[k - 1][6] for l in loans if k <= len(l)),
                                              sum(l[k - 1][7] for l in loans if k <= len(l))))
        return
    ab, bb = A0, B0
    rate = ",".join("%.6g" % c for c in x) if kind == "cdrv" else "%.6g" % x
    print("# CPR %.6g%%, %s %s, severity %.6g%%, recovery lag %d%s" %
          (a.cpr, kind.upper(), rate, a.severity, a.lag, ", ROOT WRITEDOWN_BAL RULES" if a.rules else ""))
    tot_w = {"A": 0.0, "B": 0.0}
    prev_iw = {"A": 0.0, "B": 0.0}
    for k in range(1, periods + 1):
        rows = [l[k - 1] if k <= len(l) else (0.0,) * 8 for l in loans]
        ni = sum(r[0] for r in rows)
        sp = sum(r[1] for r in rows)
        rv = sum(r[2] for r in rows)
        z = sum(r[3] for r in rows)
        bal = sum(r[4] for r in rows)
        perf = sum(r[5] for r in rows)
        print("pool %d %.10f %.10f %.10f %.10f %.10f %.10f" % (k, z, rv, sp + rv, ni, bal, perf))
        cash = ni + sp + rv
        a_int = ab * A_CPN / 1200.0
        assert cash >= a_int - 1e-9, "A's interest short in period %d" % k
        cash -= a_int
        a_prin = min(ab, sp, cash)
        cash -= a_prin
        b_int = bb * B_CPN / 1200.0
        assert cash >= b_int - 1e-9, "B's interest short in period %d" % k
        cash -= b_int
        b_prin = min(bb, sp, cash)
        a_int += cash - b_prin
        ab -= a_prin
        bb -= b_prin
        w = 0.0 if a.rules else max(ab + bb - bal, 0.0)
        b_w = min(w, bb)
        a_w = min(w - b_w, ab)
        ab -= a_w
        bb -= b_w
        tot_w["A"] += a_w
        tot_w["B"] += b_w
        print("flow A %d %.10f %.10f %.10f %.10f" % (k, a_int, a_prin, ab, a_w))
        print("flow B %d %.10f %.10f %.10f %.10f" % (k, b_int, b_prin, bb, b_w))
        if a.rules:
            oc = bal - ab - bb
            for t, support, cap in (("A", bb + oc, ab), ("B", oc, bb)):
                iw = min(cap, -support) if support <= -0.0005 else 0.0
                print("implied %s %d %.10f %.10f" % (t, k, iw, iw - prev_iw[t]))
                prev_iw[t] = iw
    print("writedown A %.10f" % tot_w["A"])
    print("writedown B %.10f" % tot_w["B"])


if __name__ == "__main__":
    main()
