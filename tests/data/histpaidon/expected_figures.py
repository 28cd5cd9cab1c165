"""Independent figures of the histpaidon fixture (standard library only).

The deal and updates of tests/data/hist, except that the May update
(cdu/2005) reports A paid on 20200527 (PAYMENT_DATE), two days after its
regular 25 May. A settled 20200430, priced at 5.5 at 6 % CPR: the known May
payment is counted at 27/360 years of 30/360 days from the settlement, the
others as in tests/data/hist (run_from_settlement)."""
import os
import runpy

hist = runpy.run_path(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "hist", "expected_figures.py"))

if __name__ == "__main__":
    for may in (20200525, 20200527):
        st = hist["run_from_settlement"](may_paid=may)
        print(f"May paid {may}: full {st['full']:.6f} accrued {st['accrued']:.6f} "
              f"wal {st['wal']:.9f} moddur {st['moddur']:.9f}")
