#!/usr/bin/env python3
"""Expected figures of the whole-loan deal of two loan groups with excess
subordination (tests/data/excsubgrp/, EXCSUB) at a flat 6 % CPR with
defaults at a constant 3 CDR, 40 % of each default lost, computed
independently.

Standard library only; no engine code. Not part of the build: the engine's
test reads this script's output (figures_cpr6_cdr3_sev40.txt).

The deal, at issue (settlement 20200130, first payment 20200225): ROOT is a
ROOT_LIST of G1 and G2, one per loan group; each Gi is SUBORD over a senior
class SENi (tranche Si) and a junior class SUBi (tranche Ji):

  group 1: LOAN1 4,800,000 at 5.75 net (6.25 gross), 360 months;
           S1 4,712,345.67 and J1 41,234.56 at 5.25; SEN1 92 %, SUB1 8 %
  group 2: LOAN2 3,200,000 at 6.125 net (6.625 gross), 240 months;
           S2 3,087,654.33 and J2 52,765.44 at 5.5; SEN2 85 %, SUB2 15 %

The rules allocate each group's scheduled and prepaid principal to its two
classes by those percentages (each cut to the class's balance), then each
group's excess subordination to its senior class (EXCESS_SUB_AMT GROUP g
PERCENT = 100, cut to what the senior has left), and pay each tranche its
class's allocation. Interest is each tranche's balance x coupon / 1200.

Pool period k of a group (B its start balance, r = gross/1200, n its term):
  SMM = 1 - (1 - CPR)^(1/12), MDR = 1 - (1 - CDR)^(1/12);
  payment = B r / (1 - (1 + r)^-(n - k + 1)); P = payment - B r;
  D = B MDR defaults, liquidated at once; f = P/B; Y = (B - P) SMM;
  recovery R = 0.6 D; B' = B - P - Y - (1 - f) D;
  scheduled + prepaid SP = P - f D + Y; the group's cash
  CF = B net/1200 + SP + R; its balance decline = B - B'.

Excess subordination of group g (each group walks its own class tree with
its own decline and cash): the cash position c = CF - what Gi expects in
all (its classes' interest; Gi itself is allocated no principal), the
decline d = B - B'; when c > 0 the decline falls by c and c = 0. SUBORD
hands the decline to the children from the last, SUBi then SENi: d += the
class's expected principal p (its allocation, at most its balance); e = d -
the class's balance. When e < 0.0005 the walk stops; otherwise p is
lessened by c when c is not positive, and when it is at least 5e-5 the
amount a = min(p, e) is taken back from the class's allocation and counts
to the group's EXCESS_SUB_AMT; c grows by what the class still expects
(its interest and its lowered allocation), d = e - a, and the walk goes on.
A class paid off (balance below 0.0005) is passed over. In this run only
the juniors give: J1 in period 7, J2 in period 11, each just before
the losses write it off.
Group 0, the whole deal, holds the sum of the two groups' amounts.

Losses: after the payments each group's bonds are written down to the
group's collateral left, the junior first.

Output lines: "flow T k interest principal end_balance" for the juniors
(J1, J2) and "flow T k - principal end_balance" for the seniors (their
interest also takes the deal's residual cash), and "excsub g k amount" for
groups 1, 2 and 0 in every period where an amount is collected.
"""

import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

CPR, CDR, SEV = 6.0, 3.0, 40.0
GROUPS = [
    dict(g=1, pool=4800000.0, net=5.75, n=360, s=4712345.67, j=41234.56, cpn=5.25, ps=92.0, pj=8.0, names=("S1", "J1")),
    dict(g=2, pool=3200000.0, net=6.125, n=240, s=3087654.33, j=52765.44, cpn=5.5, ps=85.0, pj=15.0, names=("S2", "J2")),
]


def run_group(x, smm, mdr):
    r = (x["net"] + 0.5) / 1200.0
    bal, s_bal, j_bal = x["pool"], x["s"], x["j"]
    flows, excsub = [], {}
    for k in range(1, x["n"] + 1):
        if bal <= 1e-6:
            break
        pay = refmodel.level_payment(bal, r, x["n"] - k + 1)
        p = pay - bal * r
        dflt = bal * mdr
        f = min(p / bal, 1.0)
        y = (bal - p) * min(smm, 1.0 - mdr)
        end = 0.0 if k == x["n"] else bal - p - y - (1.0 - f) * dflt
        rec = dflt * (1.0 - SEV / 100.0)
        sp = p - f * dflt + y
        cf = bal * x["net"] / 1200.0 + sp + rec
        s_int, j_int = s_bal * x["cpn"] / 1200.0, j_bal * x["cpn"] / 1200.0
        s_prin = min(s_bal, x["ps"] / 100.0 * sp)
        j_prin = min(j_bal, x["pj"] / 100.0 * sp)
        # The walk of the group's tree: the junior, then the senior.
        c = cf - (s_int + j_int)
        d = bal - end
        if c > 0:
            d -= c
            c = 0.0
        taken = [0.0, 0.0]
        alloc = [j_prin, s_prin]
        for i, (cls_bal, cpn) in enumerate(((j_bal, x["cpn"]), (s_bal, x["cpn"]))):
            d += min(alloc[i], cls_bal)
            if cls_bal < 0.0005:
                continue
            e = d - cls_bal
            if e < 0.0005:
                break
            pr = min(alloc[i], cls_bal)
            if c <= 0:
                pr += c
            if pr < 5e-5:
                break
            a = min(pr, e)
            taken[i] = a
            alloc[i] = pr - a
            c += cls_bal * cpn / 1200.0 + alloc[i]
            d = e - a
        j_prin, s_prin = alloc
        a = taken[0] + taken[1]
        if a > 0:
            excsub[k] = a
            s_prin += min(a, s_bal - s_prin)
        s_bal -= s_prin
        j_bal -= j_prin
        wd = max(s_bal + j_bal - end, 0.0)
        j_wd = min(wd, j_bal)
        j_bal -= j_wd
        s_bal -= wd - j_wd
        flows.append((k, s_prin, s_bal, j_int, j_prin, j_bal))
        bal = end
    return flows, excsub


def main():
    smm = refmodel.smm(CPR)
    mdr = refmodel.mdr(CDR)
    total = {}
    for x in GROUPS:
        flows, excsub = run_group(x, smm, mdr)
        s_name, j_name = x["names"]
        for k, s_prin, s_bal, j_int, j_prin, j_bal in flows:
            print("flow %s %d - %.10f %.10f" % (s_name, k, s_prin, s_bal))
            print("flow %s %d %.10f %.10f %.10f" % (j_name, k, j_int, j_prin, j_bal))
        for k, a in sorted(excsub.items()):
            print("excsub %d %d %.10f" % (x["g"], k, a))
            total[k] = total.get(k, 0.0) + a
    for k, a in sorted(total.items()):
        print("excsub 0 %d %.10f" % (k, a))


if __name__ == "__main__":
    main()
