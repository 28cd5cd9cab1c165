#!/usr/bin/env python3
"""Independent figures of the fgforecast deal (standard library only).

The deal is the thin pass-through deal of tests/data/thin/ with a
FINANCIAL_GUARANTY "FG" that REINVESTs AT 2.0 % a year. Its June 2020
update gives the guaranty TOTAL_PAYOUT_ACCUM 1234.56 and no balance. A
financial guaranty earns on its accumulated payout, and what it earns is
added to that payout: each monthly period adds payout * 2 % * 30 / 360.

An update written k months after June carries the payout after k periods;
the whole run (the pool's 355 remaining months) ends at the last figure.
"""


def payout_after(periods, start=1234.56, rate=2.0):
    v = start
    for _ in range(periods):
        v += v * rate / 100.0 * 30.0 / 360.0
    return v


def main():
    for k in (1, 2, 3):
        print("after %d periods: %.2f" % (k, payout_after(k)))
    print("after 355 periods: %.2f" % payout_after(355))


if __name__ == "__main__":
    main()
