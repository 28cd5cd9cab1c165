#!/usr/bin/env python3
"""Expected figures of the note-group fixture deal (tests/data/thinpnote/),
computed independently.

Standard library only; no engine code. Not part of the build: the engine's
test reads this script's output (figures.txt).

The deal (a WHOLE_LOAN deal: subset groups need one) has tranches A
6,000,000 and B 4,000,000, paid principal sequentially from one level-pay
pool POOL1 of 10,000,000 at 6.0 gross / 0.5 servicing (5.5 net) over 360
months, in group 1, run at issue (settlement 20200130, first payment
20200225) at 6 CPR. The pool's loan carries a note N1 of 6,000,000 tied to
tranche A, and the group "PN" holds the note: once the run links its notes,
each period the group's flows are tranche A's of that period and its
opening balance A's original balance.

Pool period k (1-based), B the start balance, r = 6/1200, n = 360:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); P = payment - B r;
  SMM = 1 - (1 - 0.06)^(1/12); Y = (B - P) SMM; B' = B - P - Y.
Tranche A, a the start balance: principal = min(P + Y, a); a' = a - that.
The group PN: principal and balance of period k are A's; its balance
before period 1 is 6,000,000.

Output lines: "flow A k pay_date 0 principal end_balance" (the interest
column is not computed here: the test compares the group's interest with
A's stored interest); pay dates on the 25th from 20200225.
"""

import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402

GROSS, N = 6.0, 360
POOL, A0 = 10000000.0, 6000000.0
CPR = 6.0
FIRST = 20200225


def main():
    r = GROSS / 1200.0
    smm = refmodel.smm(CPR)
    bal, a = POOL, A0
    for k in range(1, N + 1):
        p, y = refmodel.level_pay_month(bal, r, N - k + 1, smm)
        bal = 0.0 if k == N else bal - p - y
        pa = min(p + y, a)
        a -= pa
        if a < 1e-6:
            a = 0.0
        print("flow A %d %d %.10f %.10f %.10f" % (k, add_months(FIRST, k - 1), 0.0, pa, a))


if __name__ == "__main__":
    main()
