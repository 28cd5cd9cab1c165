#!/usr/bin/env python3
"""Expected tax figures of the taxable-run fixture deal (TAXRUN), computed
independently. Standard formulas only; no engine code.

The deal at issue: tranches A 6,000,000 at 5.5 and B 4,000,000 at 5.0
(30/360, monthly, first payment 20200225), paid sequentially from one
level-pay pool POOL1 of 10,000,000 over 360 months at 6.0 gross / 0.5
servicing, run at its pricing speed of 6 % CPR; settlement 20200210.

Pool period k, B the start balance, r = 6.0/1200, n = 360:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); P = payment - B r;
  Y = (B - P) SMM, SMM = 1 - (1 - CPR)^(1/12); B' = B - P - Y.
Tranche k: interest = start balance x coupon / 1200; the pool's P + Y
goes to A until A is retired, then to B. CF = interest + principal.

Tax figures of a tranche with issue yield y and CF by result period k
(k = 1 the first payment):
  f = (1 + y / 200)^(1/6); PV[n] = 0; PV[k] = (PV[k + 1] + CF[k + 1]) / f,
  except PV[0] = (PV[1] + CF[1]) / f^(D / 30), D = 15 the 30/360 days from
  the settlement 20200210 to the first payment 20200225;
  taxable interest QSI[k] = interest[k], times w = D / 30 = 0.5 at k = 1;
  OID_PART (A, yield 5.5): accrual[k] = CF[k] - QSI[k] + PV[k] - PV[k - 1];
  OID_ALL (B, yield 0): QSI[k] = 0 and the same accrual;
  total[k] = QSI[k] + accrual[k].

Output (tests/data/taxrun/figures.txt): lines
  "tax <tranche> <k> <CF> <PV> <QSI> <accrual> <total>" for k = 0 (PV only,
the other figures 0) up to the tranche's last payment, 10 decimals.
"""

import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

CPR = 6.0
GROSS = 6.0
POOL = 10000000.0
TERM = 360
TRANCHES = [("A", 6000000.0, 5.5, 5.5, "OID_PART"), ("B", 4000000.0, 5.0, 0.0, "OID_ALL")]
D = 15.0  # 30/360 days from 20200210 to 20200225
REGULAR = 30.0


def pool_principal():
    smm = refmodel.smm(CPR)
    r = GROSS / 1200.0
    bal, out = POOL, []
    for k in range(1, TERM + 1):
        p, y = refmodel.level_pay_month(bal, r, TERM - k + 1, smm)
        end = 0.0 if k == TERM else bal - p - y
        out.append(bal - end)
        bal = end
    return out


def tranche_flows(principal):
    bals = [b for _, b, _, _, _ in TRANCHES]
    flows = [[] for _ in TRANCHES]
    for avail in principal:
        if all(b <= 0.0 for b in bals):
            break
        for i, (_, _, cpn, _, _) in enumerate(TRANCHES):
            interest = bals[i] * cpn / 1200.0
            prin = min(bals[i], avail)
            avail -= prin
            bals[i] -= prin
            flows[i].append((interest, prin))
    return flows


def tax_figures(flow, yld, kind):
    n = len(flow)
    while n > 0 and flow[n - 1][0] + flow[n - 1][1] == 0.0:
        n -= 1
    cf = [0.0] + [i + p for i, p in flow[:n]]
    interest = [0.0] + [i for i, _ in flow[:n]]
    f = (1.0 + yld / 200.0) ** (1.0 / 6.0)
    pv = [0.0] * (n + 1)
    for k in range(n - 1, -1, -1):
        d = (1.0 / f) ** (D / 30.0) if k == 0 else 1.0 / f
        pv[k] = (pv[k + 1] + cf[k + 1]) * d
    rows = [(0, 0.0, pv[0], 0.0, 0.0, 0.0)]
    for k in range(1, n + 1):
        qsi = interest[k] * (D / REGULAR if k == 1 else 1.0)
        if kind == "OID_ALL":
            qsi = 0.0
        acc = cf[k] - qsi + pv[k] - pv[k - 1]
        rows.append((k, cf[k], pv[k], qsi, acc, qsi + acc))
    return rows


def main():
    flows = tranche_flows(pool_principal())
    print("# TAXRUN at 6% CPR from issue, settlement 20200210: tax <tranche> <k> <CF> <PV> <QSI> <accrual> <total>")
    for (name, _, _, yld, kind), flow in zip(TRANCHES, flows):
        for row in tax_figures(flow, yld, kind):
            print("tax %s %d %.10f %.10f %.10f %.10f %.10f" % ((name,) + row))


if __name__ == "__main__":
    main()
