#!/usr/bin/env python3
"""Writes the whole-loan and trustee-factor fixtures of this folder.

Every field is placed at its column by hand; the tests state the values
read back. Run from this folder: python3 make_fixtures.py
"""
import os


def line(width, fields):
    buf = [' '] * width
    for col, text in fields:
        for i, ch in enumerate(text):
            buf[col + i] = ch
    return ''.join(buf)


def loan(early, loanid, year, series, curbal, origbal='  100000.00', actbal=None, arm_col=118):
    """One collateral line; the early layout has the loan identifier in
    columns 0-7 and 501-byte records, the later one in 4-11 and 617."""
    f = [
        (0 if early else 4, loanid),
        (13, 'SF'), (15, 'O'), (18, 'PU'), (21, 'CV'),
        (24, ' 8.250'), (31, 'XX'),
        (34, origbal), (45, curbal),
        (66, '0194'), (70, '0124'),
        (74, '  751.27'), (82, '0.250'), (87, '360'),
        (94, '80.00'), (100, 'CA'), (111, '049601'),
        (arm_col, 'A'),
        (132, '  125000.00'), (159, ' 0'),
        (200, ' 8.000'), (209, ' 2.750'), (216, '0197'), (221, '0297'),
        (226, '12') if early else (225, '  12'),
        (229, '12'), (232, '2.000'), (238, ' 7.500'), (245, '14.000'), (252, ' 5.000'),
        (275, '125.0'), (282, '1'), (289, ' 8.500'), (299, '1'),
        (371, '94105'), (389, 'PM'), (423, 'FD'),
        (438, year), (443, series),
        (447, '       0.00'), (459, actbal if actbal else curbal),
        (471, '    1000.00'), (483, '     500.00'),
    ]
    if not early:
        f += [(129, 'F'), (502, 'CODE7777'), (511, 'CODE88'), (518, '1.000'), (548, '6.000')]
    return line(500 if early else 616, f) + '\n'


def write(path, text):
    os.makedirs(os.path.dirname(path) or '.', exist_ok=True)
    with open(path, 'w', newline='') as fp:
        fp.write(text)


# Loan 00012345 has two lines (deal 1994-003 paid off, deal 1995-012 current),
# loan 00012399 one; records sorted by loan identifier.
write('loans_9605/PHM9605.DAT',
      loan(True, '00012345', '1994', '003', '       0.00') +
      loan(True, '00012345', '1995', '012', '   95000.00') +
      loan(True, '00012399', '1994', '003', '   50000.00', arm_col=120))
write('loans_9607/PHM9607.DAT',
      loan(False, '00012345', '1994', '003', '       0.00') +
      loan(False, '00012345', '1995', '012', '   94000.00') +
      loan(False, '00012399', '1994', '003', '   49000.00', arm_col=120))

# Trustee-factor lines: kind 1 and kind 2 of April 1997, kind 3 of May 1997.
k1 = line(143, [(0, '1997-3 '), (7, '71677RAB1'), (16, 'ID2000001'), (25, '00000042'), (33, '19970425'),
                (41, 'A-1 '), (45, 'RES '), (49, '100000.00'), (58, '      250000.00'), (73, '    0.95'),
                (81, '         123.45'), (96, '    7.50'), (104, '   1000.00'), (114, '   200.00'),
                (123, '   12.00'), (131, '  PHMSC     ')])
k2 = line(303, [(0, 'X'), (1, 'PHMSC       '), (13, '97-11'), (18, '1997-11 '), (26, '71677RBB0'),
                (37, 'SENIOR CLASS                  '), (67, 'Y'), (68, 'TEN CHARS1'), (78, '04/25/1997'),
                (88, 'FIVE5'), (93, 'A-2            '), (108, 'TEN CHARS2'), (118, 'N'),
                (119, '      300000.00'), (134, '     280000.00'), (148, '          0.93'),
                (162, '        100.00'), (176, '          7.25'), (190, '          1500.00'),
                (207, '             9.00'), (224, '            10.00'), (241, '            11.00'),
                (258, '            12.00'), (275, '         70.00'), (289, '         80.00')])
k3 = line(337, [(0, 'Z'), (5, 'NASCO       '), (17, '1997-12 '), (28, '1997-12 '), (47, '65535VAA1'),
                (58, 'MEZZANINE                     '), (88, 'Q'), (89, 'TEN CHARS3'), (99, '05/25/1997'),
                (109, 'FIVE6'), (114, 'A 1            '), (129, 'TEN CHARS4'), (139, 'N'),
                (140, '      1000000.00'[1:]), (155, '     900000.00'), (169, '          0.90'),
                (183, '        200.00'), (197, '          6.75'), (211, '       500.00'),
                (224, '           600.00'), (241, '            10.00'), (258, '             4.00'),
                (275, '            13.00'), (292, '            14.00'), (309, '         77.00'),
                (323, '         88.00')])
write('tfac/TFAC.TXT', k1 + '\n' + k2 + '\n' + k3 + '\n')

# CUSIP table: deal name, pool identifier and CUSIP in columns 0, 17, 37.
write('tables/mkcusip.tbl',
      '! deal            pool                cusip\n' +
      line(46, [(0, 'PHM97003'), (17, '00012345'), (37, '71677RAB1')]) + '\n' +
      line(46, [(0, 'phm97003'), (17, '00012399'), (37, '71677rac9')]) + '\n' +
      line(46, [(0, 'PHM97004'), (17, '00012345'), (37, '71677RAD7')]) + '\n' +
      line(25, [(0, 'PHM97003'), (17, '00054321')]) + '\n')

# Deal-name tables; the value column follows the file name.
write('tables/PHPLDEAL.TBL',
      '* series                                   deal\n' +
      line(96, [(0, 'PHMSC 97-11  (NORVA: ignored)'), (88, 'PHPL9711')]) + '\n' +
      line(96, [(0, 'phmsc 97-12 (norva)'), (88, 'phpl9712')]) + '\n' +
      line(40, [(0, 'PHMSC 97-13')]) + '\n' +
      line(96, [(0, '   PHMSC 97-14   (NORVA)'), (88, 'PHPL9714')]) + '\n' +
      line(96, [(0, 'PHMSC 97-15'), (88, 'PHPL9715')]) + '\n' +
      line(96, [(0, 'PHMSC (NORVAX'), (88, 'PHPLNORV')]) + '\n')
write('tables/SSEDEAL.TBL', line(51, [(0, 'SSE 97-1 (NORVA)'), (43, 'SSE97001')]) + '\n')
write('tables/RYLDEAL.TBL', line(86, [(0, 'RYL 97-1 (NORVA)'), (43, 'WRONGCOL'), (78, 'RYL97001')]) + '\n')

# A month's loss file: loan identifier first.
write('loss/PHM9607.LOS', '00012345   1500.00\n00012399      0.00\n')

# The issuer's deal list in the three places it can lie.
for where, deal in (('nodir', 'NODIR'), ('updir', 'UPDIR'), ('indir', 'INDIR')):
    write('deals/%s/PHMDEALS.LST' % where,
          '! deal series\n%s-A 1997-1\n%s-B 1997-12\nLONELY\n' % (deal, deal))
