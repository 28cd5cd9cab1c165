#!/usr/bin/env python3
"""Expected figures of the PIK fixture deal (TEST1 whose pool pays part of its interest in kind), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
test reads figures_cpr6.txt, which is this script's output.

The deal is the thin deal of tests/data/thin/ (tranches A 5,500,000 and
B 4,000,000 left in the update month, paid sequentially) whose one pool
is, from the update file of 2006,

    M POOL1 FNMA 00 5.375 0.95 10012345.67 0.5 0.5 7 7 360 AMORT NONE
      PIK ( 2.125 DAYCOUNT ACTUAL360 NONE STARTBAL 41250.37 )

an interest-only loan of 10,012,345.67 x 0.95 = 9,511,728.3865 with 7
months left, paying 5.375 net in cash and 2.125 more in kind, 41,250.37
of its balance being interest paid in kind before. Run at CPR 6 from the
update month (mode 1); the collateral pays on the 25th from 20200725.

Pool period k, B the start balance, K the PIK balance at the start:
  cash (net) interest = B x 5.375 / 1200;
  PIK amount A = B x 2.125 / 100 x d_k / 360, d_k the actual days of the
    calendar month before the month of payment k (the loan's pay day is
    the 1st, so its accrual ends on the 1st of the payment month);
  prepaid Y = B x SMM, SMM = 1 - 0.94^(1/12); no scheduled principal
    before maturity; A is capitalised: B' = B - Y + A;
  at maturity (k = 7) the whole balance B - Y + A is paid too.
  Principal paid Pr = Y (+ B - Y + A at maturity).
  The PIK balance leaves with the principal in the share it has of the
  balance before principal: PIK paid back = (K + A) x Pr / (B + A),
  K' = K + A - PIK paid back.

--cdr C --severity S --lag L: the variant run as a whole-loan deal
(ASSET_TYPE WL, the pool a WL line, A FIX_SEN and B FIX_JUN) with
defaults at a constant C CDR, S % of each default lost when it is
liquidated L months later. Pool period k, MDR = 1 - (1 - C/100)^(1/12),
no defaults in a month whose liquidation would fall after the loan's last
month (k + L > 7):
  D = B x MDR the loans defaulting at the start of the month; they pay no
    interest and accrue nothing in kind;
  cash interest = (B - D) x 5.375 / 1200; A = (B - D) x rate / 100 x d_k / 360;
  Y = B x SMM; performing B' = B - Y - D + A (at maturity paid whole);
  the defaults of month k - L are liquidated: Z, recovered Rv = Z (1 - S/100),
    their cash interest of the month they defaulted and of each month they
    waited, Z x 5.375 / 1200 x (L + 1), paid with the liquidation;
  principal paid Pr = Y + Rv (+ the performing balance at maturity);
  the balance is B' plus the defaults still waiting.
  PIK: the performing PIK balance K + A leaves in the shares of the
    balance B + A: paid back (K + A) (Pr - Rv) / (B + A), defaulted
    (K + A) D / (B + A) (at maturity everything not defaulted is paid
    back); the defaulted PIK balance Kd (with the month's defaulted part)
    leaves with the liquidations in the share of the waiting defaults
    liquidated: Kd' = (Kd + defaulted) x (W - Z) / W, W the defaults
    waiting with the month's new ones. The reported PIK balance is K' + Kd'.
  With defaults the lines are "pool k date days start cash_interest
  principal end pik_amount pik_paid_back pik_balance pik_defaulted
  liquidated recovered", each followed by "loss k new_defaults
  performing": the month's defaults D and the performing balance B'
  (the balance without the defaults waiting for their liquidation).

--rate-step S: the variant whose PIK rate is the formula
(2.125 + S x COLLATPER), the rate of pool period k being 2.125 + S x k
(the test writes it into the update file's PIK clause).

Usage: expected_figures.py [--rate-step S] [--cdr C --severity S --lag L]
"""

import argparse
import calendar
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months, smm  # noqa: E402

NET = 5.375
PIK_RATE = 2.125
BAL = 10012345.67 * 0.95
PIK_START = 41250.37
REMTERM = 7
FIRST = 20200725
CPR = 6.0


def days_of_month_before(yyyymmdd):
    prev = add_months(yyyymmdd, -1)
    return calendar.monthrange(prev // 10000, prev // 100 % 100)[1]


def pool_run(rate_step=0.0, cdr=0.0, sev=0.0, lag=0):
    s = smm(CPR)
    mdr = refmodel.mdr(cdr)
    bal, pik, pik_def = BAL, PIK_START, 0.0
    defaults = {}  # month -> defaults waiting for their liquidation
    rows = []
    for k in range(1, REMTERM + 1):
        date = add_months(FIRST, k - 1)
        days = days_of_month_before(date)
        d = bal * mdr if k + lag <= REMTERM else 0.0
        cash = (bal - d) * NET / 1200.0
        amt = (bal - d) * (PIK_RATE + rate_step * k) / 100.0 * days / 360.0
        prepaid = bal * s
        end = bal - prepaid - d + amt
        liq = defaults.pop(k - lag, 0.0) if cdr else 0.0
        rec = liq * (1.0 - sev / 100.0)
        cash += liq * NET / 1200.0 * (lag + 1)
        perf_prin = prepaid
        if k == REMTERM:
            perf_prin += end
            end = 0.0
        waiting = sum(defaults.values()) + liq + d
        if d > 0.0:
            defaults[k] = d
        base = bal + amt
        back = (pik + amt) * perf_prin / base
        to_def = (pik + amt) * d / base
        if end == 0.0:
            back = pik + amt - to_def
        pik_left = pik + amt - back - to_def
        pik_def = (pik_def + to_def) * ((waiting - liq) / waiting if waiting > 0.0 else 0.0)
        rows.append((k, date, days, bal, cash, perf_prin + rec, end + sum(defaults.values()), amt, back,
                     pik_left + pik_def, pik_def, liq, rec, d, end))
        bal, pik = end, pik_left
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rate-step", type=float, default=0.0)
    ap.add_argument("--cdr", type=float, default=0.0)
    ap.add_argument("--severity", type=float, default=0.0)
    ap.add_argument("--lag", type=int, default=0)
    a = ap.parse_args()
    print("# CPR %g%%, SMM %.12f" % (CPR, smm(CPR)))
    if a.rate_step:
        print("# PIK rate of period k: %g + %g k" % (PIK_RATE, a.rate_step))
    if a.cdr:
        print("# CDR %g%%, severity %g%%, liquidation lag %d" % (a.cdr, a.severity, a.lag))
        print("# pool: period date days start cash_interest principal end pik_amount pik_paid_back pik_balance"
              " pik_defaulted liquidated recovered")
        for row in pool_run(a.rate_step, a.cdr, a.severity, a.lag):
            print("pool %d %d %d" % row[:3] + "".join(" %.10f" % x for x in row[3:13]))
            print("loss %d %.10f %.10f" % (row[0], row[13], row[14]))
        return
    print("# pool: period date days start cash_interest principal end pik_amount pik_paid_back pik_balance")
    for row in pool_run(a.rate_step):
        print("pool %d %d %d" % row[:3] + "".join(" %.10f" % x for x in row[3:10]))


if __name__ == "__main__":
    main()
