#!/usr/bin/env python3
"""Balance figures of the deal TEST1 in this folder, opened at its June 2020
update (mode 1, settlement 20200630) with no run.

Standard library only; no engine code. Not part of the build: the engine's
tests paste the numbers printed here.

The deal's figures, as its files state them:
- A: one block of 6,000,000 (principal share 1); update factor
  0.916666666666667, previous factor 0.95; shortfalls reported on its
  update line: INTEREST 1200, PRINCIPAL_LOSS 300, COUPONCAP 45,
  NSINT_SSRA 40, NSINT_LOSS 10; CAB_BASIS 5,800,000.
- B: one block of 4,000,000, reduced to 3,000,000 from the pay date
  20200525 (ORIGBAL_REDUCED_TO); update and previous factor 1.0; INTEREST
  shortfall 80; a FORMULA price/yield basis with ORIG_PY_BAL 2,000,000
  and 2,100,000 reported for it on the update's MISCVARS PY_BASIS line.

The rules:
- A factor balance is the block's original balance times its factor
  (previous or of the update), weighted by the principal share; no block
  is notional, so the notional forms are 0.
- A shortfall as reported, or as the run starts (before a run the start
  accumulation is the reported one), is the reported amount weighted by the
  share; the non-supported interest shortfalls reported are the NSINT_
  amounts summed, NSINT_SSRA alone for its own request.
- A CAB_BASIS stands for the price/yield basis whatever form is asked; a
  FORMULA basis is, before a run, the value the update reported, and its
  original is ORIG_PY_BAL.
- The factor recorded at the update is the tranche's balance over its
  original balance.
- The original balance at an update date counts each block with the
  original balance in force at the deal's pay date of that month (the 25th):
  B's reduction applies from 20200525 on. Without a date it is the block's
  own as the update in use (pay date 20200625) has it: for B the reduced
  one; the factor balances of B stand on it too.
"""

A_ORIG, A_FACTOR, A_PREV = 6000000.0, 0.916666666666667, 0.95
B_ORIG, B_REDUCED, B_REDUCED_FROM = 4000000.0, 3000000.0, 20200525
B_FACTOR = B_PREV = 1.0
PAY_DAY = 25
UPDATE = 20200601


def orig_at(date):
    """B's original balance at the deal pay date of the update date's month."""
    if date == 0:
        date = UPDATE
    paydate = date // 100 * 100 + PAY_DAY
    return B_REDUCED if paydate >= B_REDUCED_FROM else B_ORIG


rows = [
    ("16 PREV_FACTOR_BAL A", A_ORIG * A_PREV),
    ("17 FACTOR_BAL A", A_ORIG * A_FACTOR),
    ("16 PREV_FACTOR_BAL B", orig_at(0) * B_PREV),
    ("17 FACTOR_BAL B", orig_at(0) * B_FACTOR),
    ("18/19 notional A, B", 0.0),
    ("59 WRITEDOWN_ACCUM A v 2, 4", 300.0),
    ("97 INTSHORT_ACCUM A v 2, 4", 1200.0),
    ("97 INTSHORT_ACCUM B v 2, 4", 80.0),
    ("134 COUPONCAP_SHORT_ACCUM A v 2, 4", 45.0),
    ("134 COUPONCAP_SHORT_ACCUM B v 2, 4", 0.0),
    ("106 NSINT_SHORT_REPORTED A", 40.0 + 10.0),
    ("118 NSINT_SSRA_REPORTED A", 40.0),
    ("123 PY_BASIS A v 0, 1 (CAB_BASIS)", 5800000.0),
    ("123 PY_BASIS B v 0 (reported)", 2100000.0),
    ("123 PY_BASIS B v 1 (ORIG_PY_BAL)", 2000000.0),
    ("129 LATEST_CDU_FACTOR A", A_ORIG * A_FACTOR / A_ORIG),
    ("166 ORIG_BALANCE A", A_ORIG),
    ("166 ORIG_BALANCE B date 0", orig_at(0)),
    ("166 ORIG_BALANCE B date 20200401", orig_at(20200401)),
    ("166 ORIG_BALANCE B date 20200601", orig_at(20200601)),
]

if __name__ == "__main__":
    for name, value in rows:
        print("%-40s %.10f" % (name, value))
