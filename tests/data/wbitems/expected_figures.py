#!/usr/bin/env python3
"""Expected figures of the deal of one whole-business asset (tests/data/wbitems/), computed independently.

Standard library only; no engine code. The engine's test
(tests/engine/symvalues/cmosymbl_loan_prop_test.cpp) holds these figures.

WB1's items: income RENT = 10000.25 + 100 x its age, income PARKING =
512.5, expense TAX = 1234.5. The asset is new (age 0), so in period k its
age is k. In a run each item is taken on the part of the asset that
survived to the period's start: the survival factor of the previous
period, 0 once the asset's balance is below 0.0005, times the initial
survival factor (INIT_SURV_FACTOR, 1 unless given). A REVENUE asset takes
no prepayment speed, so its factor stays at the initial one until it pays
off at the end of its remaining term.

Variants of the W line, as the test writes them:
  as it is                       factor 1, remaining term 120
  INIT_SURV_FACTOR 0.5           factor 0.5
  remaining term 3               factor 1 in periods 1-3, 0 from period 4
"""

VARIANTS = [("as it is", 1.0, 120), ("INIT_SURV_FACTOR 0.5", 0.5, 120), ("remaining term 3", 1.0, 3)]


def main():
    for name, init_surv, remterm in VARIANTS:
        print("#", name)
        for k in range(1, 25):
            f = init_surv if k <= remterm else 0.0  # balance paid off after the last period
            rent = 10000.25 + 100.0 * k
            income = rent + 512.5
            print(k, "INC", f * income, "RENT", f * rent, "EXP", f * 1234.5, "INS", 0.0, "TI", f * 1234.5,
                  "RP", f * income)


if __name__ == "__main__":
    main()
