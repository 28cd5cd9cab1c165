#!/usr/bin/env python3
"""Expected figures of the three-pool whole-loan deal (tests/data/aggdef/,
TEST1) under aggregate default rates, computed independently.

Standard formulas only; no engine code. Not part of the build: the engine's
tests read this script's output (figures_*.txt) as data.

The deal from its update month (mode 1, settlement 20200630, first payment
20200725): tranches A 5,979,021.345250 (6,300,000 x 0.949051007182540) and
B 2,700,000 at 5.5 (30/360), paid sequentially, over three level-pay pools
of private whole loans at 0.5 servicing, each pool's loans at full share:

    pool   net    original    factor     balance           months left
    POOL1  5.750  4,137,250   0.962183   3,980,791.61675   355
    POOL2  6.125  2,968,400   0.9745     2,892,705.80      352
    POOL3  5.375  1,894,350   0.95311    1,805,523.9285    353

The deal (a WHOLE_LOAN deal, classes SENIOR = A and SUB = B under ROOT
WRITEDOWN_BAL SUBORD) pays each class 100 % of the scheduled and prepaid
principal (P - f D + Y below) due: the principal collected goes to A
first, then to B, each up to its class's due amount and its balance; so
while A is outstanding A takes the scheduled and prepaid principal and B
what A leaves of the cash: the recoveries and the pools' net interest
(each pool's start balance x net/1200, the loans that default in the
period included) beyond the tranches' interest. After the period's payments the bonds
are written down to the collateral left, B first. Tranche interest is the
tranche's balance x 5.5/1200.

All three pools are members of one default union (their group's). U_k is
the union's balance after period k (the sum of the pools' balances), U_0
its balance at period 0 (8,679,021.34525) and O the pools' original
balances (9,000,000). A default rate v_k (percent a month) is stated
against the union: each pool's MDR in period k is

    VAGGMDR (16):     min(1, v_k / 100 / (U_{k-1} / U_0))
    VORIGAGGMDR (21): min(1, v_k / 100 / (U_{k-1} / O))

so that the union's defaults of the period are v_k % of U_0 (of O), spread
over the pools by their balances. VFWDAGGMDR (23, --loss vfwdagg, rates
0, 0, 0.61, 0.38, 0.55, 0.47) is VAGGMDR with the union's base taken
again at the first period j whose rate is positive: U_{j-1} in place of
U_0 from period j on. With --loss mdr (a plain MDR vector, the
control) each pool's MDR is v_k / 100 of its own balance.

Pool period k, B the start balance, r = (net + 0.5)/1200, n the months
left at period 0:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); P = payment - B r;
  D = B MDR, liquidated at once; f = P/B the scheduled share of the
  defaulted loans, so scheduled principal received is P - f D;
  prepaid Y = (B - P) SMM, SMM = min(1 - (1 - CPR/100)^(1/12), 1 - MDR);
  recovery R = D (1 - severity/100); B' = B - P - Y - (1 - f) D;
  principal collected = P - f D + Y + R.
A vector (speeds in CPR, default rates) gives entry k to period k and its
last entry to every later period.

Delinquencies (--delinq): a rate q_k (percent) of each pool's scheduled
principal received (P - f D) and of its net interest on the loans that do
not default ((B - D) net/1200) falls delinquent in period k and is held
one month (one bucket, all of it cured), then collected with period
k + 1's payments. The held principal counts as collateral when the bonds
are written down; the pools' balances do not change. With --delinq plain
the pool's rate is q_k; with --delinq agg (QELMDELINQTYPE_AGG) it is
stated against the pools' delinquency union, whose balance at the start
of period k is the pools' balances net of the period's defaults:

    min(1, q_k / 100 / (U_{k-1} (1 - MDR_k) / U_0)).

With --loss none there are no defaults (MDR 0).

With --prepay vorigagg (speed type VORIGAGGSMM, 26, total repayment) the
speeds are SMMs v_k of 0.5, 0.75, 1.0, 0.8 % a month stated against the
union's original balances O: each pool repays, on top of its scheduled
principal,

    Y = (1 - MDR) B v_k / 100 / (U_{k-1} / O)

so that the union repays v_k % of O in period k (0.5 % of 9,000,000 =
45,000 in month 1), spread over the pools by their balances; a pool the
unions leave out (--left-out) repays nothing beyond its schedule. The rates
stay far below the point where scheduled principal would give way.

With --left-out N, pool N's servicing record carries flag 0x20 (the
keyword REDEEM_WITH_ACCRUEDINT on its update-file line): the unions leave
the pool out. U_k, U_0 and O are then sums over the other pools, and pool
N takes no aggregate rate: under an aggregate loss type its MDR is 0, and
under aggregate delinquencies none of it falls delinquent.

With --mode 0 the deal runs at issue (settlement 20200130, first payment
20200225): the pools at their original balances with 360, 357 and 358
months left, A 6,300,000 and B 2,700,000.

Output lines: "month k A_principal A_interest A_balance B_principal
B_interest B_balance" for k = 1 .. --months.

Usage: expected_figures.py [--loss vagg|vorigagg|vfwdagg|mdr|none]
                           [--delinq none|plain|agg] [--mode 0|1] [--months N]
                           [--left-out N] [--prepay cpr|vorigagg]

figures_<loss>[_<delinq>].txt is this script's output with --loss <loss>
and, where named, --delinq <delinq>; figures_vfwdagg_mode0.txt with
--loss vfwdagg --mode 0; figures_<loss>[_<delinq>]_out3.txt with
--left-out 3 as well; figures_smm_vorigagg[_mode0|_out3].txt with --loss none
--prepay vorigagg (and --mode 0, --left-out 3).
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

POOLS = [  # net, original, factor, months left
    (5.750, 4137250.0, 0.962183, 355),
    (6.125, 2968400.0, 0.9745, 352),
    (5.375, 1894350.0, 0.95311, 353),
]
POOLS_AT_ISSUE = [  # the base file's
    (5.750, 4137250.0, 1.0, 360),
    (6.125, 2968400.0, 1.0, 357),
    (5.375, 1894350.0, 1.0, 358),
]
SERV = 0.5
CPN = 5.5
A0, B0 = 6300000.0 * 0.949051007182540, 2700000.0
CPRS = [4.0, 7.5, 11.0, 9.25]
SMMS_ORIGAGG = [0.5, 0.75, 1.0, 0.8]
RATES = [0.42, 0.61, 0.38, 0.55, 0.47]
RATES_FWD = [0.0, 0.0, 0.61, 0.38, 0.55, 0.47]
DELINQ = [2.5, 3.75, 4.4, 3.1]
SEVERITY = 35.0


def at(v, k):
    return v[min(k, len(v)) - 1]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--loss", choices=["vagg", "vorigagg", "vfwdagg", "mdr", "none"], default="vagg")
    ap.add_argument("--delinq", choices=["none", "plain", "agg"], default="none")
    ap.add_argument("--mode", type=int, choices=[0, 1], default=1)
    ap.add_argument("--months", type=int, default=24)
    ap.add_argument("--left-out", type=int, default=0)
    ap.add_argument("--prepay", choices=["cpr", "vorigagg"], default="cpr")
    a = ap.parse_args()
    pools = POOLS if a.mode == 1 else POOLS_AT_ISSUE
    bals = [orig * f for _, orig, f, _ in pools]
    members = [i for i in range(len(pools)) if i + 1 != a.left_out]
    u0 = sum(bals[i] for i in members)
    orig_sum = sum(pools[i][1] for i in members)
    a_bal, b_bal = (A0, B0) if a.mode == 1 else (6300000.0, 2700000.0)
    held_p, held_n = [0.0] * len(pools), [0.0] * len(pools)
    rates = RATES_FWD if a.loss == "vfwdagg" else RATES
    first = next(k for k in range(1, len(rates) + 1) if at(rates, k) > 0.0)
    base = u0
    for k in range(1, a.months + 1):
        u_prev = sum(bals[i] for i in members)
        v = at(rates, k) / 100.0
        if a.loss == "vfwdagg" and k == first:
            base = u_prev
        if a.loss in ("vagg", "vfwdagg"):
            mdr = min(1.0, v / (u_prev / base))
        elif a.loss == "vorigagg":
            mdr = min(1.0, v / (u_prev / orig_sum))
        elif a.loss == "mdr":
            mdr = v
        else:
            mdr = 0.0
        smm0 = refmodel.smm(at(CPRS, k))
        dq = 0.0
        if a.delinq == "plain":
            dq = at(DELINQ, k) / 100.0
        elif a.delinq == "agg":
            dq = min(1.0, at(DELINQ, k) / 100.0 / (u_prev * (1.0 - mdr) / u0))
        collected = due = interest = 0.0
        for i, (net, _, _, n) in enumerate(pools):
            b = bals[i]
            r = (net + SERV) / 1200.0
            pay = refmodel.level_payment(b, r, n - k + 1)
            p = pay - b * r
            # A pool the unions leave out takes no aggregate rate.
            out = i not in members
            mdr_i = 0.0 if out and a.loss in ("vagg", "vorigagg", "vfwdagg") else mdr
            dq_i = 0.0 if out and a.delinq == "agg" else dq
            d = b * mdr_i
            f = min(p / b, 1.0)
            smm = min(smm0, 1.0 - mdr_i)
            if a.prepay == "vorigagg" and out:
                y = 0.0  # no union, no total repayment
            elif a.prepay == "vorigagg":
                y = (1.0 - mdr_i) * b * at(SMMS_ORIGAGG, k) / 100.0 / (u_prev / orig_sum)
                if y > b - p or mdr_i + y / (b - p) > 1.0:
                    raise SystemExit("scheduled principal would give way: not modelled")
            else:
                y = (b - p) * smm
            rec = d * (1.0 - SEVERITY / 100.0)
            bals[i] = b - p - y - (1.0 - f) * d
            # Delinquent scheduled principal and net interest are held one
            # month and collected the next.
            dp = (p - f * d) * dq_i
            dn = (b - d) * net / 1200.0 * dq_i
            sched = p - f * d - dp + held_p[i]
            due += sched + y
            collected += sched + y + rec
            interest += b * net / 1200.0 - dn + held_n[i]
            held_p[i], held_n[i] = dp, dn
        a_int, b_int = a_bal * CPN / 1200.0, b_bal * CPN / 1200.0
        a_prin = min(a_bal, due)
        b_prin = min(b_bal, due, collected + interest - a_int - b_int - a_prin)
        a_bal -= a_prin
        b_bal -= b_prin
        # What the bonds owe beyond the collateral left (the delinquent
        # principal held included) is written down, the subordinate class
        # first.
        wd = max(a_bal + b_bal - sum(bals) - sum(held_p), 0.0)
        b_wd = min(wd, b_bal)
        b_bal -= b_wd
        a_bal -= wd - b_wd
        print("month %d %.6f %.6f %.6f %.6f %.6f %.6f" % (k, a_prin, a_int, a_bal, b_prin, b_int, b_bal))


if __name__ == "__main__":
    main()
