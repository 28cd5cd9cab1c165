#!/usr/bin/env python3
"""Writes the bond-descriptor file of the bond pool deal fixture.

cdu/bonds/bdc2405.dat   the May and September 2024 bond files: a version
cdu/bonds/bdc2409.dat   record and the six required records of each bond,
                        82 bytes each (80 columns and CR LF), sorted by key

Bond TSTB0001: 5.375 %, semi-annual (15 March and 15 September), 30/360,
dated 15 March 2021, first coupon 15 September 2021, last regular coupon
15 September 2026, maturing 15 March 2027 at par; issue size and amount
outstanding 1,234,567.89.

The columns follow the published layout (numbered from 1), as in
tests/data/bdc/make_bdc.py, independently of the engine's reader.
Run: python3 make_fixtures.py
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def key(ident, rtype, seq):
    return (ident + " " * 8)[:8] + "    C" + rtype + " " + "%02d" % seq


def record(k, fields):
    cols = [" "] * 80
    cols[0:18] = list(k)
    for col, text in fields.items():
        assert col >= 19 and col - 1 + len(text) <= 80, (col, text)
        cols[col - 1:col - 1 + len(text)] = list(text)
    return "".join(cols) + "\r\n"


def num(value, i, f):
    return "%0*d" % (i + f, round(value * 10 ** f))


def date(d):
    return "%08d" % d


def bond(ident, coupon, maturity, dated, first, last, size, freq="2", daycount="1"):
    return [
        record(key(ident, "B0", 1), {19: num(coupon, 7, 5), 32: "X", 33: daycount, 35: date(maturity),
                                     44: date(dated), 52: date(first), 60: date(last),
                                     68: ("A" + " " * 12)[:12]}),
        record(key(ident, "B1", 1), {60: "ABC"}),
        record(key(ident, "D0", 1), {19: "TEST BOND " + ident}),
        record(key(ident, "D1", 1), {19: "USA", 22: "A  ", 44: freq + freq}),
        # domestic amounts are stored in cents
        record(key(ident, "D2", 1), {27: num(size * 100, 14, 0), 45: num(100.0, 5, 5), 60: "N", 62: " "}),
        record(key(ident, "D3", 1), {21: num(size * 100, 14, 0), 38: date(dated)}),
    ]


def main():
    recs = bond("TSTB0001", 5.375, 20270315, 20210315, 20210915, 20260915, 1234567.89)
    recs.sort(key=lambda r: r[:18])
    version = record("0" * 18, {19: "0007"})
    out = os.path.join(HERE, "cdu", "bonds")
    os.makedirs(out, exist_ok=True)
    for month in ("2405", "2409"):
        with open(os.path.join(out, "bdc%s.dat" % month), "w", newline="") as fh:
            fh.write(version + "".join(recs))


if __name__ == "__main__":
    main()
