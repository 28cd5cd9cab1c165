#!/usr/bin/env python3
"""Expected bond-value factors of tests/data/bval_fhlmc, computed independently.

Standard library only; no engine code. The deal is tests/data/bval with its
one pool an FHLMC pool and FHLMC on its first line (FHLMC pool kind 1, the
non-Gold kind, whose principal is guaranteed only in the end). The pool pays
6.0 gross (0.5 servicing, 5.5 net) level-pay over 360 months from the
deal's first period; on a start balance of 1, month k schedules principal
P_k and pays net interest N_k = B_{k-1} 5.5 / 1200.

The valuation receives each month's scheduled principal 12 months late:
month p brings N_p (p <= 360), P_{p-12} (13 <= p <= 372) and the net
coupon on the principal still owed at the end of month p - 1,
O_{p-1} 5.5 / 1200, O_q = P_{q-11} + ... + P_q (terms of months 1..360
only). The factor of period s is the present value at s of the cash of
months s + 1 .. 372 over the scheduled balance B_s:

  monthly at y:      sum_{p > s} cash_p / (1 + y/1200)^(p - s) / B_s
  by quarters at y:  the cash of months t+1..t+3 counted at the end of the
                     quarter t+3, discounted 1 / (1 + y/400) a quarter,
                     t = 0, 3, 6, ...; periods t+1 and t+2 take t's factor.

Periods 0 to 359 are kept (monthly), 0 to 357 by quarters.

Usage: expected_figures.py  (prints the factors)
"""

GROSS = 6.0
NET = 5.5
TERM = 360
DEFER = 12


def schedule():
    b = [1.0]
    prin = [0.0]
    inte = [0.0]
    r = GROSS / 1200.0
    pmt = r / (1.0 - (1.0 + r) ** -TERM)
    for _ in range(TERM):
        i = b[-1] * r
        prin.append(pmt - i)
        inte.append(b[-1] * NET / 1200.0)
        b.append(b[-1] - (pmt - i))
    return b, prin, inte


def deferred_cash():
    b, prin, inte = schedule()
    last = TERM + DEFER
    cash = [0.0] * (last + 1)
    for p in range(1, last + 1):
        owed = sum(prin[j] for j in range(max(1, p - DEFER), min(p - 1, TERM) + 1))
        c = owed * NET / 1200.0
        if p <= TERM:
            c += inte[p]
        if 1 <= p - DEFER <= TERM:
            c += prin[p - DEFER]
        cash[p] = c
    return b, cash


def monthly(y, s):
    b, cash = deferred_cash()
    v = sum(cash[p] / (1.0 + y / 1200.0) ** (p - s) for p in range(s + 1, len(cash)))
    return v / b[s]


def quarterly(y, s):
    b, cash = deferred_cash()
    t = s - s % 3
    v, q = 0.0, 0
    for start in range(t, len(cash) - 1, 3):
        q += 1
        k = sum(cash[start + j] for j in range(1, 4) if start + j < len(cash))
        v += k / (1.0 + y / 400.0) ** q
    return v / b[t]


if __name__ == "__main__":
    for s in (0, 1, 120, 359):
        print("monthly 5.5 period %d %.10f" % (s, monthly(5.5, s)))
    for s in (0, 120, 121, 357):
        print("quarterly 7.0 period %d %.10f" % (s, quarterly(7.0, s)))
