#!/usr/bin/env python3
"""Expected figures of the thin deal TEST1 after the host changed POOL1's
gross rate to 7.0 (SET_PI_GROSSRATE): the pool pays level at 7.0 gross,
0.5 servicing, 6.5 net. The deal is the thin deal with its tranches at
6.5, so that they take the pool's whole net interest; everything else as
in tests/data/thin.

Standard formulas only (those of tests/data/thin/expected_figures.py, which
this script runs with the gross rate replaced); no engine code. The data
file figures_cpr6_mode1.txt is this script's output with --data.

Usage: expected_figures.py [--cpr PCT] [--mode 0|1] [--yield PCT] [--data]
"""

import importlib.util
import os

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("thin_figures", os.path.join(HERE, "..", "thin", "expected_figures.py"))
thin = importlib.util.module_from_spec(spec)
spec.loader.exec_module(thin)
thin.GROSS = 7.0
thin.TRANCHE_CPN = 6.5

if __name__ == "__main__":
    thin.main()
