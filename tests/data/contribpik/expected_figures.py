# Contribution of PIKCHILD's collateral to the top deal CONTRIB3, by hand
# (standard library only). Both deals are read at the June 2020 update.
# CONTRIB3's one pool holds 1,250,000 of PIKCHILD's tranche B, whose class
# earns interest on its interest shortfalls AS_BALANCE: the update puts B
# at factor 1.012084375 with 48,337.50 paid in kind. The amount paid in
# kind is no support: B's net balance leaves it out.
b_orig = 4000000.0
b_bal = b_orig * 1.012084375
paid_in_kind = 48337.50
b_net = max(b_bal - paid_in_kind, 0.0)
coll = 10000000.0 * 0.9537          # PIKCHILD's collateral at the update
share = 1250000.0 / b_orig          # the pool's share of B
contrib = b_net / coll * share * 1.0  # times the top group's 1.0
print("B balance           %.2f" % b_bal)
print("B net balance       %.2f" % b_net)
print("PIKCHILD group 0    %.15f" % contrib)

# CONTRIB3's pool: its face times B's factor, starting with its share of
# the amount paid in kind.
pool_bal = 1250000.0 * 1.012084375
pool_pik = paid_in_kind * share
print("pool balance        %.6f" % pool_bal)   # 1265105.468750
print("pool paid in kind   %.6f" % pool_pik)   # 15105.468750
# A credit-default swap on the pool (REF_PCT 100) covers the pool's balance
# less its share of the amount paid in kind.
covered = (pool_bal - pool_pik) * 100.0 / 100.0
print("swap covers         %.6f" % covered)    # 1250000.000000
