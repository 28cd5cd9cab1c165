#!/usr/bin/env python3
"""Expected figures of the thin deal with an IRR account on a quarterly
tranche (TEST1 of tests/data/thinirrq/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read the numbers printed here (figures_cpr6.txt).

The deal is the one of tests/data/thinipw/ without INTPAY_WHEN: A
6,000,000 at 5.5 paying monthly, B 4,000,000 at 0 paying quarterly from
20200325 (FREQ Q), under ENFORCE NON_MONTHLY with the principal to B first:
in B's pay months the period's principal goes to B, in the other months
to A. An IRR account "I1" of 500,000 on B at 5 % follows B's calendar: in
each of B's pay months it first accretes simple interest at 5 % on its
balance over B's accrual days (30/360, DATED 20200101, DELAY 24: the
accrual runs from the 1st of the month of B's last pay, or from DATED, to
the 1st of the pay month), then takes what B is paid (interest +
principal), at most its balance. Its tranche shows that interest and the
rest of what it took as principal. In the months B does not pay the
account neither accretes nor is paid, and shows nothing paid. Its interest
is no cash of the deal: A's figures are those of the deal without it.

Account period k, b the start balance, c_k B's cash of the period, in B's
pay months:
  i = b 0.05 days / 360; b = b + i; paid = min(b, c_k);
  interest = i; principal = paid - i; b' = b - paid.

Lines: "flow <tranche> <period> <date> <interest> <principal> <balance>"
for A, B and I1 until the account is paid off.

Usage: expected_figures.py [--cpr PCT]
"""

import argparse
import importlib.util
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from refmodel import days_30_360_both_capped as days360  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
IRR_BALANCE = 500000.0
IRR_RATE = 5.0
DATED = 20200101


def quarterly_deal():
    """The thinipw deal's own figures, B's INTPAY_WHEN months taken out."""
    spec = importlib.util.spec_from_file_location("thinipw", os.path.join(HERE, "..", "thinipw", "expected_figures.py"))
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    mod.INTPAY_WHEN = ()
    return mod


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    a = ap.parse_args()
    smm, rows = quarterly_deal().run(a.cpr)
    print("# IRR account I1 on B, balance %.2f at %g%%, CPR %.6g%%, SMM %.9f" % (IRR_BALANCE, IRR_RATE, a.cpr, smm))
    b = IRR_BALANCE
    start = DATED
    for k, date, pays, fa, fb in rows:
        i = paid = 0.0
        if pays:
            end = date // 100 * 100 + 1
            i = b * IRR_RATE / 100.0 * days360(start, end) / 360.0
            start = end
            b += i
            paid = min(b, fb[0] + fb[1])
            b -= paid
        if b < 0.0005:
            b = 0.0
        print("flow A %d %d %.10f %.10f %.10f" % ((k, date) + fa))
        print("flow B %d %d %.10f %.10f %.10f" % ((k, date) + fb))
        print("flow I1 %d %d %.10f %.10f %.10f" % (k, date, i, paid - i, b))
        if b == 0.0:
            break


if __name__ == "__main__":
    main()
