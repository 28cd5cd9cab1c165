#!/usr/bin/env python3
"""Expected flows of the guaranteed, non-performing student-loan fixture deal
(tests/data/stlguar_split/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
test reads this script's output (figures.txt: --data).

The deal is the deal of tests/data/stlrec/ but for its guarantee, written
with two percentages, GUAR_PCT 97:40: the first number is the principal
guarantee, the second the interest guarantee. 97 % of the loan's principal
comes back from the guarantor, as there; the interest of a non-performing
loan is lost whatever its guarantee, so the 40 % enters no figure, and the
figures are those of tests/data/stlrec/ (GUAR_PCT 97, one number for
both): this script runs that deal's script, where the loan, its periods and
the formulas are set out.

Usage: expected_figures.py [--data]
"""

import os
import runpy

if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    runpy.run_path(os.path.join(here, "..", "stlrec", "expected_figures.py"), run_name="__main__")
