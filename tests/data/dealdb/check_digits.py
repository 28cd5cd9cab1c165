#!/usr/bin/env python3
"""Check digits of the identifiers in this deal database fixture, by the
published algorithms: CUSIP modulus 10 "double add double" over the first
eight characters, ISIN Luhn over the digits of the first eleven (letters
A=10 .. Z=35). Prints each identifier with its check digit appended."""


def cusip_check(base):
    total = 0
    for i, c in enumerate(base[:8]):
        if c.isdigit():
            v = int(c)
        elif c.isalpha():
            v = ord(c.upper()) - ord('A') + 10
        else:
            v = {'*': 36, '@': 37, '#': 38}[c]
        if i % 2 == 1:
            v *= 2
        total += v // 10 + v % 10
    return str((10 - total % 10) % 10)


def isin_check(base):
    digits = ''.join(str(int(c, 36)) for c in base[:11])
    total = 0
    for i, d in enumerate(reversed(digits)):
        v = int(d)
        if i % 2 == 0:
            v *= 2
        total += v // 10 + v % 10
    return str((10 - total % 10) % 10)


if __name__ == '__main__':
    for base in ('1TST000A', 'TST1000A', 'TST1000B', 'TST2000A', 'TST9000A', '037833100'[:8]):
        cusip = base + cusip_check(base)
        print('CUSIP', cusip)
        for prefix in ('GB', 'US'):
            isin = prefix + cusip
            print('ISIN ', isin + isin_check(isin))
