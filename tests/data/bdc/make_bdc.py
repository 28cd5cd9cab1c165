#!/usr/bin/env python3
"""Writes bonds.bdc, the bond-descriptor test file: fixed 82-byte records
(80 columns and CR LF) sorted by their 18-column key, a version record first.

Each record is built column by column from the published layout (columns are
numbered from 1), independently of the engine's reader.

Run: python3 make_bdc.py  (writes bonds.bdc next to this script)
"""
import os

RECTYPES = ["B0", "B1", "B2", "B4", "C0", "C2", "C3", "C4", "D0", "D1", "D2", "D3", "D4", "D5",
            "F0", "F2", "F4", "P0", "P1", "P2", "S0", "S1", "S2", "S4", "S5", "G0", "R1", "D6",
            "DB", "DC", "G2", "G3", "G4", "G5", "G6", "G7", "G8", "J1", "P8", "C1", "C5"]


def key(ident, rtype, seq):
    assert rtype in RECTYPES
    return (ident + " " * 8)[:8] + "    C" + rtype + " " + "%02d" % seq


def record(k, fields):
    """fields: {first column: text}; the rest blank."""
    cols = [" "] * 80
    cols[0:18] = list(k)
    for col, text in fields.items():
        assert col >= 19 and col - 1 + len(text) <= 80, (col, text)
        cols[col - 1:col - 1 + len(text)] = list(text)
    return "".join(cols) + "\r\n"


def num(value, i, f):
    """i integer digits and f decimals, no point: 6.0 as num 7.5 is 000000600000."""
    return "%0*d" % (i + f, round(value * 10 ** f))


def date(d):
    return "%08d" % d


def required(ident, coupon, maturity, dated, first, last, redemption="", country="USA",
             freq="2", issue=0.0, outstanding=0.0, early_end=" ", ctype="X", b0_33="1"):
    """The six records every bond needs: B0, B1, D0, D1, D2, D3."""
    recs = [
        record(key(ident, "B0", 1), {19: num(coupon, 7, 5), 32: ctype, 33: b0_33, 35: date(maturity),
                                     44: date(dated), 52: date(first), 60: date(last),
                                     68: (redemption + " " * 12)[:12]}),
        record(key(ident, "B1", 1), {60: "ABC"}),
        record(key(ident, "D0", 1), {19: "TEST BOND " + ident}),
        record(key(ident, "D1", 1), {19: country, 22: "A  ", 44: freq + freq}),
        # domestic amounts are stored in cents
        record(key(ident, "D2", 1), {27: num(issue * 100, 14, 0), 45: num(100.0, 5, 5), 60: "N",
                                     62: early_end}),
        record(key(ident, "D3", 1), {21: num(outstanding * 100, 14, 0), 38: date(dated)}),
    ]
    return recs


def main():
    recs = []
    # The fixture bond: 6 % semi-annual, January 1990 to January 2030,
    # callable once at 101 in 2020, one S1 record of two entries, a C4 list
    # and ratings (so that its data-quality report is empty).
    b = "123456789"
    recs += required(b, 6.0, 20300115, 19900115, 19900715, 20290715, redemption="A",
                     issue=1000000.0, outstanding=900000.0)
    recs.append(record(key(b, "C0", 1), {75: "00"}))
    recs.append(record(key(b, "C2", 1), {21: date(20200115), 29: num(101.0, 3, 5)}))
    recs.append(record(key(b, "C4", 1), {19: "0012", 23: date(20200115), 31: num(1.5, 5, 3),
                                         39: "    ", 43: date(20210115), 51: num(2.5, 5, 3)}))
    recs.append(record(key(b, "R1", 1), {19: "MO", 21: "LT", 23: date(20200101), 31: "AA+  ",
                                         39: "SP", 41: "ST", 43: date(20200101), 51: " A   "}))
    recs.append(record(key(b, "S1", 1), {19: date(20200115), 27: num(100.0, 3, 5), 35: num(12.34, 6, 2),
                                         43: "S",
                                         50: date(20210115), 58: num(100.0, 3, 5), 66: num(12.34, 6, 2),
                                         74: "P"}))

    # A single call at par with continuation mark "00": extended monthly.
    recs += required("CALLX001", 5.0, 20100615, 20000615, 20001215, 20091215, redemption="A",
                     issue=1000000.0, outstanding=1000000.0)
    recs.append(record(key("CALLX001", "C0", 1), {75: "00"}))
    recs.append(record(key("CALLX001", "C2", 1), {21: date(20100115), 29: num(100.0, 3, 5)}))
    # The same with mark "10": kept as read.
    recs += required("CALLX002", 5.0, 20100615, 20000615, 20001215, 20091215, redemption="A",
                     issue=1000000.0, outstanding=1000000.0)
    recs.append(record(key("CALLX002", "C0", 1), {75: "10"}))
    recs.append(record(key("CALLX002", "C2", 1), {21: date(20100115), 29: num(100.0, 3, 5)}))

    # Only the required records, every amount and date blank but the country.
    recs += [record(key("EMPTY001", t, 1), {19: "USA"} if t == "D1" else {})
             for t in ("B0", "B1", "D0", "D1", "D2", "D3")]

    # Issue size 12,345,600 in the file (cents): 123,456.
    recs += required("SIZE0001", 4.0, 20300115, 19900115, 19900715, 20290715,
                     issue=123456.0, outstanding=0.0)

    # Monthly and twice-monthly bonds, January 1990 to January 2030.
    recs += required("TERM0012", 4.0, 20300115, 19900115, 19900215, 20291215, freq="4",
                     issue=1000000.0, outstanding=1000000.0)
    recs += required("TERM0024", 4.0, 20300115, 19900115, 19900131, 20291231, freq="E",
                     issue=1000000.0, outstanding=1000000.0)

    # Ended early ("E"), end date 1 January 2020 of kind "A".
    recs += required("RETD0001", 4.0, 20300115, 19900115, 19900715, 20290715, early_end="E",
                     issue=1000000.0, outstanding=1000000.0)
    recs.append(record(key("RETD0001", "C5", 1), {19: date(20200101), 49: "A"}))

    # 99 S1 and 99 S5 records of two entries each: 396 sinking-fund entries.
    s = "SINK0001"
    recs += required(s, 4.0, 20300115, 19900115, 19900715, 20290715, redemption="B",
                     issue=1000000.0, outstanding=1000000.0)
    for rtype, base in (("S1", 1.0), ("S5", 1000.0)):
        for seq in range(1, 100):
            n1, n2 = 2 * seq - 1, 2 * seq
            recs.append(record(key(s, rtype, seq), {
                19: date(20000101), 27: num(100.0, 3, 5), 35: num(base + n1, 6, 2), 43: "X",
                50: date(20000101), 58: num(100.0, 3, 5), 66: num(base + n2, 6, 2), 74: "X"}))

    # A bond missing its D3 record.
    recs += required("MISS0001", 4.0, 20300115, 19900115, 19900715, 20290715)[:5]

    recs.sort(key=lambda r: r[:18])
    version = record("0" * 18, {19: "0007"})
    data = version + "".join(recs)
    assert all(len(r) == 82 for r in [version] + recs)
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bonds.bdc")
    with open(out, "w", newline="") as fh:
        fh.write(data)


if __name__ == "__main__":
    main()
