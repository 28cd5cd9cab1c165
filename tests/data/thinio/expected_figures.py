#!/usr/bin/env python3
"""Expected figures of the interest-only fixture deal (TEST1 of thinio).

Computed independently with standard formulas; no engine code. Not part of
the build: the engine's test reads this script's --data output
(figures_cpr6.txt).

The deal is the thin deal from its update month: one level-pay pool POOL1
at 6.0 gross / 0.5 servicing with 9,500,000 and 355 months left, tranches
A (5,500,000 of 6,000,000 left, coupon 5.0) and B (4,000,000, coupon 5.5)
paid sequentially, and X, an interest-only tranche NOTIONAL WITH TRANCHE A
at 0.5 on an original notional of 6,000,000. Settlement 20200630, first
payment 20200725, 30/360.

Pool period k, B the start balance, r = gross/1200, n the remaining term:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); P = payment - B r;
  Y = (B - P) SMM; B' = B - P - Y; SMM = 1 - (1 - CPR)^(1/12).
Tranche k: interest = start balance x coupon / 1200; P + Y to A until A is
retired, then to B. X's notional is A's balance x 6,000,000 / 6,000,000:
its interest is A's start balance x 0.5 / 1200, its balance after the
period A's end balance, its principal 0.

Usage: expected_figures.py [--cpr PCT] [--data]

figures_cpr6.txt is the output with --data; figures_cpr5956.txt with
--cpr 5.956 --data (A starts its last period, 130, with 1.96 left: X's
last interest is 0.0008).
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402

GROSS = 6.0
POOL, TERM, FIRST = 9500000.0, 355, 20200725
A_ORIG, A_CUR, A_CPN = 6000000.0, 5500000.0, 5.0
B_CUR, B_CPN = 4000000.0, 5.5
X_ORIG, X_CPN = 6000000.0, 0.5


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--data", action="store_true", help="print every tranche flow to 10 decimals")
    a = ap.parse_args()
    smm = refmodel.smm(a.cpr)
    r = GROSS / 1200.0
    bal, ab, bb = POOL, A_CUR, B_CUR
    flows = {"A": [], "B": [], "X": []}
    for k in range(1, TERM + 1):
        left = TERM - k + 1
        p, y = refmodel.level_pay_month(bal, r, left, smm)
        end = 0.0 if k == TERM else bal - p - y
        avail = p + y
        ai, bi = ab * A_CPN / 1200.0, bb * B_CPN / 1200.0
        ap_ = min(ab, avail)
        avail -= ap_
        bp = min(bb, avail)
        xi = ab * (X_ORIG / A_ORIG) * X_CPN / 1200.0
        flows["A"].append((ai, ap_, ab - ap_))
        flows["B"].append((bi, bp, bb - bp))
        flows["X"].append((xi, 0.0, (ab - ap_) * X_ORIG / A_ORIG))
        ab, bb, bal = ab - ap_, bb - bp, end
    print("# CPR %.6g%%, SMM %.9f" % (a.cpr, smm))
    print("# period 1: A %.2f  B %.2f  X %.2f" % (flows["A"][0][0], flows["B"][0][0], flows["X"][0][0]))
    for name in ("A", "B", "X"):
        print("%s_interest %.2f" % (name, sum(f[0] for f in flows[name])))
        print("%s_principal %.2f" % (name, sum(f[1] for f in flows[name])))
    if a.data:
        for name in ("A", "B", "X"):
            for k, (i, p, e) in enumerate(flows[name], 1):
                print("flow %s %d %d %.10f %.10f %.10f" % (name, k, add_months(FIRST, k - 1), i, p, e))


if __name__ == "__main__":
    main()
