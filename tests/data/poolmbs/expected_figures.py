#!/usr/bin/env python3
"""Expected figures of the POOL_MBS fixture deals (PMBS1 and MBS_FHLN1 with
tranches A and B, PMBS2 with tranche A alone), computed independently.
Standard arithmetic only; no engine code.

The deals hold two agency pools (M lines: net coupon, factor, original
balance, servicing fee):
  POOL1  5.500  0.95  6,000,000  0.5
  POOL2  6.000  0.80  5,000,000  0.5
A pool's amount is factor x original balance (the factor itself for a pool
without an original balance, 0 for a cash pool without one), times its
principal percentage / 100 unless some pool carries no principal and all
the interest (an interest-only strip): then no pool is scaled. Every
tranche of the deal takes the sum as its balance; its coupon comes from the
balance-weighted pool by its kind letter: 'e' the gross rate (net + fee),
'f' the fee, 'g' 0, any other the net coupon.

Usage: expected_figures.py    prints the cases the engine's test checks.
"""

POOLS = [("POOL1", 5.5, 0.95, 6000000.0, 0.5), ("POOL2", 6.0, 0.80, 5000000.0, 0.5)]


def amount(factor, origbal, category=0):
    if origbal == 0.0:
        return 0.0 if category == 9 else factor
    return factor * origbal


def collateral_sum(pcts):
    """pcts: (principal %, interest %) per pool."""
    io_strip = any(abs(p) < 1e-5 and abs(i - 100.0) < 1e-5 for p, i in pcts)
    total = 0.0
    for (name, net, factor, orig, fee), (p, i) in zip(POOLS, pcts):
        a = amount(factor, orig)
        if not io_strip and p != 100.0:
            a *= p / 100.0
        total += a
    return total


def coupons():
    bal = [amount(f, o) for _, _, f, o, _ in POOLS]
    net = sum(b * p[1] for b, p in zip(bal, POOLS)) / sum(bal)
    fee = sum(b * p[4] for b, p in zip(bal, POOLS)) / sum(bal)
    return {"e": net + fee, "f": fee, "g": 0.0, "other": net}


def main():
    print("sum, both pools whole      %.2f" % collateral_sum([(100, 100), (100, 100)]))
    print("sum, POOL2 at 50 %%         %.2f" % collateral_sum([(100, 100), (50, 100)]))
    print("sum, POOL1 an IO strip     %.2f" % collateral_sum([(0, 100), (50, 100)]))
    print("amount, no original balance, category 0: %.2f, category 9: %.2f" % (amount(0.95, 0.0), amount(0.95, 0.0, 9)))
    for k, v in coupons().items():
        print("coupon %-6s %.12f" % (k, v))


if __name__ == "__main__":
    main()
