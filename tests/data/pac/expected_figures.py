#!/usr/bin/env python3
"""Effective collars of the PAC tranche of the PAC/support deal (tests/data/pac/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests paste the numbers.

The deal TEST1 is the thin deal of tests/data/thin/ run at issue (mode 0),
its tranches a PAC A of 4,549,000 and a support B of 5,451,000 at 5.5: one
level-pay pool POOL1 of 10,000,000 at 6.0 gross over 360 months,
settlement 20200130, first payment 20200225, payments on the 25th. Rules:

    subject to : AMORT_SCHED ( 1, "A" )
    pay : PRINCIPAL SEQUENTIAL ( "A" )
    pay : PRINCIPAL SEQUENTIAL ( "B" )     (the next rule)
    pay : PRINCIPAL SEQUENTIAL ( "A" )     (the last rule)

Schedule 1 (SHORTFALL ON): the value of a payment date is the value of the
first schedule date on or after it, 0 after the last. The values add up to
A's balance, so that A run to its schedule retires on 20271225. TEST2 asks
70,000 instead of 9,000 on 20200225 (A 4,610,000, B 5,390,000).

A trial at a speed runs the deal period by period and fails (the schedule
is missed) in the first period where
  - A is short of its schedule: required = carried shortfall + value,
    offered the period's principal P; with P < required the collar breaks
    when required - 0.5 > P and required - 5e-9 x A's original balance x k
    > P (k the period), while A still owes more than 0.01; or
  - A is paid ahead of it: the last rule, which no schedule limits, pays A
    more than 0.5 and more than A's balance x 5e-9 x k (B has retired).
Pool period k, B the start balance, r = gross/1200, n = 360:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); I = B r; P = payment - I;
  Y = (B - P) SMM; principal = P + Y, SMM = 1 - (1 - CPR)^(1/12).

A schedule missed by a shortfall in the first period calls the search off:
no collars. The search starts after one run at 0 % CPR; when that run
misses the schedule in its first period there are no collars either.

The collars search in CPR (start 12, bound M = 90, upper limit 100, grid
M/1000): the scan tries 12, 12 - 9, 12 + 9, 12 - 18, ... (speeds of 0 or
below skipped) until a trial meets the schedule. The lower collar is 0
when 0 meets it too, else a bisection on the grid between 0 and the found
speed; the upper collar is 9999999 when 100 meets it, else a bisection
between the found speed and 100. Bisection: a = round(low/d), b =
round(high/d); while a <= b: m = (a + b) // 2, trial at m d; lower collar:
a failure moves a to m + 1, a success b to m - 1, result (m + 1) d after a
failure, m d after a success; upper collar: a failure moves b to m - 1, a
success a to m + 1, result (m - 1) d after a failure, m d after a success.

Flows at a moving speed vector (--flows): the deal run at the CPR of
SPEEDS[k] in period k, 5 + 3.5 sin(0.9 k) + 0.02 k percent, so that A falls
short of its schedule in some months and catches up in others. Each
period the rule subject to the schedule may pay A at most the required
amount, the carried shortfall plus the schedule's value (SHORTFALL ON: a
shortfall, required - P when the principal P falls short, replaces the
carried one; a met schedule carries nothing); B takes what is left, and
once B is retired the last rule pays A the rest. Each tranche's interest
is its balance at the start of the period x 5.5/1200. Printed as
"speed k cpr" and "flow <tranche> k date interest principal balance"
lines (tests/data/pac/figures_vector.txt is the output of --flows).

Usage: expected_figures.py [--deal TEST1|TEST2] [--trials] [--flows]
"""

import argparse
import math
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402

GROSS = 6.0
POOL = 10000000.0
TERM = 360
FIRST = 20200225
DEALS = {"TEST1": (4549000.0, 5451000.0, 9000.0), "TEST2": (4610000.0, 5390000.0, 70000.0)}
A_BAL, B_BAL, FIRST_VALUE = DEALS["TEST1"]
SCHEDULE = [(20200225, FIRST_VALUE), (20201225, 70000.0), (20211225, 65000.0), (20221225, 60000.0),
            (20231225, 55000.0), (20241225, 50000.0), (20251225, 40000.0), (20261225, 30000.0),
            (20271225, 20000.0)]
NONE = 9999999.0


def sched_value(date):
    for d, v in SCHEDULE:
        if d >= date:
            return v
    return 0.0


