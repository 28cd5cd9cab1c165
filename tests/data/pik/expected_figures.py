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

--rate-step S: the variant whose PIK rate is the formula
(2.125 + S x COLLATPER), the rate of pool period k being 2.125 + S x k
(the test writes it into the update file's PIK clause).

Usage: expected_figures.py [--rate-step S]
"""

import argparse
import calendar

NET = 5.375
PIK_RATE = 2.125
BAL = 10012345.67 * 0.95
PIK_START = 41250.37
REMTERM = 7
FIRST = 20200725
CPR = 6.0


def add_months(yyyymmdd, k):
    y, m, d = yyyymmdd // 10000, yyyymmdd // 100 % 100, yyyymmdd % 100
    m0 = y * 12 + (m - 1) + k
    return (m0 // 12) * 10000 + (m0 % 12 + 1) * 100 + d


def days_of_month_before(yyyymmdd):
    prev = add_months(yyyymmdd, -1)
    return calendar.monthrange(prev // 10000, prev // 100 % 100)[1]


def smm(cpr):
    return 1.0 - (1.0 - cpr / 100.0) ** (1.0 / 12.0)


def pool_run(rate_step=0.0):
    s = smm(CPR)
    bal, pik = BAL, PIK_START
    rows = []
    for k in range(1, REMTERM + 1):
        date = add_months(FIRST, k - 1)
        days = days_of_month_before(date)
        cash = bal * NET / 1200.0
        amt = bal * (PIK_RATE + rate_step * k) / 100.0 * days / 360.0
        prepaid = bal * s
        end = bal - prepaid + amt
        prin = prepaid
        if k == REMTERM:
            prin += end
            end = 0.0
        back = (pik + amt) * prin / (bal + amt)
        pik_end = pik + amt - back
        rows.append((k, date, days, bal, cash, prin, end, amt, back, pik_end))
        bal, pik = end, pik_end
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rate-step", type=float, default=0.0)
    a = ap.parse_args()
    print("# CPR %g%%, SMM %.12f" % (CPR, smm(CPR)))
    if a.rate_step:
        print("# PIK rate of period k: %g + %g k" % (PIK_RATE, a.rate_step))
    print("# pool: period date days start cash_interest principal end pik_amount pik_paid_back pik_balance")
    for k, date, days, start, cash, prin, end, amt, back, pik in pool_run(a.rate_step):
        print("pool %d %d %d %.10f %.10f %.10f %.10f %.10f %.10f %.10f" % (
            k, date, days, start, cash, prin, end, amt, back, pik))


if __name__ == "__main__":
    main()
