#!/usr/bin/env python3
"""Expected delinquent balances of the whole-loan fixture deal DQCURVE
(tests/data/dqcurve/) under a delinquency curve given by the run, computed
independently.

Standard library only; no engine code. Not part of the build: the engine's
test reads this script's output (figures_cpr6.txt) as data.

The deal: a whole-loan deal (losses go to its classes) of two groups, each
of one level-pay loan, settled at issue (20200130):
  group 1: LOAN1 1,234,567 at 5.375 net + 0.5 servicing (5.875 gross),
           28 months left;
  group 2: LOAN2 2,876,544 at 6.125 net + 0.5 servicing (6.625 gross),
           33 months left.
Group 0 holds no loan: it collects groups 1 and 2.
From the update of June 2020 (cdu/2006, settlement 20200630, first
payment 20200725) the loans are LOAN1 at factor 0.8276543219 with 23
months left and LOAN2 at factor 0.8512345678 with 28 months left (balance
= factor x original balance); the curve's entry k then serves the k-th
period of that run.

The run: 6 CPR, no defaults, and a delinquency curve d_k (percent of the
loan's balance, k = 1 .. 33, one entry a period, moving every period; the
curve is RATES below). A loan's delinquent balance of period k is its
balance at the end of the period times d_k / 100.

Loan period k, B the start balance, r = gross/1200, n the remaining term:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); P = payment - B r;
  Y = (B - P) SMM, SMM = 1 - (1 - 0.06)^(1/12); B' = B - P - Y (0 at k = n).

Output lines: "rate k d_k" and "delinq S g k amount" (S = issue or update,
g = 0, 1, 2).

Usage: expected_figures.py > figures_cpr6.txt
"""

import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

RUNS = {
    "issue": [(1, 1234567.0, 5.875, 28), (2, 2876544.0, 6.625, 33)],
    "update": [(1, 1234567.0 * 0.8276543219, 5.875, 23), (2, 2876544.0 * 0.8512345678, 6.625, 28)],
}
CPR = 6.0
NPER = 33
# one entry a period: a rise, a fall and a jump, then a slow climb
RATES = [1.5, 2.25, 3.1, 0.8, 4.4, 2.0, 2.7, 5.25, 3.35, 1.15,
         2.6, 3.05, 0.45, 1.9, 2.35, 4.8, 3.6, 2.15, 1.05, 3.95,
         2.5, 1.7, 4.1, 0.95, 2.85, 3.3, 1.45, 4.65, 2.05, 3.75,
         1.25, 2.95, 3.5]


def end_balances(bal, gross, n, smm):
    r = gross / 1200.0
    out = []
    for k in range(1, n + 1):
        p, y = refmodel.level_pay_month(bal, r, n - k + 1, smm)
        bal = 0.0 if k == n else bal - p - y
        out.append(bal)
    return out


def main():
    assert len(RATES) == NPER
    smm = refmodel.smm(CPR)
    for k in range(NPER):
        print(f"rate {k + 1} {RATES[k]:.4f}")
    for run, loans in RUNS.items():
        delinq = {0: [0.0] * NPER}
        for g, bal, gross, n in loans:
            ends = end_balances(bal, gross, n, smm) + [0.0] * (NPER - n)
            delinq[g] = [ends[k] * RATES[k] / 100.0 for k in range(NPER)]
            delinq[0] = [a + b for a, b in zip(delinq[0], delinq[g])]
        for g in (0, 1, 2):
            for k in range(NPER):
                print(f"delinq {run} {g} {k + 1} {delinq[g][k]:.6f}")


if __name__ == "__main__":
    main()
