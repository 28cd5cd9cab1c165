// The deferred-claim fields of a tranche's period record: the explicit
// claims of the claim buckets that cover one of its blocks (mode 4), and
// the previous-period completion (mode 1001), which reports nothing when
// every covering bucket gave its claims. A bucket without an explicit claim
// would add its claim amounts of the period, which are not kept yet.
#include <gtest/gtest.h>

#include <string>

#include "engine/accounting/cmoacct_period.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"

namespace {

using testsupport::OneRecordDeal;

constexpr double kNotGiven = 1e-20;

// Tranche T of blocks 1 and 2; block 3 belongs to no tranche here. Bucket
// X covers block 2, bucket Y blocks 3 and 1, bucket Z block 3 only; the
// second enhancement's bucket W covers block 1.
struct ClaimDeal {
    OneRecordDeal deal{""};
    CMO *cmop = deal.cmop;
    BLOCK blk[3]{};
    BLOCK_REF ent[2]{};
    TRANCHE tr{};
    CLAIM_BUCKET x{}, y{}, z{}, w{};
    BLOCK *x_for[1] = {&blk[1]}, *y_for[2] = {&blk[2], &blk[0]}, *z_for[1] = {&blk[2]}, *w_for[1] = {&blk[0]};
    CREDIT_ENHANCEMENT cred1{}, cred2{};
    CREDIT_ENHANCEMENT *vcred[2] = {&cred1, &cred2};
    double rec[108];

    ClaimDeal()
    {
        ent[0].trblk_blkp = &blk[0];
        ent[0].trblk_next = &ent[1];
        ent[1].trblk_blkp = &blk[1];
        tr.t_block_list = &ent[0];
        bucket(x, x_for, 1, &y, 100.0, 7.0);
        bucket(y, y_for, 2, &z, 50.0, 3.0);
        bucket(z, z_for, 1, nullptr, 1000.0, 1000.0);
        bucket(w, w_for, 1, nullptr, 20.0, 2.0);
        cred1.cred_claim_buckets = &x;
        cred2.cred_claim_buckets = &w;
        cmop->cmo_vcredp = vcred;
        cmop->cmo_ncredits = 2;
    }
    ~ClaimDeal()
    {
        cmop->cmo_vcredp = nullptr;
        cmop->cmo_ncredits = 0;
    }
    static void bucket(CLAIM_BUCKET &b, BLOCK **fors, int n, CLAIM_BUCKET *next, double claim, double claim_int)
    {
        b.cbt_for = fors;
        b.cbt_nfor = n;
        b.cbt_next = next;
        b.cbt_accum_deferclaim = claim;
        b.cbt_accum_deferclaim_int = claim_int;
    }
    int fill(int mode)
    {
        for (double &f : rec) f = -1;
        return deal.trapped([&] { cm_update_tr_dskiofld_deferclaim(cmop, rec, &tr, mode); });
    }
};

// Mode 4 sums X, Y and W (Z covers no block of T): 100 + 50 + 20 and
// 7 + 3 + 2; fields 37 and 38 are cleared. Without the second enhancement
// (an empty slot ends the walk) the sums are 150 and 10.
TEST(DeferredClaims, ExplicitClaimsOfTheCoveringBuckets)
{
    ClaimDeal d;
    ASSERT_EQ(d.fill(4), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.rec[34], 170.0);
    EXPECT_DOUBLE_EQ(d.rec[35], 12.0);
    EXPECT_EQ(d.rec[37], 0.0);
    EXPECT_EQ(d.rec[38], 0.0);
    EXPECT_EQ(d.rec[36], -1.0);
    d.vcred[0] = nullptr;
    ASSERT_EQ(d.fill(4), 0) << d.deal.msg();
    EXPECT_EQ(d.rec[34], 0.0);
    d.vcred[0] = &d.cred1;
    d.vcred[1] = nullptr;
    ASSERT_EQ(d.fill(4), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.rec[34], 150.0);
    EXPECT_DOUBLE_EQ(d.rec[35], 10.0);
}

// Mode 1001: every covering bucket gave both claims, so neither field is
// reported (both 1e-20). A covering bucket without one of its claims needs
// the period's claim amounts; a bucket that covers nothing of T does not.
TEST(DeferredClaims, PreviousPeriodCompletion)
{
    ClaimDeal d;
    ASSERT_EQ(d.fill(1001), 0) << d.deal.msg();
    EXPECT_EQ(d.rec[34], kNotGiven);
    EXPECT_EQ(d.rec[35], kNotGiven);
    d.z.cbt_accum_deferclaim = kNotGiven;
    ASSERT_EQ(d.fill(1001), 0) << d.deal.msg();
    EXPECT_EQ(d.rec[34], kNotGiven);
    struct Row {
        CLAIM_BUCKET *bucket;
        bool interest;
    } rows[] = {{&d.x, false}, {&d.y, true}, {&d.w, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.bucket == &d.x ? "X" : r.bucket == &d.y ? "Y" : "W");
        double &claim = r.interest ? r.bucket->cbt_accum_deferclaim_int : r.bucket->cbt_accum_deferclaim;
        const double kept = claim;
        claim = kNotGiven;
        EXPECT_NE(d.fill(1001), 0);
        EXPECT_NE(d.deal.msg().find("cm_update_tr_dskiofld_deferclaim: claim amounts of the period: not yet supported"),
                  std::string::npos)
            << d.deal.msg();
        claim = kept;
    }
}

// The current period's fields (mode 16) are the claim amounts of the
// period: a covered tranche raises, an uncovered one gets zeros.
TEST(DeferredClaims, PeriodFieldsNeedTheClaimAmounts)
{
    ClaimDeal d;
    EXPECT_NE(d.fill(16), 0);
    EXPECT_NE(d.deal.msg().find("claim amounts of the period: not yet supported"), std::string::npos) << d.deal.msg();
    // Block 3 alone, covered by Y and Z: those two now cover nothing of T.
    d.ent[0].trblk_blkp = &d.blk[2];
    d.ent[0].trblk_next = nullptr;
    d.y.cbt_nfor = d.z.cbt_nfor = 0;
    ASSERT_EQ(d.fill(16), 0) << d.deal.msg();
    for (int f : {34, 35, 37, 38}) EXPECT_EQ(d.rec[f], 0.0) << f;
}

} // namespace
