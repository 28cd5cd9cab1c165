#!/usr/bin/env python3
"""Expected block, credit, expense, IRR, hedge and redemption lines of an
update file written for the thin deal TEST1 (tests/data/thin/) in its
update month 2006, and the distribution tables of that deal before any run.

The lines apply the update file's format strings with Python's % operator
(the same conversions as C's printf) to the fixture's own values, read from
thin/cdi/test1.cdi and thin/cdu/2006/test1.cdu; nothing comes from the
engine. Cases:
  thin        the deal as loaded;
  variant     block 2 retired (written, not counted in the outstanding
              balance), block 1 with accumulated shortfalls of 0.004
              (INTEREST, not written) and 0.005 (PRINCIPAL_LOSS), a
              collar word, and two redemption entries (equal partial and
              full dates; a partial date alone);
  deadretire  the deal retired (retirement date 99999999): every factor 0;
  dist        the distribution tables with no results: zero rows.

Usage: expected_blocks.py           prints every case
       expected_blocks.py --data    writes expected_blocks.txt beside it
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
THIN = os.path.join(HERE, "..", "thin")
NEXT_PAYDATE = 20200725    # the update month's next payment date (day 25 of the next month)
YYMM = 2006


def trim(text):
    """Trailing zeros, then a trailing point, removed."""
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return text


def fixture():
    cdi = open(os.path.join(THIN, "cdi", "test1.cdi")).read()
    cdu = open(os.path.join(THIN, "cdu", "2006", "test1.cdu")).read()
    tranches = re.findall(r'Tranche "(\w+)" SEQ\n\s+Block\s+\$\s*([0-9.]+) at ([0-9.]+)', cdi)
    factors = dict((n, float(f)) for n, f in re.findall(r'Block \d+ "(\w+)"\n\s+([0-9.]+)', cdu))
    return [(name, float(orig), float(cpn), factors[name]) for name, orig, cpn in tranches]


def block_lines(shortfalls=None, retired=(), deal_retired=False):
    shortfalls = shortfalls or {}
    names = ["INTEREST_LOSS", "INTEREST", "PRINCIPAL_LOSS", "PRINCIPAL", "COUPONCAP", "NSINT_FULLPREPAY",
             "NSINT_PARTPREPAY", "NSINT_LOSS", "NSINT_SSRA", "NSINT", "ALLOCATION", "WDBALINT"]
    out = []
    total = 0.0
    for b, (name, orig, cpn, factor) in enumerate(fixture(), start=1):
        balance = 0.0 if deal_retired else factor * orig
        f = 0.0 if deal_retired else balance / orig
        prev = 1.0                      # no PREV in the update: the base file's factor, par
        text = " Block %d %s\n" % (b, '"%s"' % name)
        text += "  %.12f" % f
        for k, kname in enumerate(names):
            amount = shortfalls.get((b, k), 0.0)
            if amount >= 0.005:
                text += " %s%s %.2f" % ("ACCUM_SHORTFALL ", kname, amount)
        text += "  PREV 1e-20" if f > 0 and prev == 0 else "  PREV %.12f" % prev
        text += trim(" COUPON %.9f" % cpn)
        if b == 1:
            text += "   !  Current and previous factors "
        text += "\n  %ld" % NEXT_PAYDATE
        text += "     !  Next payment date \n" if b == 1 else "\n"
        out.append("!" + text)
        if b not in retired:
            total += balance
    out.append("!\n!  Outstanding blocks balance = $%.2f\n!\n" % total)
    out.append("!\n")        # no credit enhancements
    out.append("!\n")        # no expenses
    out.append("!\n")        # no reported expense payments
    out.append("!\n")        # no IRR entries; no hedge balances follow
    return "".join(out)


def redemption_lines(collar="", entries=()):
    out = "!\n! COLLARS WANTED %4.4d %s\n!\n" % (YYMM, collar) if collar else "!\n"
    if entries:
        out += "!\n"
        for name, partial, full in entries:
            if partial == full:
                out += ' OPTREDEEM "%s" EXCDATE %ld\n' % (name, partial)
            elif full < 1:
                out += ' {#VERCOMP}{3.4}{OPTREDEEM "%s" EXCDATE PARTIAL %ld}{}\n' % (name, partial)
            else:
                out += ' {#VERCOMP}{3.4}{ OPTREDEEM "%s" EXCDATE PARTIAL %ld FULL %ld}{}\n' % (name, partial, full)
        out += "!\n"
    return out


def dist_tables():
    out = "!\n%c Tranche_Distributions:  version %d\n" % ("!", 4)
    out += "! %-15.15s %16.16s %16.16s %16.16s %16.16s %16.16s %16.16s %16.16s" % (
        "Name", "Int$Paid", "Princ$Paid", "Princ$Sched", "Princ$Unsch", "Princ$AccDir", "Princ$Accru", "Bal$Ntl")
    out += "\n"
    for name, orig, cpn, factor in fixture():
        out += "  %-15s" % name + "".join(" %16.2f" % 0.0 for _ in range(7)) + "\n"
    return out + "!\n"


CASES = [
    ("thin", block_lines() + redemption_lines()),
    ("variant", block_lines(shortfalls={(1, 1): 0.004, (1, 2): 0.005}, retired=(2,)) +
     redemption_lines("NOW", [("CALL", 20210125, 20210125), ("CALL2", 20210225, 0)])),
    ("deadretire", block_lines(deal_retired=True)),
    ("dist", dist_tables()),
]


def main():
    text = "".join("=== %s\n%s" % (name, body) for name, body in CASES)
    if "--data" in sys.argv[1:]:
        with open(os.path.join(HERE, "expected_blocks.txt"), "w") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
