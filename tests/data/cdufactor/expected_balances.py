#!/usr/bin/env python3
"""Block balances of the deal TEST1 of this folder after its June 2020 update.

Reads the base file's blocks (tranche, position, original balance) and the
update file's BLOCK records (the quoted name, "tranche" or "tranche#k",
selects the block; a plain tranche name stands for the block of a tranche
of one block only), and prints each block's number, name, factor and
balance (original balance times factor). Standard library only."""
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))


def base_blocks(path):
    blocks, tranche = [], None
    for line in open(path):
        m = re.match(r'^!\s*Tranche\s+"([^"]+)"', line)
        if m:
            tranche, pos = m.group(1), 0
            continue
        m = re.match(r'^\s*Block\s+\$\s*([0-9.]+)', line)
        if m and tranche:
            pos += 1
            blocks.append({'tranche': tranche, 'pos': pos, 'orig': float(m.group(1))})
    return blocks


def update_factors(path, blocks):
    lines = open(path).read().splitlines()
    factors = {}
    for i, line in enumerate(lines):
        m = re.match(r'^\s*Block\s+(\d+)\s+"([^"]+)"', line)
        if not m:
            continue
        name = m.group(2)
        tranche, _, k = name.partition('#')
        mine = [n for n, b in enumerate(blocks, 1) if b['tranche'] == tranche]
        if k:
            blockno = mine[int(k) - 1]
        else:
            assert len(mine) == 1, 'a tranche of several blocks needs "#k": ' + name
            blockno = mine[0]
        factors[blockno] = float(lines[i + 1].split()[0])
    return factors


def main():
    blocks = base_blocks(os.path.join(HERE, 'cdi', 'test1.cdi'))
    factors = update_factors(os.path.join(HERE, 'cdu', '2006', 'test1.cdu'), blocks)
    for n, b in enumerate(blocks, 1):
        f = factors.get(n, 1.0)
        print('%d %s#%d %.15f %.2f' % (n, b['tranche'], b['pos'], f, b['orig'] * f))


if __name__ == '__main__':
    main()
