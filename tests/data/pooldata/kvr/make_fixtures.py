#!/usr/bin/env python3
"""Writes the agency ARM and geographic fixtures of this folder, byte for
byte and without line ends. Numbers are written without decimal points:
a field of i + d digits holds round(value * 10**d) in i + d characters."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def num(v, i, d):
    s = "%0*d" % (i + d, round(abs(v) * 10 ** d))
    return ("-" + s[1:]) if v < 0 else s


def arm(key, idx, margin, cap, flr, lifecap, lifeflr, lookback, net, serv, mtr, tail):
    r = "%-10s" % key
    r += "%2d" % idx + num(margin, 2, 4) + "T" + "%3d" % 12
    r += num(cap, 2, 4) + num(flr, 2, 4) + num(lifecap, 2, 4) + num(lifeflr, 2, 4)
    r += "%3d" % 36 + "%3d" % 7 + "%2d" % 1 + "%3d" % lookback
    r += num(6.5, 2, 4) + num(0.25, 2, 4) + num(5.125, 2, 4)
    r += "%3d" % 12 + num(7.5, 2, 4) + "1234500000"
    r += "F" + num(110.0, 3, 3) + "T" + "%3d" % mtr + "%3d" % 0 + "F"
    r += num(5.5, 2, 4) + num(net, 2, 4) + num(serv, 2, 4)
    r += num(1.25, 2, 4) + num(2.5, 2, 4) + "5000000000"
    r += tail
    assert len(r) == 160, (key, len(r))
    return r


def write(name, recs):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write("".join(recs).encode("ascii"))


# FNMA: pool 123456 has components A (plan subtype "243", index code 2)
# and B (index code 57, already an index number plus 50); 200000 one.
write("FNMA.AR2", [
    arm("123456A", 2, 1.75, 1.0, 1.0, 12.0, 3.0, 30, 6.25, 0.5, 5, " 243" + num(60.0, 3, 4)),
    arm("123456B", 57, 2.25, 1.0, 1.0, 11.0, 2.0, 30, 6.0, 0.0, 0, "   3" + num(40.0, 3, 4)),
    arm("200000A", 53, 2.0, 2.0, 2.0, 13.0, 4.0, 30, 6.0, 0.5, 0, "   3" + num(100.0, 3, 4)),
])

# FHLMC: pool 360001 has components A and B of 30 percent each; A's index
# code 82 is CONTRACT, B's 80 an unlisted index.
write("FHLMC.AR2", [
    arm("360001A", 82, 2.0, 2.0, 2.0, 12.0, 4.0, 45, 6.5, 0.0, 0, num(30.0, 3, 8)),
    arm("360001B", 80, 2.0, 2.0, 2.0, 12.0, 4.0, 45, 6.5, 0.25, 7, num(30.0, 3, 8)),
])


def fhl_geo(pool, state=None, year=None, pct=0.0, count=0, cpct=0.0):
    r = ("G" if state else "Y") + pool + "   "
    r += (state + "  ") if state else "%4d" % year
    r += num(pct, 3, 2) + "%6d" % count + num(cpct, 3, 2)
    assert len(r) == 30
    return r


# FHLMC geographic lines: pool 360001 has four (two states, two years).
write("FHLMC.GEO", [
    fhl_geo("350000", state="TX", pct=100.0, count=10, cpct=100.0),
    fhl_geo("360001", state="CA", pct=60.5, count=12, cpct=57.14),
    fhl_geo("360001", state="NY", pct=39.5, count=9, cpct=42.86),
    fhl_geo("360001", year=1992, pct=75.0, count=15, cpct=71.43),
    fhl_geo("360001", year=1993, pct=25.0, count=6, cpct=28.57),
    fhl_geo("370000", state="FL", pct=100.0, count=3, cpct=100.0),
])

# Identifier tables, sorted by CUSIP.
write("MBSCUSIP.INF", [
    "31358AAA1FHL#360001",
    "31371ABC1FNM#123456",
    "31371ZZZ9D#654321  ",
])
write("CMOCUSIP.INF", [
    "12345AAA1DEAL93A A-1     ",
    "12345AAB9DEAL93A A-2     ",
])
write("BDCCUSIP.INF", ["00077AAB", "12345XYZ"])


def place(rec, off, text):
    return rec[:off] + text + rec[off + len(text):]


# One RFC whole-loan record of July 1996 (500 bytes), its fields at their
# offsets: codes, CA 94105, LTV 80, balance 100,000.00, first payment
# February 1995, term 360 with a balloon at 84, ARM at 8.5 with margin
# 2.75, current balance 95,000.00 at 8.25, paid to 1 May 1996, status 2.
wl = " " * 500
for off, text in [
    (0, "RFC0000001"),
    (10, "".join("%-4s" % c for c in ["SF", "O", "FIX", "P", "R", "B2", "F", "N", "M", "Y", "PMI", "01", "N"])),
    (82, "CA"), (84, "94105 "), (90, "080000"), (96, "0000010000000"), (109, "00000001"),
    (117, "0295"), (121, "00000000000"), (132, "00000000000"), (143, "360"), (146, "084"), (149, "000"),
    (152, "085000"), (158, "T"), (159, "005"), (162, "027500"), (168, "012"), (171, "012"),
    (174, "020000"), (180, "020000"), (186, "075000"), (192, "000000"), (198, "145000"), (204, "050000"),
    (210, "000000"), (216, "F"), (217, "025000"), (223, "T"), (224, "1296"),
    (228, "0000009500000"), (241, "0000009400000"), (254, "0000000000000"), (267, "0000000000"),
    (277, "082500"), (283, "00000076891"), (294, "00000000000"), (305, "0297"), (309, "0397"),
    (313, "090000"), (319, "  050196"), (327, "02"), (329, "19960601"), (337, "0000000000000"),
    (350, "00000000000"), (361, "ABCDEFGH"), (377, "0000000000000"), (390, "005000"), (396, "002500"),
    (402, "0000000100000"), (415, "0000000050000"), (428, "0000001234"), (438, "0000000000"),
    (448, "0000001000"), (458, "050000"),
]:
    wl = place(wl, off, text)
assert len(wl) == 500
write("RFC9607.DAT", [wl])
