#!/usr/bin/env python3
"""Expected flows of the calculator-block tests in tests/engine/calc/cmbs_setup_test.cpp.

Standard formulas only; no engine code.

QUARTERLY: a loan of 100,000 at 6.0 gross (0.5 servicing, 5.5 net) over 360
months, new, paying a constant 4,000 every third month (payment type 15),
its next payment three months away, nobody prepaying or defaulting. The
balance only changes at a payment, so each quarter's gross interest is
three months' simple interest on the balance: X = 3 B 6 / 1200. The
payment pays X and the rest as principal, P = 4000 - X, and the last
payment only what is left: P = min(4000 - X, B). In the two months
between payments nothing is paid; the payment month reports the quarter's
net interest 3 B 5.5 / 1200 and servicing 3 B 0.5 / 1200.

FORBORNE: the same loan paying monthly, a level payment over 360 months,
1,000 of it forborne at the start and held outside the performing balance
(the second forborne part): the performing balance is 99,000 and its
payment that of 99,000. In month 2 a further 500 is forborne out of the
balance after that month's scheduled principal (the payment follows the
balance left from month 3 on). Everybody prepays 1 % a month, the
forborne amounts with them: 1 % of what is forborne in the month (the
500 included) is prepaid, recovered in full and counted as principal,
recovery and liquidated principal alike. At month 360 what is still
forborne falls due with the loan. The balance reported is the performing
balance plus what is forborne.

Usage: expected.py  (prints payment month, principal, net interest,
servicing and balance after the payment, two places; then the FORBORNE
rows of months 1, 2, 3 and 360: month, principal, recovery, forborne
balance, balance)
"""

BAL = 100000.0
GROSS, SERV = 6.0, 0.5
PMT = 4000.0


def quarterly():
    rows = []
    b, month = BAL, 0
    while b > 0:
        month += 3
        x = 3 * b * GROSS / 1200
        p = min(PMT - x, b)
        rows.append((month, p, 3 * b * (GROSS - SERV) / 1200, 3 * b * SERV / 1200, b - p))
        b -= p
    return rows


def level_payment(b, r, n):
    return b * r / (1 - (1 + r) ** -n)


def forborne():
    r, s, term = GROSS / 1200, 0.01, 360
    perf, forb = BAL - 1000.0, 1000.0
    pmt = level_payment(BAL, r, term) * (1 - 1000.0 / BAL)
    scale = 1.0
    rows = {}
    for p in range(1, term + 1):
        pmt *= scale
        scale = 1.0
        interest = perf * r
        sched = pmt - interest if p < term else perf
        b1 = perf - sched
        if p == 2:
            # 500 forborne: the balance after scheduled principal pays on
            # what is left.
            b1 -= 500.0
            forb += 500.0
            scale = 1 - 500.0 / (b1 + 500.0)
        prepaid = b1 * s
        fprepaid = forb * s
        forb -= fprepaid
        recovered = fprepaid
        if p == term:
            recovered += forb
            forb = 0.0
        perf = b1 - prepaid
        pmt *= 1 - s
        rows[p] = (sched + prepaid + recovered, recovered, forb, perf + forb)
    return rows


if __name__ == "__main__":
    for m, p, n, s, b in quarterly():
        print(f"{m:4d} {p:12.2f} {n:10.2f} {s:8.2f} {b:12.2f}")
    rows = forborne()
    for p in (1, 2, 3, 360):
        print(p, " ".join(f"{x:.6f}" for x in rows[p]))
