#!/usr/bin/env python3
"""Tranche A of the ARM deal at the pools' net margin, COLL_NETMARGIN(0).

The deal of tests/data/armnet/ with A's coupon formula COLL_NETMARGIN(0)
in place of COLL_NETRATE(0); the pools, their index paths, speeds and
balances are those of tests/data/armnet/expected_figures.py, whose run()
this script takes. A's principal does not depend on its coupon, so its
balances are those of that deal.

Run period k: the net margin of the collateral is the pools' margins
(net of servicing, ARM1 2.25, ARM2 2.75, ARM3 2.0) weighted by each pool's
balance at the start of the period, sum(Q_i m_i) / sum(Q_i), over the
pools still paying. A's interest is its balance at the start of the period
times that margin / 1200 (30/360), except in the first period at issue,
where A pays its stated coupon.

Prints, per run period k: "margin k m" and "Aint k interest".
"""
import argparse
import importlib.util
import os

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("armnet", os.path.join(HERE, "..", "armnet", "expected_figures.py"))
armnet = importlib.util.module_from_spec(spec)
spec.loader.exec_module(armnet)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--mode", type=int, choices=(0, 1), default=0, help="0: at issue (default); 1: from the update")
    a = ap.parse_args()
    s, _, _, pools, rows = armnet.run(a.mode)
    margin = {arm[0]: arm[2] for arm in armnet.ARMS}
    _, face, stated = s["tranches"][0]
    bal = face
    print("# mode %d: A at COLL_NETMARGIN(0)" % a.mode)
    for r in rows:
        k = r["k"]
        alive = [(name, p[0][k - 1]["start"]) for name, p in pools.items() if k <= len(p[0])]
        q = sum(b for _, b in alive)
        m = sum(b * margin[name] for name, b in alive) / q if q > 0.0005 else 0.0
        c = stated if (k == 1 and stated is not None) else m
        print("margin %d %.10f" % (k, m))
        print("Aint %d %.10f" % (k, bal * c / 1200.0))
        bal = r["tr"][0][2]


if __name__ == "__main__":
    main()
