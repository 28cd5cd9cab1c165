# Contributions of TEST1's collateral to the top deal CONTRIB1, by hand.
# CONTRIB1 has no update file, so TEST1 is read as issued: tranche A
# 6,000,000 and tranche B 4,000,000 at factor 1; collateral POOL1
# 10,000,000 at factor 1, 100 % principal and interest.
# A parent pool's increment to the child's group: the net balance of its
# tranche over the child's collateral amount, times the pool's share of
# the tranche, times its percentage (100 %), times the top group's 1.0.
a_net = 6000000 * 1.0
b_net = 4000000 * 1.0
coll = 10000000 * 1.0
pool1 = a_net / coll * (3000000 / 6000000) * 1.0
pool2 = b_net / coll * (4000000 / 4000000) * 1.0
print("POOL1 (half of A)   %.15f" % pool1)
print("POOL2 (all of B)    %.15f" % pool2)
print("TEST1 group 0       %.15f" % (pool1 + pool2))

# CONTRIB2 holds all 6,000,000 of tranche A of TEST2G (two groups, 6,000,000
# and 4,000,000 of collateral at factor 1). A names no group and TEST2G has
# no association sets, so only group 0 is fed, over the collateral of group 0.
print("TEST2G group 0      %.15f" % (6000000 / 10000000 * (6000000 / 6000000)))