def meets(cpr):
    """(True, 0) when a run at the CPR pays A to its schedule in every
    period, else (False, k) with k the period that missed it, -k when A was
    short of its schedule."""
    smm = refmodel.smm(cpr)
    r = GROSS / 1200.0
    bal = POOL
    a, b = A_BAL, B_BAL
    short = 0.0
    k = 0
    while bal > 0.005 and k < TERM:
        k += 1
        date = add_months(FIRST, k - 1)
        pay = refmodel.level_payment(bal, r, TERM - k + 1)
        p = pay - bal * r
        prin = p + (bal - p) * smm
        bal -= prin
        required = short + sched_value(date)
        if prin < required:
            if a > 0.01 and required - 0.5 > prin and required - 5e-9 * A_BAL * k > prin:
                return False, -k
            short = required - prin
        else:
            short = 0.0
        pa = min(min(prin, required), a)
        a -= pa
        pb = min(prin - pa, b)
        b -= pb
        extra = min(prin - pa - pb, a)
        if extra > 0.5 and extra > a * 5e-9 * k:
            return False, k
        a -= extra
    return True, 0


SPEEDS = [0.0] + [5.0 + 3.5 * math.sin(0.9 * k) + 0.02 * k for k in range(1, TERM + 1)]
TRANCHE_CPN = 5.5


def vector_flows():
    """Per period k (from 1): (date, cpr, (interest, principal, balance) of
    A, the same of B), at the CPR of SPEEDS[k]."""
    r = GROSS / 1200.0
    bal = POOL
    a, b = A_BAL, B_BAL
    short = 0.0
    rows = []
    k = 0
    while bal > 0.005 and k < TERM:
        k += 1
        date = add_months(FIRST, k - 1)
        smm = refmodel.smm(SPEEDS[k])
        ia, ib = a * TRANCHE_CPN / 1200.0, b * TRANCHE_CPN / 1200.0
        pay = refmodel.level_payment(bal, r, TERM - k + 1)
        p = pay - bal * r
        prin = p + (bal - p) * smm
        bal -= prin
        required = short + sched_value(date)
        if prin < required:
            short = required - prin
            limit = prin
        else:
            short = 0.0
            limit = required
        pa = min(limit, a)
        pb = min(prin - pa, b)
        extra = min(prin - pa - pb, a - pa)
        pa += extra
        a -= pa
        b -= pb
        rows.append((date, SPEEDS[k], (ia, pa, a), (ib, pb, b)))
    return rows


def bsearch(low, high, d, lower, trial):
    a, b = int(low / d + 0.5), int(high / d + 0.5)
    m, ok = 0, False
    while a <= b:
        m = (a + b) // 2
        ok = trial(m * d)
        if lower:
            a, b = (a, m - 1) if ok else (m + 1, b)
        else:
            a, b = (m + 1, b) if ok else (a, m - 1)
    if ok:
        return m * d
    return (m + 1) * d if lower else (m - 1) * d


def collars(trial, aborted):
    if aborted():
        return NONE, NONE
    s0, M, H = 12.0, 90.0, 100.0
    s, n, sign, resets = s0, 0, 1, 0
    while True:
        while s >= M:
            resets += 1
            if resets > 9:
                return NONE, NONE
            n, sign, s0 = 0, 1, s0 + M / 100.0
            s = s0
        if s > 0 and trial(s):
            low = 0.0 if trial(0.0) else bsearch(0.0, s, M / 1000.0, True, trial)
            high = NONE if trial(H) else bsearch(s, H, M / 1000.0, False, trial)
            return low, high
        if s > 0 and aborted():
            return NONE, NONE
        n += 1
        sign = -sign
        s += n * (M / 10.0) * sign


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--deal", default="TEST1", choices=sorted(DEALS), help="the deal (TEST1)")
    ap.add_argument("--trials", action="store_true", help="print every trial speed and its verdict")
    ap.add_argument("--flows", action="store_true", help="the flows at the moving speed vector")
    a = ap.parse_args()
    global A_BAL, B_BAL, SCHEDULE
    A_BAL, B_BAL, first = DEALS[a.deal]
    SCHEDULE = [(SCHEDULE[0][0], first)] + SCHEDULE[1:]
    if a.flows:
        rows = vector_flows()
        print("# %s at the moving speed vector 5 + 3.5 sin(0.9 k) + 0.02 k %% CPR" % a.deal)
        for k, (_, cpr, _, _) in enumerate(rows, 1):
            print("speed %d %.17g" % (k, cpr))
        for i, name in ((2, "A"), (3, "B")):
            for k, row in enumerate(rows, 1):
                print("flow %s %d %d %.10f %.10f %.10f" % ((name, k, row[0]) + row[i]))
        return
    seen = []
    abort = [False]

    def trial(cpr):
        ok, k = meets(cpr)
        seen.append((cpr, ok))
        if k == -1:
            abort[0] = True
        return ok

    trial(0.0)  # the run before the search
    low, high = collars(trial, lambda: abort[0])
    if a.trials:
        for cpr, ok in seen:
            print("trial %.17g %s" % (cpr, "meets" if ok else "fails"))
    print("%s collars A %.17g %.17g" % (a.deal, low, high))


if __name__ == "__main__":
    main()
