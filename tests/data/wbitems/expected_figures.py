#!/usr/bin/env python3
"""Expected figures of the deal of one whole-business asset (tests/data/wbitems/), computed independently.

Standard library only; no engine code. The engine's test
(tests/engine/symbols/cmosymbl_loan_prop_test.cpp) holds these figures.

WB1's items: income RENT = 10000.25 + 100 x its age, income PARKING =
512.5, expense TAX = 1234.5. The asset is new (age 0), so in period k its
age is k. The asset does not prepay, so its survival factor stays 1.
"""


def main():
    for k in range(1, 25):
        rent = 10000.25 + 100.0 * k
        income = rent + 512.5
        print(k, "INC", income, "RENT", rent, "EXP", 1234.5, "INS", 0.0, "TI", 1234.5, "RP", income)


if __name__ == "__main__":
    main()
