#!/usr/bin/env python3
"""Figures of the tree of tests/data/linkpik, by hand (standard library only).

LINKPIK's one pool holds 1,250,000 of PIKCHILD's tranche B (4,000,000
original), whose class earns interest on its interest shortfalls
AS_BALANCE: it pays in kind. Both deals are read at their January 2020
update, where B stands at factor 1.0030208325 with 12,083.33 paid in kind.

The pool's balance is its face times B's factor; it starts with its share
(face / B's original balance) of the amount paid in kind. A credit-default
swap on the pool (REF_PCT 100) covers the pool's balance less that share.
"""
b_orig = 4000000.0
b_factor = 1.0030208325
paid_in_kind = 12083.33
face = 1250000.0

share = face / b_orig
pool_bal = face * b_factor
pool_pik = paid_in_kind * share
covered = (pool_bal - pool_pik) * 100.0 / 100.0

print("pool balance         %.6f" % pool_bal)   # 1253776.040625
print("pool paid in kind    %.6f" % pool_pik)   # 3776.040625
print("swap covers          %.6f" % covered)    # 1250000.000000
