# Figures of SUBSETFEES read at its June 2020 update, by hand (standard
# library only). The deal is GRPFACTS with master servicing declared for
# groups 1 (0.25) and 2 (0.375) and for neither group 0 nor BIGLOANS.
loans = {  # name: (group, original balance, update factor)
    "LOAN1": (1, 3250000, 0.62),
    "LOAN2": (1, 2175000, 0.98),
    "LOAN3": (2, 2350000, 0.97),
    "LOAN4": (2, 1225000, 0.96),
    "LOAN5": (2, 1000000, 0.91),
}
fee = {1: 0.25, 2: 0.375}


def read_balance(names):
    return sum(loans[n][1] * loans[n][2] for n in names)


g = {k: read_balance([n for n in loans if loans[n][0] == k]) for k in (1, 2)}
# BIGLOANS takes the loans of more than 2,000,000 by a membership formula:
# its base for CURBAL_FRAC is the balance of those loans it read.
big = read_balance([n for n in loans if loans[n][1] > 2000000])
print("group 1 read balance   %.2f" % g[1])
print("group 2 read balance   %.2f" % g[2])
print("BIGLOANS read balance  %.2f" % big)
# Group 0 (groups 1 and 2) has no fee of its own: its rate in period 1 is
# the subgroups' rates weighted by their balances before the period (no
# partial prepayments are due yet). BIGLOANS, drawn by a formula, combines
# no subgroups: with no rate of its own nor group 0's, its rate is 0.
print("MASTER_SERV_RATE(0) p1 %.10f" % ((g[1] * fee[1] + g[2] * fee[2]) / (g[1] + g[2])))
print("MASTER_SERV_RATE(3)    0")
