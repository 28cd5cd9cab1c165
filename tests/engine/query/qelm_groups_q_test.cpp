// Group and pool membership through the call interface, on groups built in
// the test: 1 and 2 ground groups, 3 a group listing 1, 4 a ground group
// outside every association set.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "support/deal_record.h"
#include "support/record_handle.h"

namespace {

struct GroupHandle {
    testsupport::OneRecordDeal d{""};
    QELM h{};
    GROUP g[5]{};
    GROUP *vg[5]{};
    int16_t m3[1] = {1};
    // Association sets: 1 {1}, 2 {2}, 3 {3, 1}; 0 and 4 none.
    int16_t s1[1] = {1}, s2[1] = {2}, s3[2] = {3, 1};
    GroupHandle()
    {
        CMO *c = d.cmop;
        for (int i = 0; i < 5; i++) g[i].group_no = i, vg[i] = &g[i];
        g[1].group_is_ground = g[2].group_is_ground = g[4].group_is_ground = 1;
        g[3].group_members = m3, g[3].group_nmembers = 1;
        g[1].group_assoc_set = s1, g[1].group_n_assoc_set = 1;
        g[2].group_assoc_set = s2, g[2].group_n_assoc_set = 1;
        g[3].group_assoc_set = s3, g[3].group_n_assoc_set = 2;
        c->cmo_vgroupp = vg;
        c->cmo_max_groupno = 4;
        c->cmo_indep_group_sets = 1;
        c->cmo_where_is_matriarch = c;
        testsupport::attach_handle(h, c);
    }
    ~GroupHandle()
    {
        d.cmop->cmo_vgroupp = nullptr;
        d.cmop->cmo_max_groupno = 0;
        d.cmop->cmo_assoc_qelmp = nullptr;
    }
    std::string msg() const { return cm_cmoerrp(d.cmop)->cmoerr_msgbuf; }
    int err() const { return cm_cmoerrp(d.cmop)->cmoerr_errflag; }
};

// Independence as the definition gives it: a group is never independent of
// itself, a group without a set of nothing, a group naming the other in its
// set not of it, and a group is independent of another only when each of
// its subgroups is.
TEST(QelmGroupQueries, IndependentGroups)
{
    GroupHandle t;
    const struct {
        int a, b, want;
    } rows[] = {
        {1, 2, 1}, {2, 1, 1}, {1, 1, 0}, {3, 3, 0},
        {3, 2, 1}, // 3 lists 1 only, and 1 is independent of 2
        {3, 1, 0}, {1, 3, 0}, // 3's set names 1
        {4, 1, 0}, {1, 4, 0}, // 4 is in no set
        {0, 1, 0},            // group 0 belongs to no set either
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.a) + " and " + std::to_string(r.b));
        EXPECT_EQ(qelm_independent_groups(&t.h, r.a, r.b), r.want) << t.msg();
    }
    // Out-of-range numbers are refused by the test itself.
    EXPECT_EQ(qelm_independent_groups(&t.h, 9, 1), 0);
    EXPECT_EQ(t.err(), 1);
    EXPECT_EQ(t.msg(), "can't find GROUP# 9 ");
    EXPECT_EQ(qelm_independent_groups(&t.h, 1, -1), 0);
    EXPECT_EQ(t.msg(), "can't find GROUP# -1 ");
    // Without independent sets no two groups are independent.
    t.d.cmop->cmo_indep_group_sets = 0;
    EXPECT_EQ(qelm_independent_groups(&t.h, 1, 2), 0);
}

TEST(QelmGroupQueries, PoolInGroup)
{
    GroupHandle t;
    POOL_INFO pool{};
    pool.pi_groupno = 1;
    const struct {
        POOL_INFO *pip;
        int g, want;
    } rows[] = {
        {&pool, 0, 1},   {&pool, 1, 1},   {&pool, 3, 1}, // its own group and the group listing it
        {&pool, 2, 0},   {&pool, 4, 0},                  // ground groups hold only their own pools
        {&pool, -1, 0},  {&pool, 5, 0},                  // out of range: 0, no error
        {nullptr, 0, 1},                                 // group 0 holds every pool, read or not
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.g));
        EXPECT_EQ(qelm_pool_is_in_group(&t.h, r.pip, r.g), r.want) << t.msg();
        EXPECT_EQ(t.err(), 0);
    }
    // Any other group needs the pool.
    EXPECT_EQ(qelm_pool_is_in_group(&t.h, nullptr, 1), 0);
    EXPECT_EQ(t.err(), 1);
    EXPECT_EQ(t.msg(), "QELM_POOL_IS_IN_GROUP: POOL_INFO parameter is NULL");
}

TEST(QelmGroupQueries, GroupInGroup)
{
    GroupHandle t;
    const struct {
        int inner, outer, want;
    } rows[] = {
        {1, 3, 1}, {3, 3, 1}, {4, 4, 1},             // listed, or the same group
        {1, 0, 1}, {2, 0, 1}, {4, 0, 1},             // group 0 holds every group
        {3, 1, 0}, {2, 3, 0}, {0, 3, 0},
        {1, 5, 0}, {5, 0, 0}, {-1, 0, 0}, {0, -1, 0}, // out of range: 0, no error
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.inner) + " in " + std::to_string(r.outer));
        EXPECT_EQ(qelm_group_is_in_group(&t.h, r.inner, r.outer), r.want) << t.msg();
        EXPECT_EQ(t.err(), 0);
    }
}

// An outsourced handle gets the fixed answers, whatever it is asked.
TEST(QelmGroupQueries, OutsourcedAnswers)
{
    GroupHandle t;
    t.h.qelm_use_outsrc = 1;
    POOL_INFO pool{};
    pool.pi_groupno = 2;
    for (int g : {-1, 1, 3, 9}) {
        SCOPED_TRACE(g);
        EXPECT_EQ(qelm_independent_groups(&t.h, 1, 2), 0);
        EXPECT_EQ(qelm_independent_groups(&t.h, g, 9), 0);
        EXPECT_EQ(qelm_pool_is_in_group(&t.h, &pool, g), 1);
        EXPECT_EQ(qelm_pool_is_in_group(&t.h, nullptr, g), 1);
        EXPECT_EQ(qelm_group_is_in_group(&t.h, g, 1), 1);
        EXPECT_EQ(t.err(), 0);
    }
}

} // namespace
