#!/usr/bin/env python3
"""Expected figures of the host-set termination fixture (tests/data/terminate/),
computed independently of the engine.

The deal is the thin deal (tests/data/thin/) without a termination date of
its own; the host sets DEAL_TERMINATE_DATE through the additional-information
request (code 99) to 20250625, the pay date of run period 60 (mode 1, first
payment 20200725). The collateral balance left after period 60's scheduled
principal and prepayment is redeemed at par (price 1) and paid as principal
of that period: A until it is retired, then B.

The formulas are those of the termination fixture (tests/data/term/expected.py,
itself the thin script's with the redemption), run with the termination in
period 60.

Usage: expected_figures.py [--cpr PCT] [--yield PCT]
figures_cpr6_mode1.txt is this script's output with no options.
"""

import importlib.util
import os


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "term", "expected.py")
    spec = importlib.util.spec_from_file_location("term_figures", path)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    mod.TERM_PERIOD = 60
    mod.main()


if __name__ == "__main__":
    main()
