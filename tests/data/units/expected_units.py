#!/usr/bin/env python3
"""Expected figures of the interface's unit conversions, from the standard
formulas (independent of the engine's code).

Prepayment: SMM = 1 - (1 - CPR)^(1/12), CPR = 1 - (1 - SMM)^12.
Yields: a rate compounded m times a year and one compounded k times a year
are equivalent when (1 + y_m/m)^m = (1 + y_k/k)^k.
Prices: a price in 32nds is points + ticks/32; a "+" adds 1/64.
Prints one line per figure, as the test's table holds them.
"""


def smm_from_cpr(cpr_pct, n=12):
    return 100.0 * (1.0 - (1.0 - cpr_pct / 100.0) ** (1.0 / n))


def cpr_from_smm(smm_pct, n=12):
    return 100.0 * (1.0 - (1.0 - smm_pct / 100.0) ** n)


def equivalent(y_pct, m, k):
    """The k-compounded yield equivalent to y compounded m times a year."""
    growth = (1.0 + y_pct / (100.0 * m)) ** m
    return 100.0 * k * (growth ** (1.0 / k) - 1.0)


def main():
    for cpr in (6.0, 15.0, 50.0, 99.0):
        print(f"cpr {cpr} smm {smm_from_cpr(cpr):.12f}")
    for smm in (0.5, 1.0, 5.0):
        print(f"smm {smm} cpr {cpr_from_smm(smm):.12f}")
    # Quarterly periods: 4 a year.
    print(f"cpr 20 per-quarter {smm_from_cpr(20.0, 4):.12f}")
    for y in (6.0, 8.5):
        for k in (1, 2, 4):
            print(f"monthly {y} to {k} {equivalent(y, 12, k):.12f}")
    print(f"semiannual 6.0 to monthly {equivalent(6.0, 2, 12):.12f}")


if __name__ == "__main__":
    main()
