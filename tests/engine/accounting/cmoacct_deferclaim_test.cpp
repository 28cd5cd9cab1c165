// The deferred-claim fields of a tranche's period record: the explicit
// claims of the claim buckets that cover one of its blocks (mode 4), the
// previous-period completion (mode 1001), which reports nothing when every
// covering bucket gave its claims and otherwise adds a bucket's claim with
// what the rules drew against it, and the current period's fields (mode
// 16): the buckets' claims, new claims and draws.
#include <gtest/gtest.h>

#include <string>

#include "engine/accounting/cmoacct_period.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "support/deal_record.h"
#include "support/fixture_run.h"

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
// reported (both 1e-20). A covering bucket without one of its claims adds
// in its place the claim with what the rules drew against it (the old
// claim: amounts 0 + 4; the claim interest: amounts 1 + 5 - 3), the other
// buckets their explicit claims; a bucket that covers nothing of T does not
// count.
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
        const char *name;
        CLAIM_BUCKET *bucket;
        bool interest;
        double drawn;
        double want34, want35;
    } rows[] = {
        {"X", &d.x, false, 30.0, 30.0 + 50.0 + 20.0, kNotGiven},
        {"Y", &d.y, true, 1.25, kNotGiven, 7.0 + 1.25 + 2.0},
        {"W", &d.w, false, 4.0, 100.0 + 50.0 + 4.0, kNotGiven},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        double &claim = r.interest ? r.bucket->cbt_accum_deferclaim_int : r.bucket->cbt_accum_deferclaim;
        const double kept = claim;
        claim = kNotGiven;
        r.bucket->cbt_limit_drawn[r.interest ? 1 : 0] = r.drawn;
        ASSERT_EQ(d.fill(1001), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(d.rec[34], r.want34);
        EXPECT_DOUBLE_EQ(d.rec[35], r.want35);
        claim = kept;
        r.bucket->cbt_limit_drawn[r.interest ? 1 : 0] = 0.0;
    }
}

// The current period's fields (mode 16) over X, Y and W: the old claims
// with the new ones (100 + 40 new, 50, 20), the claim interest (7 + 3 + 2)
// and what the rules drew against the old claims (Y 6) and against the
// claim interest (W 0.5). A tranche no bucket covers gets zeros.
TEST(DeferredClaims, PeriodFieldsAreTheClaimAmounts)
{
    ClaimDeal d;
    d.x.cbt_unlimited_drawn = 40.0;
    d.y.cbt_limit_drawn[0] = 6.0;
    d.w.cbt_limit_drawn[1] = 0.5;
    d.z.cbt_unlimited_drawn = 900.0; // covers nothing of T
    ASSERT_EQ(d.fill(16), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.rec[34], 210.0);
    EXPECT_DOUBLE_EQ(d.rec[35], 12.0);
    EXPECT_DOUBLE_EQ(d.rec[37], 6.0);
    EXPECT_DOUBLE_EQ(d.rec[38], 0.5);
    // Block 3 alone, covered by Y and Z: those two now cover nothing of T.
    d.ent[0].trblk_blkp = &d.blk[2];
    d.ent[0].trblk_next = nullptr;
    d.y.cbt_nfor = d.z.cbt_nfor = 0;
    ASSERT_EQ(d.fill(16), 0) << d.deal.msg();
    for (int f : {34, 35, 37, 38}) EXPECT_EQ(d.rec[f], 0.0) << f;
}

// Through a run: tests/data/fgclaim/ is the thin deal with a financial
// guaranty whose claim bucket "B1" covers A's block; its payment rules set
// the bucket's old deferred claim every period from the pay date. With the
// deferred-claim vectors asked for, A's record of each period carries that
// claim as its deferred claim due, and B's, covered by no bucket, nothing;
// the guaranty's own record (its pseudo tranche "FG", built on request)
// carries the claim as its accumulated deferred claim. Figures from
// tests/data/fgclaim/expected_figures.py.
TEST(DeferredClaims, PeriodFieldsOfARunFollowTheBucketsClaim)
{
    testsupport::FixtureDeal d("fgclaim", "TEST1", 0, 20200130, nullptr, nullptr,
                               [](QELMMISC *m) { m->qelmmisc_make_collat_tranche = 1; });
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    for (int code : {40, 41, 42, 43, 119, 120, 121, 122, 123}) d.h->qelm_select_qelmt_vectors[code] = 1;
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const int a = qelm_tranchenum(d.h, "A"), b = qelm_tranchenum(d.h, "B"), fg = qelm_tranchenum(d.h, "FG");
    ASSERT_GT(fg, b);
    struct Row {
        int k;
        double due;
    } rows[] = {{1, 308.25}, {2, 445.25}, {3, 582.25}, {12, 13871.25}, {13, 14008.25}, {60, 68671.25}, {240, 274171.25}};
    for (const Row &r : rows) {
        SCOPED_TRACE("period " + std::to_string(r.k));
        cm_read_tranche_extended(d.c, a, d.c->cmo_first_curper + r.k - 1, 0, 1.0);
        const double *rec = d.c->cmo_dskiot;
        EXPECT_NEAR(rec[34], r.due, 1e-6);
        EXPECT_NEAR(rec[35], 0.0, 1e-9);
        EXPECT_EQ(rec[37], 0.0);
        EXPECT_EQ(rec[38], 0.0);
        cm_read_tranche_extended(d.c, b, d.c->cmo_first_curper + r.k - 1, 0, 1.0);
        for (int f : {34, 35, 37, 38}) EXPECT_EQ(d.c->cmo_dskiot[f], 0.0) << f;
        cm_read_tranche_extended(d.c, fg, d.c->cmo_first_curper + r.k - 1, 0, 1.0);
        EXPECT_NEAR(d.c->cmo_dskiot[8], r.due, 1e-6);
        for (int f : {9, 20, 37, 38}) EXPECT_EQ(d.c->cmo_dskiot[f], 0.0) << f;
    }
}


} // namespace
