#!/usr/bin/env python3
"""Independent figures of the fcduwo deal (standard library only).

The thin deal on two whole loans (agency WL, so their update-file lines
take the full form: the gross rate after WAC, the fee as a formula with
its INIT value). At the June 2020 update both loans are 5 months old.

POOL1: net coupon 5.375 with the servicing fee 0.21 + 0.0125 x AGE, INIT
0.2725 (its value at age 5). A coupon given net with the fee of the update
makes the gross rate the loan keeps: 5.375 + 0.2725 = 5.6475; the fee moves
with the age and the net coupon with it.
POOL2: gross rate 5.6 + 0.015 x AGE, INIT 5.675 (at age 5); fee 0.25.
C1 (TEST2): a swap (CPS) on half of POOL1 at the rate 2.5 + 0.02 x AGE,
INIT 2.6.
ARM1 (TEST3): an ARM loan given gross at 4.625, first reset two months after
June, servicing fee 0.375 + 0.002 x AGE; written for July (k = 1) its WAC is
the 4.625 it keeps until then and its fee INIT the fee at age 6.

A forecast update k months after June is written for the month in which
the loans are 5 + k months old (the line's REMTERM:AGE is 355 - k:5 + k).
A formula's INIT on that line is the formula's value at that age, and
POOL1's WAC is the gross rate it keeps:
  WAC   ' WAC %15.12f' % 5.6475 with at most 9 trailing zeros removed;
  INIT  ' INIT %15.12f ' % value.
The file read back takes WAC as the gross rate and nets the INIT fee off:
POOL1's net coupon is 5.6475 - fee, POOL2's its gross INIT - 0.25.

Usage: expected_figures.py   (prints what the lines carry for k = 1 and 3)
"""


def fee1(age):
    return 0.21 + 0.0125 * age


def gross2(age):
    return 5.6 + 0.015 * age


def swap_rate(age):
    return 2.5 + 0.02 * age


def trimmed(text, most):
    n = 0
    while n < most and text.endswith("0"):
        text = text[:-1]
        n += 1
    return text


def main():
    gross1 = 5.375 + fee1(5)
    for k in (1, 3):
        age = 5 + k
        print("k=%d age %d" % (k, age))
        print("  POOL1 WAC  '%s'" % trimmed(" WAC %15.12f" % gross1, 9))
        print("  POOL1 fee  '%s'" % (" INIT %15.12f " % fee1(age)))
        print("  POOL2 INIT '%s'" % (" INIT %15.12f " % gross2(age)))
        print("  C1 INIT    '%s'" % (" INIT %15.12f " % swap_rate(age)))
        if k == 1:
            print("  ARM1 WAC   '%s'" % trimmed(" WAC %15.12f" % 4.625, 9))
            print("  ARM1 fee   '%s'" % (" INIT %15.12f " % (0.375 + 0.002 * age)))
        print("  read back: POOL1 net %.4f fee %.4f, POOL2 net %.4f"
              % (gross1 - fee1(age), fee1(age), gross2(age) - 0.25))


if __name__ == "__main__":
    main()
