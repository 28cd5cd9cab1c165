#!/usr/bin/env python3
"""Expected update file of the cduw fixture (the thin deal TEST1 with an
identifier for tranche A only), written by the engine for its update month
2006 with the sections after the tranche factors standing empty.

The lines apply the file's format strings with Python's % operator (the
same conversions as C's printf) to the fixture's own values, read from
cdi/test1.cdi and cdu/2006/test1.cdu; nothing comes from the engine.

Usage: expected_lines.py            prints both files' text
       expected_lines.py --data     writes expected_plain.txt and
                                    expected_trunc.txt beside this script
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TODAY = 20261228           # the test's fixed clock
BLOCKS_BAL = 9500000.0     # what the tests' stand-in block section reports
COLLAT_BAL = 9500000.0     # and its collateral section


def fixture():
    cdi = open(os.path.join(HERE, "cdi", "test1.cdi")).read()
    cdu = open(os.path.join(HERE, "cdu", "2006", "test1.cdu")).read()
    size = float(re.search(r"DEAL SIZE: \$([0-9.]+)", cdi).group(1))
    tranches = re.findall(r'Tranche "(\w+)" SEQ\n\s+Block\s+\$\s*([0-9.]+) at ([0-9.]+)', cdi)
    ids = dict(re.findall(r"^ (\w+) (\w{9})$", cdi.split("! Tranche CUSIP")[1].split("!")[0], re.M))
    factors = dict((n, float(f)) for n, f in re.findall(r'Block \d+ "(\w+)"\n\s+([0-9.]+)', cdu))
    variance = float(re.search(r"CDU VARIANCE = ([0-9.]+)", cdu).group(1))
    asof = int(re.search(r"AS OF (\d{8})", cdu).group(1))
    return size, tranches, ids, factors, variance, asof


def expected(options):
    size, tranches, ids, factors, variance, asof = fixture()
    out = []
    out.append("! %s.CDU  Version %d " % ("TEST1", 8) + "\n")
    # version 8, no as-of payment date: the short form
    out.append("as of %ld %sGenerated on %ld\n!\n" % (asof, "NOT_INFO_ONLY ", TODAY))
    if options:
        out.append(("! %s\n!\n" if options == "FORECASTED_CDU NO_CHECK" else "!! %s\n!\n") % options)
    out.append("!  Deal size: %15.2f\n!\n" % size)
    lead = "!"  # the thin deal is not of an amount category
    deal_bal = 0.0
    lines = []
    for name, origbal, coupon in tranches:
        if name not in ids:
            continue
        f = factors[name]
        lines.append(" %-6s %9s %15.9f %s %15.12f" % (name, ids[name], float(coupon), "", f) + "\n")
        deal_bal += f * float(origbal)
    if lines:
        out.append("%c Tranche Factors:\n" % lead)
        out.append("! Name     CUSIP           Coupon         Factor\n")
        out.extend(lines)
    out.append("!\n!  Outstanding deal balance = $%.2f\n" % deal_bal)
    out.append("!\n!                 Deal        Blocks      Collateral\n")
    out.append("!  (in $):       %.0f    %.0f    %.0f\n" % (deal_bal, BLOCKS_BAL, COLLAT_BAL))
    out.append("!\n! CDU variance = $%.2f\n" % variance)
    return "".join(out)


CASES = {"expected_plain.txt": "", "expected_trunc.txt": "FACTOR_TRUNC_6"}

if __name__ == "__main__":
    if "--data" in sys.argv:
        for fname, opts in CASES.items():
            with open(os.path.join(HERE, fname), "w") as fp:
                fp.write(expected(opts))
    else:
        for fname, opts in CASES.items():
            sys.stdout.write("== %s\n%s" % (fname, expected(opts)))
