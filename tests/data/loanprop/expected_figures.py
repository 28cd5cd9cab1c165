#!/usr/bin/env python3
"""Expected figures of the deal of a commercial loan and a plain pool (tests/data/loanprop/), computed independently.

Standard library only; no engine code. The engine's test
(tests/engine/symvalues/cmosymbl_loan_prop_test.cpp) holds these figures.

LOAN1: 7,654,321.09 at 6.0 net + 0.5 servicing = 6.5 gross over 360
months, loan data NOI 654,321.98 and RATING_SP "AA"; POOL2 has no loan
data. In every period of a run:
  #NOI  = 654,321.98 (LOAN1's income; POOL2 none)
  #DSCR = NOI / (12 x LOAN1's level scheduled payment)
  #RC   = the code of "AA" in SP's column of RATINGS.IDL = 3
          (and 3 + 7 = 10 when POOL2 is given the numeric rating 7)
"""

import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

B = 7654321.09
GROSS = 6.5
TERM = 360
NOI = 654321.98
RATINGS = {"AAA": 1, "AA+": 2, "AA": 3, "BBB-": 10}


def main():
    g = GROSS / 1200.0
    pmt = refmodel.level_payment(B, g, TERM)
    print("pmt", repr(pmt))
    print("NOI", NOI)
    print("DSCR", repr(NOI / (12.0 * pmt)))
    print("RC", RATINGS["AA"], RATINGS["AA"] + 7)


if __name__ == "__main__":
    main()
